// The camera stages against a scripted camera: the threshold filter's keys
// in one table, and JPEG coding both ways.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cameracompress.h"
#include "camfilter.h"
#include "dravex/catalogue.h"
#include "dravex/jpeg.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::CapturedDiagnostics;
using dravex_test::DriverHarness;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;
using Pixels = std::vector<uint8_t>;

// Runs the filter, compress and uncompress drivers as camera:1 on top of a scripted camera:0 and
// checks what they publish for each image fed in. Stage builds the configuration, subscribes a
// client to the stage and waits until the stage listens to the camera; Feed then publishes one
// image and waits for the answer, so Start must have succeeded first. Image wraps the caller's
// pixel vector without copying it, and the vector has to stay alive until Feed returns. Expected
// JPEG bytes come from calling the library directly with the same picture and quality.
dravex_camera_data_t Image(uint32_t w, uint32_t h, uint32_t bpp, Pixels& px,
                           uint32_t compression = DRAVEX_CAMERA_COMPRESS_RAW) {
  dravex_camera_data_t d{};
  d.width = w;
  d.height = h;
  d.bpp = bpp;
  // Any depth but 8 is labelled RGB888, including the 16 and 32 bit images, so for those bpp alone
  // tells the stage the real depth.
  d.format = bpp == 8 ? DRAVEX_CAMERA_FORMAT_MONO8 : DRAVEX_CAMERA_FORMAT_RGB888;
  d.fdiv = 1;
  d.compression = compression;
  // The count is the vector's real size, not width * height * bpp / 8, which lets a test declare
  // dimensions its data does not fill.
  d.image_count = (uint32_t)px.size();
  d.image = px.data();
  return d;
}

// A smooth picture, which JPEG keeps within a few levels.
Pixels Gradient(uint32_t w, uint32_t h) {
  Pixels p(w * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p[(y * w + x) * 3];
      // No value wraps at the sizes used here: at 16x16 red ends at 60 + 4 * 15 = 120 and green at
      // 90 + 3 * 15 = 135. A wrap (red from x = 49) would put a hard edge in the picture and break
      // the JPEG tolerance.
      q[0] = (uint8_t)(60 + 4 * x);
      q[1] = (uint8_t)(90 + 3 * y);
      q[2] = 128;
    }
  return p;
}

// A stage (camera:1) on a scripted camera (camera:0), with one client on the
// stage.
struct Stage {
  // Members are destroyed in reverse order: the client goes before the harness, and the
  // diagnostics capture outlives both.
  CapturedDiagnostics diag;
  DriverHarness h;
  // Found through the harness after configuration; Stage never deletes it.
  ScriptedDevice* cam = nullptr;
  std::unique_ptr<TestClient> client;
  dravex_devaddr_t out;

  // False when the configuration is refused, the client cannot subscribe or the stage never
  // subscribes to the camera. The keys are pasted in just before the closing brace, so each must
  // end with its own newline.
  bool Start(const std::string& driver, const std::string& keys) {
    camfilter_Register(driverTable);
    cameracompress_Register(driverTable);
    camerauncompress_Register(driverTable);
    h.Register("scriptedcamera", ScriptedDevice::Factory<DRAVEX_CAMERA_CODE>);
    if (!h.Configure("driver {\n  name = scriptedcamera\n  provides = [camera:0]\n}\n"
                     "driver {\n  name = " + driver +
                     "\n  provides = [camera:1]\n  requires = [camera:0]\n" + keys + "}\n"))
      return false;
    cam = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_CAMERA_CODE, 0));
    out = h.Addr(DRAVEX_CAMERA_CODE, 1);
    client.reset(new TestClient(h));
    if (client->Subscribe(out) != 0) return false;
    // The client subscribes to camera:1 only, so a subscription on camera:0 can only be the
    // stage's own. An image published before that would have no listener, and Feed would time out.
    return dravex_test::WaitFor([&] { return cam->Subscriptions() > 0; });
  }
  // Feeds one image; the stage's output, or NULL when none comes.
  std::unique_ptr<Message> Feed(dravex_camera_data_t img, double within = 2.0) {
    cam->PublishData(DRAVEX_CAMERA_DATA_STATE, &img);
    // Matching on the stage's address keeps the camera's own message from passing for output. A
    // test expecting nothing spends the whole wait, hence the short limits it passes.
    return client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, out, within);
  }
  // Points into the message, so it is valid only while m lives; m must be checked for null first.
  static dravex_camera_data_t* Body(const std::unique_ptr<Message>& m) {
    return static_cast<dravex_camera_data_t*>(m->GetPayload());
  }
};

struct FilterCase {
  const char* name;
  const char* keys;
  uint32_t bpp;
  Pixels in;      // one pixel in the input's depth
  Pixels expect;  // its RGB output
};

TEST(CamFilter, KeysActOnPixels) {
  // Limits are inclusive: with r_min = 100 a red of 100 stays and 99 becomes 0. Values above a
  // maximum become 255 unless a key says otherwise. The grey picture of pure red is 0.299 * 255 =
  // 76. A tie for the largest channel keeps both, as 10, 200, 200 shows. With g_min = 50 and g_max
  // = 40, a green of 45 fails both tests and ends at 255, which proves the maximum is applied
  // after the minimum.
  const FilterCase cases[] = {
      {"defaults 24", "", 24, {10, 20, 30}, {10, 20, 30}},
      {"defaults 8", "", 8, {77}, {77, 77, 77}},
      {"defaults 32", "", 32, {1, 2, 3, 4}, {1, 2, 3}},
      {"r_min passes 100", "r_min = 100\n", 24, {100, 5, 5}, {100, 5, 5}},
      {"r_min below", "r_min = 100\n", 24, {99, 5, 5}, {0, 5, 5}},
      {"grey_max", "grey_max = 200\n", 24, {230, 230, 230}, {255, 255, 255}},
      {"grey kept", "grey_passed = -2\n", 24, {90, 90, 90}, {90, 90, 90}},
      {"grey picture", "grey_passed = -2\n", 24, {255, 0, 0}, {76, 76, 76}},
      {"fixed passed", "grey_passed = 7\n", 24, {1, 2, 3}, {7, 7, 7}},
      {"channel passed", "g_passed = 9\n", 24, {1, 2, 3}, {1, 9, 3}},
      {"max colour only", "max_color_only = 1\n", 24, {10, 200, 200}, {0, 200, 200}},
      {"max test last", "g_min = 50\n  g_max = 40\n", 24, {0, 45, 0}, {0, 255, 0}},
      {"below value", "b_min = 10\n  b_below = 33\n", 24, {0, 0, 9}, {0, 0, 33}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stage for each row, because the keys are given in the configuration text.
    Stage s;
    ASSERT_TRUE(s.Start("camfilter", std::string("  ") + c.keys));
    Pixels in = c.in;
    auto m = s.Feed(Image(1, 1, c.bpp, in));
    ASSERT_TRUE(m);
    auto* d = Stage::Body(m);
    EXPECT_EQ(d->bpp, 24u);
    EXPECT_EQ(d->format, (uint32_t)DRAVEX_CAMERA_FORMAT_RGB888);
    EXPECT_EQ(d->compression, 0u);
    // Stops the case before three bytes are read from a shorter image.
    ASSERT_EQ(d->image_count, 3u);
    EXPECT_EQ(Pixels(d->image, d->image + 3), c.expect);
  }
}

TEST(CamFilter, BadImagesGiveNoOutputAndTheNextIsFiltered) {
  Stage s;
  ASSERT_TRUE(s.Start("camfilter", ""));
  // Eight bytes are exactly 2 * 2 * 2, so the 16 bit image is refused for its depth and not its
  // size.
  Pixels px(8, 1);
  EXPECT_FALSE(s.Feed(Image(2, 2, 16, px), 0.3));
  EXPECT_EQ(s.diag.Count("warning : unsupported image depth (not good)"), 1);
  EXPECT_FALSE(s.Feed(Image(1, 1, 24, px, 2), 0.3));
  EXPECT_EQ(s.diag.Count("warning : unsupported compression scheme (not good)"), 1);
  EXPECT_FALSE(s.Feed(Image(0, 1, 24, px), 0.3));
  // One byte short of the 2 * 1 * 3 = 6 that the dimensions call for.
  Pixels shortpx(5, 1);
  EXPECT_FALSE(s.Feed(Image(2, 1, 24, shortpx), 0.3));
  // A fixed seed gives the same junk on every run.
  std::mt19937 rng(7);
  Pixels junk(100);
  for (auto& b : junk) b = (uint8_t)rng();
  EXPECT_FALSE(s.Feed(Image(4, 4, 24, junk, DRAVEX_CAMERA_COMPRESS_JPEG), 0.3));

  // The same stage has refused five images by now; 4 * 4 * 3 = 48 bytes must still come through
  // unchanged.
  Pixels good = Gradient(4, 4);
  auto m = s.Feed(Image(4, 4, 24, good));
  ASSERT_TRUE(m);
  EXPECT_EQ(Pixels(Stage::Body(m)->image, Stage::Body(m)->image + 48), good);

  // A JPEG image comes out as its RGB expansion.
  Pixels jpeg(4 * 4 * 3 + 2048);
  int n = jpeg_compress((char*)jpeg.data(), (char*)good.data(), 4, 4, (int)jpeg.size(), 90);
  ASSERT_GT(n, 0);
  jpeg.resize((size_t)n);
  m = s.Feed(Image(4, 4, 24, jpeg, DRAVEX_CAMERA_COMPRESS_JPEG));
  ASSERT_TRUE(m);
  EXPECT_EQ(Stage::Body(m)->image_count, 48u);
}

TEST(CameraCompress, MatchesTheLibraryAndComesBackThroughUncompress) {
  // The fraction becomes a percentage, cut and not rounded (0.999 gives 99), then held within 0 to
  // 100.
  EXPECT_EQ(CameraCompress::Quality(0.8), 80);
  EXPECT_EQ(CameraCompress::Quality(0.999), 99);
  EXPECT_EQ(CameraCompress::Quality(7.0), 100);
  EXPECT_EQ(CameraCompress::Quality(-1.0), 0);

  Pixels src = Gradient(16, 16);
  Pixels expect(16 * 16 * 3 + 2048);
  // Quality 80 is what image_quality = 0.8 turns into, so the stage's bytes can be compared
  // exactly.
  int n = jpeg_compress((char*)expect.data(), (char*)src.data(), 16, 16,
                        (int)expect.size(), 80);
  ASSERT_GT(n, 0);
  expect.resize((size_t)n);

  Pixels jpeg;
  {
    // One harness at a time: the stages share the process globals.
    Stage s;
    ASSERT_TRUE(s.Start("cameracompress", "  image_quality = 0.8\n"));
    auto m = s.Feed(Image(16, 16, 24, src));
    ASSERT_TRUE(m);
    auto* d = Stage::Body(m);
    EXPECT_EQ(d->compression, 1u);
    ASSERT_GE(d->image_count, 2u);
    EXPECT_EQ(d->image[0], 0xFF);
    EXPECT_EQ(d->image[1], 0xD8);
    EXPECT_EQ(Pixels(d->image, d->image + d->image_count), expect);
    // Copied out because the message and its stage end with this block.
    jpeg.assign(d->image, d->image + d->image_count);
  }
  Stage u;
  ASSERT_TRUE(u.Start("camerauncompress", ""));
  auto m = u.Feed(Image(16, 16, 24, jpeg, DRAVEX_CAMERA_COMPRESS_JPEG));
  ASSERT_TRUE(m);
  auto* d = Stage::Body(m);
  EXPECT_EQ(d->image_count, 768u);
  EXPECT_EQ(d->bpp, 24u);
  EXPECT_EQ(d->format, 5u);
  // JPEG loses detail, so each of the 16 * 16 * 3 bytes may differ by up to 8 levels.
  for (size_t i = 0; i < 768; ++i) ASSERT_NEAR(d->image[i], src[i], 8) << i;

  // Raw input to the decoder and garbage called JPEG give nothing.
  EXPECT_FALSE(u.Feed(Image(16, 16, 24, src), 0.3));
  EXPECT_EQ(u.diag.Count("warning : uncompressing raw camera images (not good)"), 1);
  std::mt19937 rng(3);
  Pixels junk(100);
  for (auto& b : junk) b = (uint8_t)rng();
  EXPECT_FALSE(u.Feed(Image(16, 16, 24, junk, DRAVEX_CAMERA_COMPRESS_JPEG), 0.3));
}

TEST(CameraCompress, EdgeImages) {
  dravex_test::ManualClock clock(100.0);
  Stage s;
  // Declared after clock, so the scope ends before the clock it refers to is destroyed.
  dravex_test::ScopedGlobalClock use(&clock);
  ASSERT_TRUE(s.Start("cameracompress", "  check_timestamps = 1\n"));
  Pixels one = {1, 2, 3};
  auto first = s.Feed(Image(1, 1, 24, one));
  ASSERT_TRUE(first);  // a 1x1 image compresses
  // The same time stamp again: skipped.
  EXPECT_FALSE(s.Feed(Image(1, 1, 24, one), 0.3));
  // An empty image republishes the last one under its own time stamp.
  clock.Set(101.0);
  Pixels none;
  auto again = s.Feed(Image(0, 0, 24, none));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetHeader()->timestamp, 101.0);
  EXPECT_EQ(Stage::Body(again)->image_count, Stage::Body(first)->image_count);
  // A short raw image: a warning and nothing.
  clock.Set(102.0);
  // 48 - 10 = 38 bytes. The clock was moved on first; with an unchanged stamp the image would be
  // skipped before its size mattered.
  Pixels shortpx(4 * 4 * 3 - 10);
  EXPECT_FALSE(s.Feed(Image(4, 4, 24, shortpx), 0.3));
  EXPECT_EQ(s.diag.Count("holds 38 bytes, not 48"), 1);
  // JPEG input passes through unchanged.
  clock.Set(103.0);
  // Only the start marker is real; the rest could not be decoded, so passing it on shows the stage
  // does not look inside.
  Pixels jpeg = {0xFF, 0xD8, 1, 2, 3};
  auto through = s.Feed(Image(1, 1, 24, jpeg, DRAVEX_CAMERA_COMPRESS_JPEG));
  ASSERT_TRUE(through);
  EXPECT_EQ(Pixels(Stage::Body(through)->image, Stage::Body(through)->image + 5), jpeg);
}

// Runs in a scratch working directory of its own.
struct ScratchDir {
  std::string old, dir;
  ScratchDir() {
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/dravex-clicks-XXXXXX";
    dir = mkdtemp(tmpl);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScratchDir() {
    // Leaves the directory before it is removed.
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // A missing file reads as empty, so comparing it with a real image fails.
  static Pixels Read(const char* name) {
    std::ifstream f(name, std::ios::binary);
    return Pixels(std::istreambuf_iterator<char>(f), {});
  }
};

TEST(CameraCompress, SavesClickFiles) {
  // Declared before the stages so that it is destroyed after them; the click files use relative
  // names and land here.
  ScratchDir scratch;
  Pixels src = Gradient(8, 4);
  {
    Stage s;
    ASSERT_TRUE(s.Start("cameracompress", "  save = 1\n"));
    auto a = s.Feed(Image(8, 4, 24, src));
    auto b = s.Feed(Image(8, 4, 24, src));
    ASSERT_TRUE(a && b);
    Pixels bytes(Stage::Body(a)->image, Stage::Body(a)->image + Stage::Body(a)->image_count);
    EXPECT_EQ(ScratchDir::Read("click-0000.jpeg"), bytes);
    EXPECT_EQ(ScratchDir::Read("click-0001.jpeg").size(), bytes.size());
  }
  Pixels jpeg(8 * 4 * 3 + 2048);
  jpeg.resize((size_t)jpeg_compress((char*)jpeg.data(), (char*)src.data(), 8, 4,
                                    (int)jpeg.size(), 90));
  // A new stage numbers its files from 0000 again.
  Stage u;
  ASSERT_TRUE(u.Start("camerauncompress", "  save = 1\n"));
  auto m = u.Feed(Image(8, 4, 24, jpeg, DRAVEX_CAMERA_COMPRESS_JPEG));
  ASSERT_TRUE(m);
  EXPECT_EQ(ScratchDir::Read("click-0000.ppm"),
            Pixels(Stage::Body(m)->image, Stage::Body(m)->image + 96));
  // A directory in the way of the next file: the error, and still published.
  ASSERT_EQ(mkdir("click-0001.ppm", 0700), 0);
  EXPECT_TRUE(u.Feed(Image(8, 4, 24, jpeg, DRAVEX_CAMERA_COMPRESS_JPEG)));
  EXPECT_EQ(u.diag.Count("error   : Failed to save frame"), 1);
}

}  // namespace
