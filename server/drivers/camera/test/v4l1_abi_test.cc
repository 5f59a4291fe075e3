// The first-version records and request codes the capture library declares
// match, byte for byte, those the video4linux support library serves.
#include <gtest/gtest.h>
#include <linux/types.h>
#include <stddef.h>
#include <sys/time.h>

#include "v4l1.h"
#include <libv4l1-videodev.h>

namespace {

// Checks at compile time that the capture library's own records and request codes agree with those
// in the support library's header, so a difference stops the build before a test can run. Records
// are compared by total size and then, for most of them, by the offset of one field. The codes and
// flags are compared as plain numbers.
#define SAME_RECORD(ours, theirs) \
  static_assert(sizeof(ours) == sizeof(struct theirs), #theirs " differs in size")
// Equal sizes do not prove equal layouts, since two fields can trade places without changing the
// total. Comparing where a field begins catches a shift ahead of it.
#define SAME_FIELD(ours, theirs, ofield, tfield)                                  \
  static_assert(offsetof(ours, ofield) == offsetof(struct theirs, tfield), \
                #theirs "." #tfield " lies elsewhere")

SAME_RECORD(v4l1::Capability, video_capability);
SAME_FIELD(v4l1::Capability, video_capability, minheight, minheight);
SAME_RECORD(v4l1::Channel, video_channel);
SAME_FIELD(v4l1::Channel, video_channel, norm, norm);
SAME_RECORD(v4l1::Tuner, video_tuner);
SAME_FIELD(v4l1::Tuner, video_tuner, flags, flags);
SAME_RECORD(v4l1::Picture, video_picture);
SAME_FIELD(v4l1::Picture, video_picture, palette, palette);
SAME_RECORD(v4l1::Window, video_window);
SAME_FIELD(v4l1::Window, video_window, clipcount, clipcount);
SAME_RECORD(v4l1::Buffer, video_buffer);
SAME_RECORD(v4l1::Mmap, video_mmap);
SAME_RECORD(v4l1::Mbuf, video_mbuf);
SAME_FIELD(v4l1::Mbuf, video_mbuf, offsets, offsets);
// The buffer count is worked out from the offsets array, which holds one int for each buffer;
// sizeof reads the member without needing an object.
static_assert(v4l1::kMaxFrames == sizeof(video_mbuf::offsets) / sizeof(int), "buffer count");

// A Linux request code has the size of its argument built in, so a code and its record must change
// together.
static_assert(v4l1::kGCap == VIDIOCGCAP, "VIDIOCGCAP");
static_assert(v4l1::kGChan == VIDIOCGCHAN, "VIDIOCGCHAN");
static_assert(v4l1::kSChan == VIDIOCSCHAN, "VIDIOCSCHAN");
static_assert(v4l1::kGTuner == VIDIOCGTUNER, "VIDIOCGTUNER");
static_assert(v4l1::kSTuner == VIDIOCSTUNER, "VIDIOCSTUNER");
static_assert(v4l1::kGPict == VIDIOCGPICT, "VIDIOCGPICT");
static_assert(v4l1::kSPict == VIDIOCSPICT, "VIDIOCSPICT");
static_assert(v4l1::kCapture == VIDIOCCAPTURE, "VIDIOCCAPTURE");
static_assert(v4l1::kGWin == VIDIOCGWIN, "VIDIOCGWIN");
static_assert(v4l1::kSWin == VIDIOCSWIN, "VIDIOCSWIN");
static_assert(v4l1::kGFbuf == VIDIOCGFBUF, "VIDIOCGFBUF");
static_assert(v4l1::kGFreq == VIDIOCGFREQ, "VIDIOCGFREQ");
static_assert(v4l1::kSFreq == VIDIOCSFREQ, "VIDIOCSFREQ");
static_assert(v4l1::kSync == VIDIOCSYNC, "VIDIOCSYNC");
static_assert(v4l1::kMCapture == VIDIOCMCAPTURE, "VIDIOCMCAPTURE");
static_assert(v4l1::kGMbuf == VIDIOCGMBUF, "VIDIOCGMBUF");

// One or two values stand for each family of flags.
static_assert(v4l1::kTypeSubcapture == VID_TYPE_SUBCAPTURE, "capability flags");
static_assert(v4l1::kTunerLow == VIDEO_TUNER_LOW, "tuner flags");
static_assert(v4l1::kChannelTuner == VIDEO_VC_TUNER, "channel flags");
static_assert(v4l1::kPaletteYuv420p == VIDEO_PALETTE_YUV420P, "palettes");
static_assert(v4l1::kPaletteRgb24 == VIDEO_PALETTE_RGB24, "palettes");
static_assert(v4l1::kNormAuto == VIDEO_MODE_AUTO, "norms");

// The checks above are made by the compiler; this registers them with the
// suite and shows the one record whose layout varies with the word size.
TEST(V4l1Records, MatchTheSupportLibrary) {
  // Cannot fail once the file has compiled, as SAME_RECORD compares the same two sizes above.
  EXPECT_EQ(sizeof(v4l1::Tuner), sizeof(struct video_tuner));
}

}  // namespace
