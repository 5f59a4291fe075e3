// The first-version capture library and the V4L1 camera on a fake capture
// device: the grab pipeline over the capture buffers, JPEG framing, tuning,
// the PPM writer, the YUV conversion, and the driver's modes and keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camerav4l.h"
#include "capture_rig.h"
#include "ccvt_c1.h"
#include "dravex/catalogue.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_video.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"
#include "v4lcapture.h"
#include "v4lframe.h"

namespace {

using capture_test::Bytes;
using capture_test::Image;
using dravex_test::FakeVideoDevice;
using dravex_test::MessagePtr;
using namespace v4l;

// Exercises the first-version capture library by itself, then the camera driver built on it, both
// on a fake device. The library tests hold a grabber and a frame and check what is copied, which
// requests reach the device and what goes to standard error. The frame writer and the YUV
// conversion are tested without a device. The driver tests configure a rig, subscribe a client and
// read what is published; the device is opened at subscription, so set-up errors appear there and
// not when the driver is made.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch directory, the working directory while it lives.
struct ScratchDir {
  std::string path, old;
  ScratchDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/dravex-v4l-XXXXXX";
    path = mkdtemp(tmpl);
    char buf[4096];
    // Noted before the change of directory, so the destructor can go back.
    old = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~ScratchDir() {
    // Leaves the directory before deleting it, so the process is not left standing in a removed
    // one.
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// A grabber on a fake with frames capture buffers of frame_size bytes.
struct Grab {
  // The grabber is given only a raw pointer to this. Members are destroyed after the destructor's
  // body, so the device outlives fg_close.
  std::shared_ptr<FakeVideoDevice> fake;
  fg_grabber* g = nullptr;
  fg_frame* fr = nullptr;
  Grab(int frames, int frame_size, int w, int h, int palette) {
    fake = std::make_shared<FakeVideoDevice>();
    // The buffer layout has to be in place before the grabber first asks the device for it.
    fake->SetV4l1Buffers(frames, (uint32_t)frame_size);
    g = fg_open(fake.get(), fake->Path().c_str());
    // Leaves g and fr null, which is why tests assert both before using them.
    if (!g) return;
    fg_set_format(g, palette);
    fg_set_capture_window(g, 0, 0, w, h);
    fr = frame_new(w, h, palette);
  }
  ~Grab() {
    frame_release(fr);
    fg_close(g);
  }
};

// Each case lists the buffer indexes the library waits on, grab by grab. With two buffers it
// begins at 1 and alternates; with four it waits on 1 and 0, then goes round 1, 2, 3, 0; a single
// buffer is waited on every time.
TEST(V4lCapture, GrabsKeepOneCaptureAhead) {
  struct Case {
    int frames, max_buffer;
    std::vector<int> synced;
  } cases[] = {
      {2, 0, {1, 0, 1, 0}},
      {4, 1, {1, 0, 1, 0}},
      {4, 0, {1, 0, 1, 2, 3, 0}},
      {1, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Grab t(c.frames, 12, 2, 2, v4l1::kPaletteRgb24);
    ASSERT_TRUE(t.g && t.fr);
    // Zero leaves the library's own limit. A limit of 1 holds a four-buffer device to buffers 0
    // and 1, so its order equals that of the two-buffer case.
    if (c.max_buffer) t.g->max_buffer = c.max_buffer;
    for (size_t i = 0; i < c.synced.size(); ++i) {
      t.fake->QueueFrame(Bytes(12, (uint8_t)(i + 1)));
      ASSERT_EQ(fg_grab_frame(t.g, t.fr), t.fr) << i;
      // Frames come out in the order they were queued, whichever buffer carried them.
      EXPECT_EQ(t.fr->data[0], i + 1);
    }
    EXPECT_EQ(t.fake->Args<int>(v4l1::kSync), c.synced);
    auto caps = t.fake->Args<v4l1::Mmap>(v4l1::kMCapture);
    // The first capture request must already carry the window and palette chosen before grabbing.
    ASSERT_FALSE(caps.empty());
    EXPECT_EQ(caps[0].width, 2);
    EXPECT_EQ(caps[0].height, 2);
    EXPECT_EQ(caps[0].format, (unsigned)v4l1::kPaletteRgb24);
  }
}

TEST(V4lCapture, RefusesFramesBeyondTheMappedArea) {
  Grab t(2, 12, 4, 4, v4l1::kPaletteRgb24);  // 48-byte frames in 12-byte buffers
  ASSERT_TRUE(t.g && t.fr);
  // A known fill, so that even a partial copy would show.
  memset(t.fr->data, 7, (size_t)t.fr->size);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fg_grab_frame(t.g, t.fr), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
  EXPECT_EQ(t.fr->data[0], 7);  // left as it was

  // The buffer record has room for 32 offsets, so a device claiming 40 buffers is held to 32, in
  // the count and in the limit alike.
  Grab many(40, 12, 2, 2, v4l1::kPaletteRgb24);
  ASSERT_TRUE(many.g);
  EXPECT_EQ(many.g->mbuf.frames, 32);
  EXPECT_EQ(many.g->max_buffer, 32);
}

TEST(V4lCapture, JpegLengthEndsAtTheEndMarker) {
  // 40 x 20 JPEG frames hold 2400 bytes: 4 of length, 2396 of image.
  struct Case {
    int marker;  // -1: none
    uint32_t length;
  } cases[] = {{2000, 2010}, {-1, 2396}, {2393, 2396}, {500, 2396}};
  // The stored length is the marker's position plus 10, held to the 2396 bytes of room: 2000 gives
  // 2010, while 2393 would give 2403 and is cut. With no marker, or one as early as 500, the whole
  // room is used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    Grab t(2, 2400, 40, 20, v4l1::kPaletteJpeg);
    ASSERT_TRUE(t.g && t.fr);
    ASSERT_EQ(t.fr->size, 2400);
    Bytes img(2400, 0x11);
    img[0] = 0xFF;
    img[1] = 0xD8;
    if (c.marker >= 0) {
      img[c.marker] = 0xFF;
      img[c.marker + 1] = 0xD9;
    }
    t.fake->QueueFrame(img);
    ASSERT_TRUE(fg_grab_frame(t.g, t.fr));
    uint32_t len;
    // The length occupies the first four bytes in host order, and the image follows from byte 4.
    memcpy(&len, t.fr->data, 4);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(t.fr->data[4], 0xFF);
    EXPECT_EQ(t.fr->data[5], 0xD8);
  }
}

TEST(V4lCapture, SourcesAndTuning) {
  // Opening with a null path must pick this very node, so the fake has to carry that name.
  auto fake = std::make_shared<FakeVideoDevice>("/dev/video0");
  fake->SetChannels(2, true, 0);
  fg_grabber* g = fg_open(fake.get(), nullptr);  // the default node
  ASSERT_TRUE(g);
  EXPECT_EQ(fg_get_source_count(g), 2);
  EXPECT_STREQ(fg_get_source_name(g, 1), "Channel 1");
  testing::internal::CaptureStderr();
  // With two inputs the valid numbers are 0 and 1; both neighbours are tried.
  EXPECT_EQ(fg_set_source(g, 2), -1);
  EXPECT_EQ(fg_set_source(g, -1), -1);
  EXPECT_EQ(fg_get_source_name(g, 5), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "fg_set_source(): Invalid channel number!\n"
            "fg_set_source(): Invalid channel number!\n"
            "fg_get_source_name(): Invalid channel number!\n");
  EXPECT_EQ(fg_set_source(g, 1), 0);
  EXPECT_EQ(fg_set_source_norm(g, v4l1::kNormPal), 0);
  auto chans = fake->Args<v4l1::Channel>(v4l1::kSChan);
  // One request from fg_set_source and one from fg_set_source_norm: the refused numbers never
  // reached the device. The second request names channel 1 again, so setting the norm does not
  // lose the input.
  ASSERT_EQ(chans.size(), 2u);
  EXPECT_EQ(chans[1].channel, 1);
  EXPECT_EQ(chans[1].norm, v4l1::kNormPal);

  EXPECT_EQ(fg_set_channel(g, 100.0f), 0);
  // Tuners count in sixteenths of a megahertz, or of a kilohertz when this flag is set. So 100 MHz
  // is sent first as 1600 and then as 1600000.
  g->tuner.flags = v4l1::kTunerLow;
  EXPECT_EQ(fg_set_channel(g, 100.0f), 0);
  auto freqs = fake->Args<unsigned long>(v4l1::kSFreq);
  ASSERT_EQ(freqs.size(), 2u);
  EXPECT_EQ(freqs[0], 1600u);
  EXPECT_EQ(freqs[1], 1600000u);

  // A picture level keeps the palette grabs ask for.
  fg_set_format(g, v4l1::kPaletteYuv420p);
  EXPECT_EQ(fg_set_brightness(g, 40000), 0);
  auto picts = fake->Args<v4l1::Picture>(v4l1::kSPict);
  // Only the brightness call sent a picture request; fg_set_format by itself sent none.
  ASSERT_EQ(picts.size(), 1u);
  EXPECT_EQ(picts[0].brightness, 40000);
  EXPECT_EQ(picts[0].palette, v4l1::kPaletteYuv420p);
  fg_close(g);
  EXPECT_FALSE(fake->IsOpen());
}

TEST(V4lCapture, ReportShowsEachCapability) {
  Grab t(2, 12, 2, 2, v4l1::kPaletteRgb24);
  ASSERT_TRUE(t.g);
  testing::internal::CaptureStdout();
  fg_dump_info(t.g);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nFrame Grabber Details\n=====================\n"), std::string::npos);
  EXPECT_NE(out.find("  device    = " + t.fake->Path() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  caps.name      = Fake camera\n"), std::string::npos) << out;
  // The fake captures and has no tuner.
  size_t capture = out.find("Can capture to memory"), tuner = out.find("Has a tuner of some form");
  ASSERT_NE(capture, std::string::npos);
  ASSERT_NE(tuner, std::string::npos);
  // Reads the answer back from the end of the line, so the padding between label and answer does
  // not matter.
  EXPECT_EQ(out.substr(out.find('\n', capture) - 3, 3), "Yes");
  EXPECT_EQ(out.substr(out.find('\n', tuner) - 2, 2), "No");
  // The second buffer starts where the first 12-byte one ends.
  EXPECT_NE(out.find("  mbuf.offsets[1] = 12\n"), std::string::npos) << out;

  // Zeroed and never opened: the report must say so and not read from a device.
  fg_grabber closed{};
  testing::internal::CaptureStderr();
  fg_dump_info(&closed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fg_dump_info(): device not open/initialised!\n");
}

TEST(V4lCapture, ReadStoresTheLengthItGot) {
  Grab t(2, 2400, 40, 20, v4l1::kPaletteJpeg);
  ASSERT_TRUE(t.g && t.fr);
  t.fake->QueueFrame({0xFF, 0xD8, 1, 2, 3});
  EXPECT_EQ(fg_read(t.g, t.fr), 5);
  uint32_t len;
  memcpy(&len, t.fr->data, 4);
  EXPECT_EQ(len, 5u);
  // A failed read must also overwrite the length. Otherwise the 5 from the read before would pass
  // for a new image.
  EXPECT_EQ(fg_read(t.g, t.fr), -1);  // nothing to read
  memcpy(&len, t.fr->data, 4);
  EXPECT_EQ(len, 0u);
}

TEST(V4lFrame, SizesAndPpmFiles) {
  fg_frame f{320, 240, v4l1::kPaletteYuv420p, 0, nullptr};
  // Planar YUV 4:2:0 takes one and a half bytes a pixel: 320 x 240 x 3 / 2 = 115200.
  EXPECT_EQ(frame_get_size(&f), 115200);
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame_new(4, 4, 99), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "frame_get_size(): Unsupported type!\n");

  ScratchDir dir;
  // Stops before the line with the maximum value, because a refused type leaves a file with just
  // this much in it.
  const std::string head = "P6\n# Generated by a herd of rabid fleas\n2 1\n";
  struct Case {
    int format;
    Bytes data;
    // Begins with the maximum value, then the pixels as red, green, blue. Rows with zero bytes
    // give the length, 4 + 6 = 10, since a plain literal would end at the first zero.
    std::string body;
  } cases[] = {
      {v4l1::kPaletteRgb24, {1, 2, 3, 4, 5, 6}, "255\n\x03\x02\x01\x06\x05\x04"},
      {v4l1::kPaletteGrey, {9, 200}, "255\n\x09\x09\x09\xc8\xc8\xc8"},
      {v4l1::kPaletteYuv422, {9, 200}, "255\n\x09\x09\x09\xc8\xc8\xc8"},
      // RGB32 words 0x00010203 and 0x00040506 in host order.
      {v4l1::kPaletteRgb32, {3, 2, 1, 0, 6, 5, 4, 0}, "255\n\x01\x02\x03\x04\x05\x06"},
      // RGB565 red and blue, RGB555 green, as 16-bit words in host order.
      {v4l1::kPaletteRgb565, {0x00, 0xF8, 0x1F, 0x00}, std::string("255\n\xff\x00\x00\x00\x00\xff", 10)},
      {v4l1::kPaletteRgb555, {0xE0, 0x03, 0x00, 0x00}, std::string("255\n\x00\xff\x00\x00\x00\x00", 10)},
  };
  // RGB24 frames are stored blue first and are turned round on writing. One grey byte becomes
  // three equal ones, so 9 and 200 fill two pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fg_frame* fr = frame_new(2, 1, c.format);
    ASSERT_TRUE(fr);
    // A frame may hold more than the row supplies, so only the row's bytes are copied.
    ASSERT_GE(fr->size, (int)c.data.size());
    memcpy(fr->data, c.data.data(), c.data.size());
    ASSERT_EQ(frame_save(fr, "out.ppm"), 0);
    EXPECT_EQ(ReadFile("out.ppm"), head + c.body);
    frame_release(fr);
  }
  fg_frame* jpeg = frame_new(2, 1, v4l1::kPaletteJpeg);
  testing::internal::CaptureStderr();
  // The type is refused after the header has been written, so the call fails yet leaves a file
  // behind.
  EXPECT_EQ(frame_save(jpeg, "jpeg.ppm"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "frame_save(): Unsupported type!\n");
  EXPECT_EQ(ReadFile("jpeg.ppm"), head);
  frame_release(jpeg);
}

TEST(Ccvt, Yuv420pToRgb) {
  // 2 x 2: four luminance bytes, one U, one V.
  struct Case {
    Bytes yuv;
    Bytes rgb0;  // the first pixel
  } cases[] = {
      {{128, 128, 128, 128, 128, 128}, {128, 128, 128}},
      {{255, 255, 255, 255, 128, 255}, {255, 164, 255}},  // red clamped
      {{0, 0, 0, 0, 0, 0}, {0, 135, 0}},                // blue clamped below
  };
  // U and V of 128 add no colour, so equal luminance gives grey. With all bytes zero, red and blue
  // fall below the range and are held at 0, while green rises to 135.
  for (const Case& c : cases) {
    // The fill makes any byte left unwritten stand out.
    Bytes rgb(12, 0xAA), bgr(12, 0xAA), rgb32(16, 0xAA);
    ccvt_420p_rgb24(2, 2, c.yuv.data(), rgb.data());
    ccvt_420p_bgr24(2, 2, c.yuv.data(), bgr.data());
    ccvt_420p_rgb32(2, 2, c.yuv.data(), rgb32.data());
    EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), c.rgb0);
    EXPECT_EQ(bgr[0], c.rgb0[2]);
    EXPECT_EQ(bgr[2], c.rgb0[0]);
    // The fourth byte is written as zero, not left at its fill.
    EXPECT_EQ(rgb32[3], 0);
    // The second pixel equals the first, as the four share one U and one V and have equal
    // luminance.
    EXPECT_EQ(Bytes(rgb32.begin() + 4, rgb32.begin() + 7), c.rgb0);
  }
  // An odd size converts nothing.
  Bytes src(3 * 2 + 2, 128), out(3 * 2 * 3, 0xAA);
  ccvt_420p_rgb24(3, 2, src.data(), out.data());
  EXPECT_EQ(out, Bytes(out.size(), 0xAA));
}

// ---------------------------------------------------------------------------
// The driver

struct Rig : capture_test::CaptureRig {
  // The default of 12 bytes holds one 2 x 2 frame at three bytes a pixel.
  explicit Rig(int frame_size = 12, int buffers = 2) {
    fake->SetV4l1Buffers(buffers, (uint32_t)frame_size);
    fake->SetChannels(4);
  }
  bool Make(const std::string& keys) {
    return CaptureRig::Make(camerav4l_Register, "camerav4l", "  sleep_nsec = 1000000\n" + keys);
  }
};

TEST(CameraV4L, PublishesEachModeInItsLayout) {
  struct Case {
    const char* mode;
    Bytes device;  // a 2 x 2 frame
    unsigned bpp, format;
    Bytes published;
  } cases[] = {
      {"RGB888", {10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 24, 5,
       {30, 20, 10, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
      {"rgb888", {10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 24, 5,
       {30, 20, 10, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
      {"RGB32", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 32, 5,
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      {"GREY", {1, 2, 3, 4}, 8, 1, {1, 2, 3, 4}},
      {"RGB565", {1, 2, 3, 4, 5, 6, 7, 8}, 16, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"YUV420P", {128, 128, 128, 128, 128, 128}, 24, 5, Bytes(12, 128)},
      {"YUV420P_GREY", {1, 2, 3, 4, 128, 128}, 8, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Sixteen bytes hold the largest of these frames, 2 x 2 in RGB32.
    Rig r(16);
    r.fake->QueueFrame(c.device);
    ASSERT_TRUE(r.Make(std::string("  mode = \"") + c.mode + "\"\n  size = [2 2]\n  source = 0\n"));
    ASSERT_EQ(r.client->Subscribe(r.cam), 0);
    MessagePtr m;
    auto* d = r.Next(&m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 2u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->bpp, c.bpp);
    EXPECT_EQ(d->format, c.format);
    EXPECT_EQ(d->compression, 0u);
    // RGB565 is passed on as 16-bit data, unlike RGB888 and RGB32, whose red and blue are
    // exchanged. YUV420P_GREY publishes only the four luminance bytes and drops U and V. The
    // mode's letter case does not matter.
    EXPECT_EQ(Image(d), c.published);
  }
}

TEST(CameraV4L, NormAndSize) {
  struct Case {
    std::string keys;
    unsigned w, h;
    uint16_t norm;
  } cases[] = {{"  norm = \"PAL\"\n", 768, 576, v4l1::kNormPal},
               {"  norm = \"Ntsc\"\n  size = [100]\n", 100, 480, v4l1::kNormNtsc},
               {"  norm = \"secam\"\n", 320, 240, v4l1::kNormAuto}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Buffers must hold the norm's full size, or the grab would be refused as not fitting.
    Rig r((int)(c.w * c.h * 3));
    ASSERT_TRUE(r.Make(c.keys + "  source = 1\n"));
    ASSERT_EQ(r.client->Subscribe(r.cam), 0);
    MessagePtr m;
    // No frame was queued, yet an image comes: a capture buffer is published with whatever it
    // holds.
    auto* d = r.Next(&m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, c.w);
    // A size with one entry replaces the width alone, so NTSC with [100] gives 100 x 480. The
    // secam case keeps 320 x 240 and sends the automatic norm.
    EXPECT_EQ(d->height, c.h);
    EXPECT_EQ(d->image_count, c.w * c.h * 3);
    auto chans = r.fake->Args<v4l1::Channel>(v4l1::kSChan);
    // The source is set first and the norm second, and the second request holds both.
    ASSERT_EQ(chans.size(), 2u);
    EXPECT_EQ(chans[1].channel, 1);
    EXPECT_EQ(chans[1].norm, c.norm);
  }
}

TEST(CameraV4L, Ov519Frames) {
  // The camera's own framing: a 16-bit count of 8-byte units, then the
  // image, in grey frames of 40 x 30 bytes.
  struct Case {
    const char* keys;
    Bytes head;
    bool published;
    uint32_t count;
    size_t from;
  } cases[] = {
      {"  have_ov519 = 1\n", {100, 0, 0xFF, 0xD8}, true, 800, 2},
      {"  have_ov519 = 1\n", {0, 0, 0xFF, 0xD8}, false, 0, 0},
      {"  have_ov519 = 1\n", {200, 0, 0xFF, 0xD8}, false, 0, 0},  // 1600 > 1198
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head[0]);
    Rig r(1200);
    Bytes frame(1200, 0x33);
    std::copy(c.head.begin(), c.head.end(), frame.begin());
    // The count is put together as a number and copied back, so the frame holds it in host order
    // on any machine.
    uint16_t count = (uint16_t)(c.head[0] | (c.head[1] << 8));
    memcpy(frame.data(), &count, 2);
    r.fake->QueueFrame(frame);
    ASSERT_TRUE(r.Make(std::string("  mode = \"GREY\"\n  size = [40 30]\n  source = 0\n") + c.keys));
    ASSERT_EQ(r.client->Subscribe(r.cam), 0);
    MessagePtr m;
    if (!c.published) {
      // A count of zero, or one reaching past the frame, drops it: 200 x 8 = 1600 is more than the
      // 1198 bytes after the count.
      EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
      continue;
    }
    auto* d = r.Next(&m);
    ASSERT_TRUE(d);
    // Marked as compressed although the mode is GREY, because the camera's framing carries JPEG
    // data.
    EXPECT_EQ(d->compression, 1u);
    ASSERT_EQ(d->image_count, c.count);
    // The two count bytes are left out: 100 units of 8 give 800 bytes, taken from byte 2 on.
    EXPECT_EQ(Image(d), Bytes(frame.begin() + (long)c.from, frame.begin() + (long)(c.from + c.count)));
  }
}

TEST(CameraV4L, JpegFrameMustStartAnImage) {
  Rig r(1200);
  Bytes bad(1200, 0x33), good(1200, 0x44);
  bad[0] = 0x12;
  good[0] = 0xFF;
  good[1] = 0xD8;
  good[1100] = 0xFF;
  good[1101] = 0xD9;
  r.fake->QueueFrame(bad);
  r.fake->QueueFrame(good);
  ASSERT_TRUE(r.Make("  mode = \"jpeg\"\n  size = [20 20]\n  source = 0\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  auto* d = r.Next(&m);
  ASSERT_TRUE(d);
  // The buffers keep what they were given: the bad one comes round again,
  // and is refused each time.
  EXPECT_GE(r.diag.Count("error   : Not an JPEG image...\n"), 1);
  EXPECT_EQ(d->compression, 1u);
  // The end marker at 1100 plus 10, which is below the 1196 bytes of room in a 20 x 20 frame.
  ASSERT_EQ(d->image_count, 1110u);
  EXPECT_EQ(d->image[0], 0xFF);
  EXPECT_EQ(d->image[1], 0xD8);
}

TEST(CameraV4L, PublishIntervalSendsEmptyRecordsBetween) {
  Rig r;
  // The time moves only when the test advances it, so the interval does not depend on how fast the
  // worker runs.
  dravex_test::ManualClock clock(1000.0);
  dravex_test::ScopedGlobalClock use(&clock);
  // The worker reads the test clock: it ends before the clock is put back.
  struct StopFirst {
    Rig& r;
    // Locals are destroyed in reverse order, so this runs while the test clock is still installed
    // and the rig still exists.
    ~StopFirst() {
      if (r.client) r.client->UnsubscribeAll();
      // The lookup can give null when making the driver failed, so it is checked first.
      if (Driver* d = r.h.GetDriver(r.cam)) d->Terminate();
    }
  } stop_first{r};
  ASSERT_TRUE(r.Make("  size = [2 2]\n  source = 0\n  publish_interval = 2\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  auto* d = r.Next(&m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->image_count, 12u);
  // One of the two seconds has passed, so the next record must come without an image.
  clock.Advance(1.0);
  d = r.Next(&m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 0u);
  EXPECT_EQ(d->height, 0u);
  // An empty record loses its size and data but still states the pixel format.
  EXPECT_EQ(d->image_count, 0u);
  EXPECT_EQ(d->format, 5u);
  clock.Advance(1.0);
  // Two seconds after the last full image: a full one again.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    // Empty records sent before the clock moved may still be waiting, so messages are read until a
    // full one turns up.
    auto* e = r.Next(&m, 1.0);
    return e && e->width == 2;
  }));
}

TEST(CameraV4L, SavesNumberedFramesFromZeroEachSubscription) {
  ScratchDir dir;
  Rig r;
  ASSERT_TRUE(r.Make("  size = [2 1]\n  source = 0\n  save = 1\n"));
  // The second round shows that numbering starts again at 0000 for a new subscription.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(r.client->Subscribe(r.cam), 0);
    // Once frame 1 exists, frame 0 has been written, so it can be read below.
    ASSERT_TRUE(dravex_test::WaitFor([] { return access("click-0001.ppm", F_OK) == 0; }));
    ASSERT_EQ(r.client->Unsubscribe(r.cam), 0);
    // Waits for the worker to let go of the device, so that no further frame is saved while the
    // files are checked and removed.
    ASSERT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }));
    EXPECT_EQ(ReadFile("click-0000.ppm").substr(0, 3), "P6\n");
    // Without this the second round would find the first round's files and pass at once.
    ASSERT_EQ(system("rm -f click-*.ppm"), 0);
  }
}

TEST(CameraV4L, SetUpFailures) {
  struct Case {
    std::string keys;
    std::string error;
  } cases[] = {
      {"  mode = \"HSV\"\n", "error   : image depth 0 is not supported (add it yourself in camerav4l)\n"},
      {"  size = [0 2]\n", "error   : invalid image size 0 x 2\n"},
      {"  mode = \"YUV420P\"\n  size = [3 2]\n", "error   : YUV420P needs an even image size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Rig r;
    // These keys are accepted here; the errors come when the subscription sets the device up.
    ASSERT_TRUE(r.Make(c.keys));
    ASSERT_EQ(r.client->Subscribe(r.cam), 0);
    EXPECT_TRUE(r.diag.WaitFor(c.error)) << ::testing::PrintToString(r.diag.Lines());
    // The count of opens is needed as well, since a device not yet opened also reads as closed.
    EXPECT_TRUE(dravex_test::WaitFor([&] { return r.fake->Opens() == 1 && !r.fake->IsOpen(); }));
    EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1));
  }
}

TEST(CameraV4L, DefaultSourceOnAFewInputDeviceStillGrabs) {
  Rig r;
  // With two inputs the default source is out of range. The library refuses it, but the driver
  // carries on and publishes from the input already in use.
  r.fake->SetChannels(2);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.Make("  size = [2 2]\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  EXPECT_TRUE(r.Next(&m));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fg_set_source(): Invalid channel number!\n"), std::string::npos) << err;
}

TEST(CameraV4L, FailedGrabPublishesNothing) {
  Rig r;
  // The first three waits fail, so the image can come from the fourth at the earliest, which the
  // count at the end confirms.
  r.fake->FailRequest(v4l1::kSync, EIO, 3);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.Make("  size = [2 2]\n  source = 0\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  EXPECT_TRUE(r.Next(&m));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fg_grab(): failed to sync frame"), std::string::npos) << err;
  EXPECT_GE(r.fake->Count(v4l1::kSync), 4);
}

TEST(CameraV4L, ReadModeReads) {
  Rig rd;
  MessagePtr m;
  rd.fake->QueueFrame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(rd.Make("  size = [2 2]\n  source = 0\n  read_mode = 1\n"));
  ASSERT_EQ(rd.client->Subscribe(rd.cam), 0);
  auto* d = rd.Next(&m);
  ASSERT_TRUE(d);
  // Read mode goes through the same conversion, exchanging red and blue.
  EXPECT_EQ(Image(d), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
  // No more to read: nothing more is published.
  EXPECT_TRUE(rd.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.2));
}

TEST(CameraV4L, StopsPromptly) {
  Rig r;
  ASSERT_TRUE(r.Make("  size = [2 2]\n  source = 0\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  // Waits for a first sync, so the stop reaches a worker already grabbing.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return r.fake->Count(v4l1::kSync) > 0; }));
  ASSERT_EQ(r.client->Unsubscribe(r.cam), 0);
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }, 1.5));
}

}  // namespace
