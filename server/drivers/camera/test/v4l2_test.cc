// The Video4Linux2 camera on a fake capture device: the pixel layouts it
// publishes, its keys, the rotation over a grabber's inputs, JPEG frames and
// what it does when the device fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camerav4l2.h"
#include "capture_rig.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_video.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"
#include "v4l2capture.h"

namespace {

using capture_test::Bytes;
using capture_test::Image;
using dravex_test::FakeVideoDevice;
using dravex_test::MessagePtr;

// Runs the camera driver and its capture library against a fake device, with no hardware. A driver
// test queues frames on the fake, makes the driver from configuration keys, subscribes a client
// and compares the message that arrives with the requests the fake recorded. Making the driver
// only checks its keys; the device is opened by a subscription and closed when the last one ends
// or set-up fails. The last two tests call the capture library directly, for its pixel conversions
// and for frames of the wrong length.
const char* kFast = "  sleep_nsec = 1000000\n  settle_time = 0\n  skip_frames = 0\n";

// Fills in the register function and driver name, and provides a single camera unless a test asks
// for more. The call names CaptureRig because this Make hides the base's.
struct Rig : capture_test::CaptureRig {
  bool Make(const std::string& keys, const std::string& provides = "[camera:0]") {
    return CaptureRig::Make(camerav4l2_Register, "camerav4l2", keys, provides);
  }
};

TEST(CameraV4L2, PublishesEachModeInItsLayout) {
  struct Case {
    const char* mode;
    Bytes device;  // a 2 x 2 frame as the device delivers it
    unsigned bpp;
    unsigned format;
    Bytes published;
  } cases[] = {
      {"BGR3", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 24, 5,
       {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {"BGR4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 32, 5,
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      // RGB565 words, low byte first: red, green, blue, black.
      {"RGBP", {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x00, 0x00}, 24, 5,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}},
      // Blue 10, greens 20 and 40, red 60: each pixel keeps its own colour
      // and takes the others from its neighbours.
      {"BA81", {10, 20, 40, 60}, 24, 5, {60, 30, 10, 60, 20, 10, 60, 40, 10, 60, 30, 10}},
      {"GREY", {7, 8, 9, 10}, 8, 1, {7, 8, 9, 10}},
      {"RGB3", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 24, 5,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  // Each mode gets a fresh rig, so the request counts below belong to that mode alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Rig r;
    // Queued before the driver exists, so the first grab after subscribing already has a frame to
    // take.
    r.fake->QueueFrame(c.device);
    ASSERT_TRUE(r.Make(std::string("  mode = \"") + c.mode + "\"\n  size = [2 2]\n" + kFast));
    ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
    MessagePtr m = r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
    auto* d = r.Data(m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 2u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->bpp, c.bpp);
    EXPECT_EQ(d->format, c.format);
    EXPECT_EQ(d->compression, 0u);
    EXPECT_EQ(d->fdiv, 0u);
    // For BA81 the 2 x 2 frame is blue 10, green 20, green 40, red 60. The first pixel keeps blue
    // 10, takes red 60 from its diagonal and averages the greens to 30, giving 60, 30, 10. For
    // RGBP the bytes 00 F8 make the word F800, whose five red bits are all set and widen to 255.
    EXPECT_EQ(Image(d), c.published);
    auto fmt = r.fake->Args<v4l2_format>(VIDIOC_S_FMT);
    ASSERT_EQ(fmt.size(), 1u);
    // The mode key is itself the four-character pixel code, so the expected code is built from its
    // letters.
    EXPECT_EQ(fmt[0].fmt.pix.pixelformat,
              v4l2_fourcc(c.mode[0], c.mode[1], c.mode[2], c.mode[3]));
  }
}

TEST(CameraV4L2, PublishesAFourByTwoBgrFrameAsRgb) {
  Rig r;
  Bytes frame;
  // Pixel i holds i, 100 + i and 200 + i, so a swapped byte and a misplaced pixel both show. Pixel
  // 5 goes in as 5, 105, 205 and must come out as 205, 105, 5.
  for (int i = 0; i < 8; ++i) frame.insert(frame.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
  r.fake->QueueFrame(frame);
  // No mode is given, so this also fixes blue, green, red as the order expected from the device by
  // default.
  ASSERT_TRUE(r.Make(std::string("  size = [4 2]\n") + kFast));
  ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
  auto m = r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
  auto* d = r.Data(m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 4u);
  EXPECT_EQ(d->height, 2u);
  EXPECT_EQ(d->bpp, 24u);
  EXPECT_EQ(d->format, 5u);
  EXPECT_EQ(d->compression, 0u);
  // Stops the test on a wrong count, because the loop below reads up to index 23.
  ASSERT_EQ(d->image_count, 24u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(d->image[3 * i], 200 + i);
    EXPECT_EQ(d->image[3 * i + 1], 100 + i);
    EXPECT_EQ(d->image[3 * i + 2], i);
  }
  EXPECT_TRUE(r.fake->Streaming());
  // The mode's buffers, asked of the device read-write and non-blocking.
  auto req = r.fake->Args<v4l2_requestbuffers>(VIDIOC_REQBUFS);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].count, 2u);
  EXPECT_EQ(r.fake->OpenFlags() & O_NONBLOCK, O_NONBLOCK);
}

TEST(CameraV4L2, KeysAndTheirFailures) {
  // Named devices are matched to sources by channel number: sources = [0 3] looks for ch3, which
  // this list lacks, so making the driver fails.
  const char* two = "[ch0:camera:0 ch1:camera:1]";
  // Some rows give only the start of the message, which leaves its wording free. The last two rows
  // succeed: a device with no channel name falls back to channel 0 with a warning, even when
  // eleven sources are listed.
  struct Case {
    std::string keys;
    std::string provides;
    bool made;
    std::string diagnostic;
  } cases[] = {
      {"  mode = \"XXXX\"\n", "[camera:0]", false, "error   : Unknown pixel format\n"},
      {"  sources = [0 -1]\n", two, false, "error   : Invalid channel number -1 for source 1\n"},
      {"  sources = [0 3]\n", two, false, "error   : Cannot provide device ch3\n"},
      {"  buffers = 0\n", "[camera:0]", false, "error   : "},
      {"  sleep_nsec = -1\n", "[camera:0]", false, "error   : "},
      {"  size = [0 10]\n", "[camera:0]", false, "error   : "},
      {"", "[camera:0]", true, "warning : Implicitly using channel 0\n"},
      {"  sources = [0 1 2 3 4 5 6 7 8 9 10]\n", "[camera:0]", true,
       "warning : Implicitly using channel 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Rig r;
    EXPECT_EQ(r.Make(c.keys, c.provides), c.made);
    EXPECT_GE(r.diag.Count(c.diagnostic), 1) << ::testing::PrintToString(r.diag.Lines());
    // A refused configuration must leave no driver at the address.
    EXPECT_EQ(r.h.GetDriver(r.h.Addr(DRAVEX_CAMERA_CODE, 0)) != nullptr, c.made);
  }
}

TEST(CameraV4L2, NormSetsTheSizeAndReachesTheDevice) {
  struct Case {
    const char* norm;
    unsigned w, h;
    v4l2_std_id std;
  } cases[] = {{"SECAM", 320, 240, V4L2_STD_SECAM},
               {"PAL", 768, 576, V4L2_STD_PAL},
               {"NTSC", 640, 480, V4L2_STD_NTSC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.norm);
    Rig r;
    // The frame has to fill the norm's whole size at three bytes a pixel, 768 x 576 x 3 = 1327104
    // for PAL, since a short frame would be dropped.
    r.fake->QueueFrame(Bytes(c.w * c.h * 3, 9));
    // A size of three entries is no size: the norm's stays.
    ASSERT_TRUE(r.Make(std::string("  norm = \"") + c.norm + "\"\n  size = [2 2 2]\n" + kFast));
    ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
    auto m = r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
    auto* d = r.Data(m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, c.w);
    EXPECT_EQ(d->height, c.h);
    auto stds = r.fake->Args<v4l2_std_id>(VIDIOC_S_STD);
    ASSERT_EQ(stds.size(), 1u);
    EXPECT_EQ(stds[0], c.std);
  }
}

TEST(CameraV4L2, TakesTurnsBetweenSources) {
  Rig r;
  r.fake->SetChannels(3);
  // Frame i is filled with the value i + 1, so the first byte of an image tells which frame it
  // came from, whatever the channel order.
  for (int i = 0; i < 3; ++i) r.fake->QueueFrame(Bytes(12, (uint8_t)(i + 1)));
  ASSERT_TRUE(r.Make(std::string("  sources = [0 2]\n  size = [2 2]\n") + kFast,
                     "[ch0:camera:0 ch2:camera:1]"));
  EXPECT_EQ(r.diag.Count("Implicitly"), 0);
  dravex_devaddr_t cam0 = r.h.Addr(DRAVEX_CAMERA_CODE, 0), cam1 = r.h.Addr(DRAVEX_CAMERA_CODE, 1);
  ASSERT_EQ(r.client->Subscribe(cam0), 0);
  ASSERT_EQ(r.client->Subscribe(cam1), 0);
  uint16_t order[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    auto m = r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
    ASSERT_TRUE(m) << i;
    // The address carries the camera's index and not the device's input number: input 2 is
    // published as camera 1.
    EXPECT_EQ(m->GetHeader()->addr.index, order[i]) << i;
    EXPECT_EQ(r.Data(m)->image[0], i + 1);
  }
  auto inputs = r.fake->Args<int>(VIDIOC_S_INPUT);
  // At least three, as the worker may already have switched again after the third frame.
  ASSERT_GE(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], 0);
  EXPECT_EQ(inputs[1], 2);
  EXPECT_EQ(inputs[2], 0);
}

TEST(CameraV4L2, JpegFramesMustStartAnImage) {
  Rig r;
  r.fake->SetChannels(2);
  // Not starting FF D8; a single byte; then a good one.
  r.fake->QueueFrame({0x12, 0x34, 0x56}, 3);
  // The first byte fits, but one byte cannot hold the two-byte FF D8 start, so the length has to
  // be looked at as well.
  r.fake->QueueFrame({0xFF}, 1);
  r.fake->QueueFrame({0xFF, 0xD8, 0xAA, 0xFF, 0xD9});
  // Two sources are set up so that a switch made after a refused frame would show.
  ASSERT_TRUE(r.Make(std::string("  mode = \"MJPG\"\n  sources = [0 1]\n  size = [8 8]\n") + kFast,
                     "[ch0:camera:0 ch1:camera:1]"));
  ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
  auto m = r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
  auto* d = r.Data(m);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.diag.Count("error   : Not a JPEG image...\n"), 2);
  EXPECT_EQ(d->compression, 1u);
  EXPECT_EQ(d->bpp, 24u);
  // The image is passed on unchanged and has the five bytes delivered, not the size of an 8 x 8
  // frame.
  EXPECT_EQ(Image(d), (Bytes{0xFF, 0xD8, 0xAA, 0xFF, 0xD9}));
  // The bad frames switched nothing: the good one came on the first input.
  EXPECT_EQ(m->GetHeader()->addr.index, 0);
  EXPECT_EQ(r.fake->Args<int>(VIDIOC_S_INPUT)[0], 0);
}

TEST(CameraV4L2, RefusesASizeOrFormatTheDeviceDoesNotGrant) {
  // The first round has the device answer with another size, the second with another pixel format.
  for (int which = 0; which < 2; ++which) {
    Rig r;
    if (which == 0)
      r.fake->GrantSize(320, 240);
    else
      r.fake->GrantPixelFormat(V4L2_PIX_FMT_YUYV);
    // Succeeds in both rounds, because the device's answer is only seen once a subscription opens
    // it.
    ASSERT_TRUE(r.Make(kFast));
    ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
    EXPECT_TRUE(r.diag.WaitFor("grants"));
    // The refusal comes from the worker, so the closing is waited for and not read once.
    EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }));
    EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1));
  }
}

TEST(CameraV4L2, FailedSetUpClosesTheDeviceForTheNextSubscription) {
  Rig r;
  // Only the first input request fails; the second subscription meets a working device.
  r.fake->FailRequest(VIDIOC_S_INPUT, EINVAL, 1);
  ASSERT_TRUE(r.Make(std::string("  size = [2 2]\n") + kFast));
  dravex_devaddr_t cam = r.h.Addr(DRAVEX_CAMERA_CODE, 0);
  ASSERT_EQ(r.client->Subscribe(cam), 0);
  EXPECT_TRUE(r.diag.WaitFor("error   : Cannot set channel 0\n"));
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }));
  // The client has to leave before it can subscribe afresh and start the set-up again.
  ASSERT_EQ(r.client->Unsubscribe(cam), 0);
  r.fake->QueueFrame(Bytes(12, 5));
  ASSERT_EQ(r.client->Subscribe(cam), 0);
  EXPECT_TRUE(r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE));
  // Two opens show that the failed set-up really let go of the device and did not reuse it.
  EXPECT_EQ(r.fake->Opens(), 2);
}

TEST(CameraV4L2, FailsafeReopensALostDevice) {
  Rig r;
  // The first reopen fails; the next, a second later, succeeds.
  ASSERT_TRUE(r.Make(std::string("  size = [2 2]\n  failsafe = 1\n") + kFast));
  ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
  // No frame has been queued, so the first grab times out, and that starts the reopening.
  ASSERT_TRUE(r.diag.WaitFor("error   : Cannot grab frame\n"));
  // Armed only after the first open has succeeded, so that the reopening is what meets the
  // failure.
  r.fake->FailRequest(VIDIOC_QUERYCAP, EIO, 1);
  // The first open, the reopen that fails and the reopen that succeeds make three. The limit of 6
  // s leaves room for the pause between attempts.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return r.fake->Opens() >= 3; }, 6.0));
  r.fake->QueueFrame(Bytes(12, 5));
  EXPECT_TRUE(r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, 5.0));
}

TEST(CameraV4L2, WithoutFailsafeALostFramePublishesNothingAndGoesOn) {
  Rig r;
  ASSERT_TRUE(r.Make(std::string("  size = [2 2]\n") + kFast));
  ASSERT_EQ(r.client->Subscribe(r.h.Addr(DRAVEX_CAMERA_CODE, 0)), 0);
  // Longer than the one second the grabber waits for a frame, so at least one grab has given up by
  // then.
  EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 1.3));
  r.fake->QueueFrame(Bytes(12, 5));
  EXPECT_TRUE(r.client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE));
  // Still one open: the loss was ridden out on the same device.
  EXPECT_EQ(r.fake->Opens(), 1);
}

TEST(CameraV4L2, StopsPromptlyWithNoFramesComing) {
  Rig r;
  ASSERT_TRUE(r.Make(std::string("  size = [2 2]\n") + kFast));
  dravex_devaddr_t cam = r.h.Addr(DRAVEX_CAMERA_CODE, 0);
  ASSERT_EQ(r.client->Subscribe(cam), 0);
  // Unsubscribing only once streaming has begun makes the stop arrive while the worker is
  // grabbing.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return r.fake->Streaming(); }));
  ASSERT_EQ(r.client->Unsubscribe(cam), 0);
  // Leaves time for one full wait of a second for a frame, and little more.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }, 1.5));
}

// The conversions on random frames of many widths, beside a pixel-by-pixel
// reading of the layouts: the vector paths and the plain ones agree with it
// at every column, the row ends included.
TEST(V4l2Capture, ConversionsMatchThePixelByPixelLayouts) {
  // A fixed seed gives the same frames on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Rounds halves up, so the order of averaging matters. For 0, 1, 0, 0 the pairs give 1 and 0 and
  // then 1, while a rounded mean of all four would be 0. The nesting below must match the
  // conversion's.
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  // Reflects about the edge pixel: with n = 5, index -1 becomes 1 and 5 becomes 3. Stepping by two
  // keeps the column odd or even, and so keeps the Bayer colour. A single row or column has only
  // itself.
  auto mirror = [](int i, int n) { return i < 0 ? (n > 1 ? 1 : 0) : i >= n ? (n > 1 ? n - 2 : n - 1) : i; };
  // Widths around 16 and 32 leave tails of different lengths after any whole blocks, and the
  // smallest have no block at all.
  for (int w : {1, 2, 3, 5, 6, 7, 15, 16, 17, 18, 31, 33, 34, 40, 64, 65}) {
    for (int h : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      size_t pad = 3;  // rows longer than their pixels
      // Sized for the widest layout, four bytes a pixel; the narrower layouts read the front of
      // the same bytes with their own stride.
      Bytes src((size_t)(4 * w + pad) * h);
      for (auto& b : src) b = (uint8_t)rng();
      Bytes out((size_t)w * h * 4), want((size_t)w * h * 4);
      for (int bpp : {3, 4}) {
        size_t stride = (size_t)w * bpp + pad;
        v4l2capture::bgr_to_rgb(src.data(), stride, out.data(), w, h, bpp);
        // Bytes 0 to 2 are read in reverse, which exchanges blue and red; a fourth byte stays
        // where it is.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < bpp; ++k)
              want[((size_t)y * w + x) * bpp + k] = src[y * stride + x * bpp + (k < 3 ? 2 - k : 3)];
        // Both buffers have room for four bytes a pixel, so just the part this layout fills is
        // compared.
        ASSERT_EQ(Bytes(out.begin(), out.begin() + w * h * bpp),
                  Bytes(want.begin(), want.begin() + w * h * bpp)) << bpp;
      }
      size_t stride = (size_t)w * 2 + pad;
      v4l2capture::rgb565_to_rgb(src.data(), stride, out.data(), w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          unsigned p = src[y * stride + 2 * x] | (src[y * stride + 2 * x + 1] << 8);
          uint8_t* o = &want[((size_t)y * w + x) * 3];
          // Widens five bits to eight by repeating the top bits below, so that full scale stays
          // full: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. Green does the same from six
          // bits, 63 giving 252 | 3 = 255.
          o[0] = (uint8_t)(((p >> 11) << 3) | ((p >> 11) >> 2));
          o[1] = (uint8_t)((((p >> 5) & 63) << 2) | (((p >> 5) & 63) >> 4));
          o[2] = (uint8_t)(((p & 31) << 3) | ((p & 31) >> 2));
        }
      ASSERT_EQ(Bytes(out.begin(), out.begin() + w * h * 3), Bytes(want.begin(), want.begin() + w * h * 3));

      stride = (size_t)w + pad;
      v4l2capture::bayer_bggr_to_rgb(src.data(), stride, out.data(), w, h);
      auto at = [&](int x, int y) { return (int)src[mirror(y, h) * stride + mirror(x, w)]; };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // At a red or blue pixel, cross averages the four green neighbours and diag the four
          // corners, each in two rounded steps.
          int here = at(x, y), across = avg(at(x - 1, y), at(x + 1, y)),
              vert = avg(at(x, y - 1), at(x, y + 1)), cross = avg(across, vert),
              diag = avg(avg(at(x - 1, y - 1), at(x + 1, y - 1)), avg(at(x - 1, y + 1), at(x + 1, y + 1)));
          int rgb[3];
          // Blue lies on even rows and columns, red on odd ones. A green pixel on an even row has
          // blue beside it and red above and below; on an odd row these change places.
          if (y % 2 == 0 && x % 2 == 0) rgb[0] = diag, rgb[1] = cross, rgb[2] = here;
          else if (y % 2 == 1 && x % 2 == 1) rgb[0] = here, rgb[1] = cross, rgb[2] = diag;
          else if (y % 2 == 0) rgb[0] = vert, rgb[1] = here, rgb[2] = across;
          else rgb[0] = across, rgb[1] = here, rgb[2] = vert;
          for (int k = 0; k < 3; ++k) want[((size_t)y * w + x) * 3 + k] = (uint8_t)rgb[k];
        }
      ASSERT_EQ(Bytes(out.begin(), out.begin() + w * h * 3), Bytes(want.begin(), want.begin() + w * h * 3));
    }
  }
}

TEST(V4l2Capture, DropsAFrameShorterThanItsSize) {
  auto fake = std::make_shared<FakeVideoDevice>();
  v4l2capture::Grabber* g = v4l2capture::open_fg(fake.get(), fake->Path().c_str(), "BGR3", 2, 2, 3, 2);
  ASSERT_TRUE(g);
  ASSERT_EQ(v4l2capture::set_channel(g, 0, "NTSC"), 0);
  // Starting queues both buffers, and each of the three frames below hands its buffer back, the
  // dropped ones included, which makes the five requests counted at the end.
  ASSERT_EQ(v4l2capture::start_grab(g), 0);
  // The second argument is the length the device reports: 11 bytes, one short of 2 x 2 x 3.
  fake->QueueFrame(Bytes(12, 1), 11);
  fake->QueueFrame(Bytes(12, 1), 13000);  // more than the buffer holds
  fake->QueueFrame(Bytes(12, 2));
  EXPECT_EQ(v4l2capture::get_image(g), nullptr);
  EXPECT_EQ(v4l2capture::get_image(g), nullptr);
  const uint8_t* f = v4l2capture::get_image(g);
  ASSERT_TRUE(f);
  EXPECT_EQ(f[0], 2);
  // Every buffer went back to the device.
  EXPECT_EQ(fake->Count(VIDIOC_QBUF), 2 + 3);
  EXPECT_EQ(v4l2capture::get_image(g), nullptr);  // none within 1 s
  v4l2capture::close_fg(g);
  EXPECT_FALSE(fake->IsOpen());
  EXPECT_EQ(v4l2capture::open_fg(fake.get(), "/dev/nothing", "BGR3", 2, 2, 3, 2), nullptr);
  // Four bytes a pixel contradicts BGR3, which has three, so opening is refused.
  EXPECT_EQ(v4l2capture::open_fg(fake.get(), fake->Path().c_str(), "BGR3", 2, 2, 4, 2), nullptr);
}

}  // namespace
