// The blob finder: the RGB to UYVY conversion, the segmenter (runs,
// regions, area limits, the colour file), and the driver in process on a
// scripted camera (blobs, colour requests, the test pattern, a camera that
// changes size, images it cannot use, colour files it cannot read).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cmvision.h"
#include "cmvisionbf.h"
#include "conversions.h"
#include "dravex/catalogue.h"
#include "dravex/jpeg.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// A file of the test's own, removed with it.
struct TempFile {
  // The path doubles as the handle: Write opens it anew each time and the destructor unlinks it.
  std::string path;
  explicit TempFile(const std::string& text) {
    // A writable array, because mkstemp puts the chosen name over the X characters in place. It
    // also creates the file, which is why the descriptor only needs closing.
    char name[] = "/tmp/cmvision-colours-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    Write(text);
  }
  // Opening truncates, so the new text replaces the old. The temporary stream closes at the end of
  // the statement, which puts the text in the file before the caller goes on.
  void Write(const std::string& text) const { std::ofstream(path) << text; }
  ~TempFile() { unlink(path.c_str()); }
};

// A line holds the channel, the colour shown for it, the lowest and highest Y, U and V, and a
// name. Lowest and highest are equal here, so only the exact conversion of pure red, 76, 85 and
// 255, matches.
const char* kRed = "# red\n0 0xFF0000 76 76 85 85 255 255 red\n";

// A black RGB image with rectangles of colours.
struct Rgb {
  int w, h;
  std::vector<uint8_t> px;
  Rgb(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 3, 0) {}
  // The rectangle must lie inside the image, as nothing is clipped. Later calls paint over earlier
  // ones.
  void Fill(int x, int y, int rw, int rh, uint8_t r, uint8_t g, uint8_t b) {
    for (int j = y; j < y + rh; ++j)
      for (int i = x; i < x + rw; ++i) {
        uint8_t* p = &px[3 * ((size_t)j * w + i)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
  }
  // Uses the driver's own conversion, so the segmenter tests see the same bytes as the driver
  // would produce.
  std::vector<uint8_t> Uyvy() const {
    std::vector<uint8_t> out(((size_t)w * h + 1) / 2 * 4);
    rgb2uyvy(px.data(), out.data(), (int64_t)w * h);
    return out;
  }
};

// Pure red shows the rounding: U is -43860 / 1024 = -42.8, rounded down to -43, plus 128 gives 85.
// Truncating toward zero would give 86. White reaches exactly 255 because the Y weights add up to
// 1024, and its U and V stay at 128 because theirs add up to 0.
TEST(CmvisionConversion, WeightsRoundingAndPairs) {
  struct Case {
    int r, g, b, y, u, v;
  };
  const Case cases[] = {
      {255, 0, 0, 76, 85, 255}, {0, 255, 0, 149, 43, 21}, {0, 0, 255, 29, 255, 107},
      {0, 0, 0, 0, 128, 128},   {255, 255, 255, 255, 128, 128},
  };
  for (const Case& c : cases) {
    YuvColour yuv = RgbToYuv(c.r, c.g, c.b);
    EXPECT_EQ(yuv.y, c.y) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(yuv.u, c.u) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(yuv.v, c.v) << c.r << " " << c.g << " " << c.b;
  }
  // A pair shares the mean of its U and V; an odd last pixel keeps its own.
  const uint8_t rgb[9] = {255, 0, 0, 0, 0, 255, 255, 0, 0};
  uint8_t uyvy[8];
  rgb2uyvy(rgb, uyvy, 3);
  EXPECT_EQ(std::vector<uint8_t>(uyvy, uyvy + 8),
            (std::vector<uint8_t>{(85 + 255) / 2, 76, (255 + 107) / 2, 29, 85, 76, 255, 76}));
}

TEST(CmvisionSegmenter, RegionsLargestFirstWithAreaLimits) {
  // Channels 0 and 5 leave a gap between them, so the test also covers a channel without a colour.
  TempFile colours(std::string(kRed) + "5 0x00FF00 149 149 43 43 21 21 green\n");
  CMVision vision;
  ASSERT_TRUE(vision.initialize(40, 30));
  ASSERT_TRUE(vision.loadOptions(colours.path.c_str()));
  Rgb img(40, 30);
  img.Fill(2, 2, 4, 2, 255, 0, 0);  // 8 pixels
  // A U of red joined only at its bottom row: one region of 5 + 5 + 4.
  img.Fill(20, 10, 2, 5, 255, 0, 0);
  img.Fill(26, 10, 2, 5, 255, 0, 0);
  img.Fill(22, 14, 4, 1, 255, 0, 0);
  img.Fill(10, 20, 6, 6, 0, 255, 0);
  std::vector<uint8_t> uyvy = img.Uyvy();
  ASSERT_TRUE(vision.processFrame(uyvy.data()));

  CMVision::region* r = vision.getRegions(0);
  ASSERT_TRUE(r);
  // The two uprights have 10 pixels each and the bridge 4. The region comes before the 8-pixel
  // block although that block is higher in the image, so the list goes by size and not by
  // position.
  EXPECT_EQ(r->area, 24);
  EXPECT_EQ(r->x1, 20);
  // The bounds include the last column and row: the right upright covers columns 26 and 27.
  EXPECT_EQ(r->x2, 27);
  EXPECT_EQ(r->y1, 10);
  EXPECT_EQ(r->y2, 14);
  // The shape is symmetric between columns 20 and 27, so the mean column is 23.5.
  EXPECT_FLOAT_EQ(r->cen_x, 23.5f);
  ASSERT_TRUE(r->next);
  EXPECT_EQ(r->next->area, 8);
  EXPECT_FALSE(r->next->next);
  ASSERT_TRUE(vision.getRegions(5));
  EXPECT_EQ(vision.getRegions(5)->area, 36);
  EXPECT_EQ(vision.getColorVisual(5).green, 255);
  EXPECT_FALSE(vision.getRegions(1));

  // Limits of 9 and 30 keep only the 24-pixel shape: the red block of 8 is too small and the green
  // one of 36 too large. They take effect on the next processFrame without a new initialize.
  vision.set_cmv_min_area(9);
  vision.set_cmv_max_area(30);
  ASSERT_TRUE(vision.processFrame(uyvy.data()));
  ASSERT_TRUE(vision.getRegions(0));
  EXPECT_EQ(vision.getRegions(0)->area, 24);
  EXPECT_FALSE(vision.getRegions(0)->next);
  EXPECT_FALSE(vision.getRegions(5));
  EXPECT_FALSE(vision.initialize(0, 10));
}

TEST(CmvisionSegmenter, MalformedColourFilesNameTheLine) {
  // In order: a missing threshold, a channel past 31, a colour that is no number, a threshold past
  // 255, a word after the name, and a channel given twice.
  const char* bad[] = {
      "0 0xFF0000 76 76 85 85 255\n",
      "# fine\n32 0xFF0000 76 76 85 85 255 255\n",
      "\n0 red 76 76 85 85 255 255\n",
      "0 0xFF0000 76 76 85 85 255 256\n",
      "0 0xFF0000 76 76 85 85 255 255 a b\n",
      "0 0xFF0000 76 76 85 85 255 255\n0 0x00FF00 1 2 3 4 5 6\n",
  };
  const int lines[] = {1, 2, 2, 1, 1, 2};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    // A capture of its own for each file keeps the count of one from including messages of earlier
    // files.
    dravex_test::CapturedDiagnostics diag;
    TempFile f(bad[i]);
    CMVision vision;
    EXPECT_FALSE(vision.loadOptions(f.path.c_str())) << bad[i];
    EXPECT_EQ(diag.Count("error   : " + f.path + ":" + std::to_string(lines[i]) + ": "), 1)
        << bad[i];
  }
  dravex_test::CapturedDiagnostics diag;
  CMVision vision;
  EXPECT_FALSE(vision.loadOptions("/no/such/colours"));
  EXPECT_EQ(diag.Count("/no/such/colours"), 1);
}

// ---------------------------------------------------------------------------

struct CmvisionDriver : ::testing::Test {
  // The order of the members matters: h must come before cam and blobs, whose initializers call
  // it, and diag comes first so that it outlives the harness and captures its messages to the end.
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  TempFile colours{kRed};
  dravex_devaddr_t cam = h.Addr(DRAVEX_CAMERA_CODE);
  dravex_devaddr_t blobs = h.Addr(DRAVEX_BLOBFINDER_CODE);
  ScriptedDevice* camera = nullptr;

  void SetUp() override {
    cmvision_Register(driverTable);
    h.Register("scriptedcamera", ScriptedDevice::Factory<DRAVEX_CAMERA_CODE>);
  }
  // The keys go inside the cmvision section just before its closing brace, so each must end with a
  // newline.
  bool Configure(const std::string& keys) {
    if (!h.Configure("driver {\n  name = scriptedcamera\n  provides = [camera:0]\n}\n"
                     "driver {\n  name = cmvision\n  provides = [blobfinder:0]\n"
                     "  requires = [camera:0]\n" + keys + "}\n"))
      return false;
    camera = h.GetDriverAs<ScriptedDevice>(cam);
    return camera != nullptr;
  }
  bool ConfigureWithColours(const std::string& more = "") {
    return Configure("  colorfile = \"" + colours.path + "\"\n" + more);
  }
  // image_count is the true size of the 24-bit pixels whatever bpp says. A wrong depth or format
  // is therefore refused for itself, before the driver compares byte counts.
  void Send(const Rgb& img, uint32_t bpp = 24, uint32_t format = DRAVEX_CAMERA_FORMAT_RGB888) {
    dravex_camera_data_t d{};
    d.width = (uint32_t)img.w;
    d.height = (uint32_t)img.h;
    d.bpp = bpp;
    d.format = format;
    d.image_count = (uint32_t)img.px.size();
    d.image = const_cast<uint8_t*>(img.px.data());
    camera->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);
  }
  MessagePtr NextBlobs(TestClient& c, double timeout = 5.0) {
    return c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_BLOBFINDER_DATA_BLOBS, blobs, timeout);
  }
  static dravex_blobfinder_data_t* Body(const MessagePtr& m) {
    return static_cast<dravex_blobfinder_data_t*>(m->GetPayload());
  }
  // The worker subscribes to the camera in its set-up, after the client's
  // subscription returned.
  static bool Subscribed(ScriptedDevice* d) {
    return dravex_test::WaitFor([&] { return d->Subscriptions() > 0; });
  }
  // 24 pixels, just above the default smallest area of 20 and just below the 25 that one test
  // sets.
  static Rgb RedBlock() {
    Rgb img(32, 24);
    img.Fill(10, 8, 6, 4, 255, 0, 0);
    return img;
  }
};

TEST_F(CmvisionDriver, ARedBlockIsOneBlob) {
  ASSERT_TRUE(ConfigureWithColours());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  // The capture starts before the image is sent, because the worker prints the line while handling
  // it. It prints and flushes before it publishes, so the text is complete once the blobs arrive.
  testing::internal::CaptureStdout();
  Send(RedBlock());
  MessagePtr m = NextBlobs(c);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(m);
  EXPECT_NE(out.find("cmvision using camera: [w 32 h 24]"), std::string::npos);
  auto* d = Body(m);
  EXPECT_EQ(d->width, 32u);
  EXPECT_EQ(d->height, 24u);
  ASSERT_EQ(d->blobs_count, 1u);
  const dravex_blobfinder_blob_t& b = d->blobs[0];
  EXPECT_EQ(b.color, 0xFF0000u);
  EXPECT_EQ(b.area, 24u);
  EXPECT_EQ(b.left, 10u);
  EXPECT_EQ(b.right, 15u);
  EXPECT_EQ(b.top, 8u);
  EXPECT_EQ(b.bottom, 11u);
  // Columns 10 to 15 have a mean of 12.5, which becomes 13; rows 8 to 11 have a mean of 9.5, which
  // becomes 10.
  EXPECT_EQ(b.x, 13u);
  EXPECT_EQ(b.y, 10u);

  // A 32-bit image gives its first three bytes of each pixel.
  Rgb red = RedBlock();
  // Only the byte vector of this object is used. The record below gives the real size of 32 x 24,
  // so the segmenter is not set up again.
  Rgb wide(32 * 4 / 3, 24);
  wide.px.assign((size_t)32 * 24 * 4, 0);
  for (size_t i = 0; i < (size_t)32 * 24; ++i)
    for (int k = 0; k < 3; ++k) wide.px[4 * i + k] = red.px[3 * i + k];
  dravex_camera_data_t d32{32, 24, 32, DRAVEX_CAMERA_FORMAT_RGB888, 1, 0,
                           (uint32_t)wide.px.size(), wide.px.data()};
  camera->PublishData(DRAVEX_CAMERA_DATA_STATE, &d32);
  m = NextBlobs(c);
  ASSERT_TRUE(m);
  ASSERT_EQ(Body(m)->blobs_count, 1u);
  EXPECT_EQ(Body(m)->blobs[0].area, 24u);
}

TEST(CmvisionBlob, CentroidsRoundHalvesToEven) {
  EXPECT_EQ(CMVisionBF::BlobCoordinate(10.0f), 10u);
  EXPECT_EQ(CMVisionBF::BlobCoordinate(11.0f), 12u);
  EXPECT_EQ(CMVisionBF::BlobCoordinate(10.3f), 11u);
}

TEST_F(CmvisionDriver, TheSmallestAreaDropsTheBlob) {
  ASSERT_TRUE(ConfigureWithColours("  minblobarea = 25\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  Send(RedBlock());
  // The record arrives even with no blob in it, so a client can tell an empty image from a silent
  // driver.
  MessagePtr m = NextBlobs(c);
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->blobs_count, 0u);
}

TEST_F(CmvisionDriver, ColourRequests) {
  ASSERT_TRUE(ConfigureWithColours());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  // Opened before the request, since the driver prints the thresholds before it sends the ACK.
  testing::internal::CaptureStdout();
  // Channel 0 with red from 255 to 255 and green and blue at 0, given in RGB.
  dravex_blobfinder_color_config_t box{0, 255, 255, 0, 0, 0, 0};
  MessagePtr m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_SET_COLOR, &box, sizeof box);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetPayload(), nullptr);
  dravex_blobfinder_color_config_t ask{};
  m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_GET_COLOR, &ask, sizeof ask);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" colorinfo (0:76,76,85,85,255,255)\n"), std::string::npos) << out;
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* got = static_cast<dravex_blobfinder_color_config_t*>(m->GetPayload());
  ASSERT_TRUE(got);
  // The reply is in YUV although the request was in RGB: Y comes back in the red fields, U in the
  // green and V in the blue.
  EXPECT_EQ(got->red_min, 76u);
  EXPECT_EQ(got->red_max, 76u);
  EXPECT_EQ(got->green_min, 85u);
  EXPECT_EQ(got->green_max, 85u);
  EXPECT_EQ(got->blue_min, 255u);
  EXPECT_EQ(got->blue_max, 255u);

  // Channel 32, set or get, and a request without its record: one refusal
  // each.
  dravex_blobfinder_color_config_t far{32, 1, 2, 3, 4, 5, 6};
  for (uint8_t subtype : {DRAVEX_BLOBFINDER_REQ_SET_COLOR, DRAVEX_BLOBFINDER_REQ_GET_COLOR}) {
    for (bool body : {true, false}) {
      m = c.Request(blobs, subtype, body ? &far : nullptr, body ? sizeof far : 0);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    }
  }
  // Each request above has taken its one answer, so another NACK or ACK now would mean that a
  // request was answered twice.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_RESP_NACK, -1, 0.2));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_RESP_ACK, -1, 0.01));
  // Only the set request with a body gets as far as the channel check; the one without is refused
  // before it.
  EXPECT_EQ(diag.Count("ProcessBlobfinderReqSetColor data->channel out of range"), 1);
}

TEST_F(CmvisionDriver, TheTestPattern) {
  ASSERT_TRUE(ConfigureWithColours("  debuglevel = 1\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  // A black image has no red region, so the three blobs can only come from the pattern, which has
  // to extend an empty vector.
  Send(Rgb(320, 240));
  MessagePtr m = NextBlobs(c);
  ASSERT_TRUE(m);
  auto* d = Body(m);
  ASSERT_EQ(d->blobs_count, 3u);
  const uint32_t colours[3] = {0xFF, 0xFF00, 0xFF0000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->blobs[i].x, 64u * (i + 1));
    EXPECT_EQ(d->blobs[i].y, 120u);
    EXPECT_EQ(d->blobs[i].color, colours[i]);
    EXPECT_EQ(d->blobs[i].top, 130u);  // above its bottom
    EXPECT_EQ(d->blobs[i].bottom, 110u);
  }
}

TEST_F(CmvisionDriver, ANewImageSizeSetsTheSegmentationUpAgain) {
  ASSERT_TRUE(ConfigureWithColours());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  Rgb small(320, 240), large(640, 480);
  small.Fill(0, 0, 10, 10, 255, 0, 0);
  large.Fill(100, 100, 10, 10, 255, 0, 0);
  Send(small);
  MessagePtr m = NextBlobs(c);
  ASSERT_TRUE(m);
  ASSERT_EQ(Body(m)->blobs_count, 1u);
  EXPECT_EQ(Body(m)->blobs[0].color, 0xFF0000u);

  // Rewritten after the first blobs arrived, when the worker has finished with the old text. The
  // thresholds stay and only the shown colour changes, so 0x123456 in the next blobs proves that
  // the file was read again.
  colours.Write("0 0x123456 76 76 85 85 255 255\n");
  testing::internal::CaptureStdout();
  Send(large);
  m = NextBlobs(c);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(m);
  EXPECT_NE(out.find("cmvision using camera: [w 640 h 480]"), std::string::npos);
  EXPECT_EQ(Body(m)->width, 640u);
  ASSERT_EQ(Body(m)->blobs_count, 1u);
  EXPECT_EQ(Body(m)->blobs[0].color, 0x123456u);
  EXPECT_EQ(Body(m)->blobs[0].left, 100u);
}

TEST_F(CmvisionDriver, ImagesItCannotUseGiveNoBlobs) {
  ASSERT_TRUE(ConfigureWithColours());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(Subscribed(camera));
  Rgb img = RedBlock();
  Send(img, 8, DRAVEX_CAMERA_FORMAT_MONO8);
  ASSERT_TRUE(diag.WaitFor(
      "error   : No support for formats other than DRAVEX_CAMERA_FORMAT_RGB888"));
  Send(img, 16);
  ASSERT_TRUE(diag.WaitFor("error   : Unsupported depth 16"));

  // 100 bytes where a 24-bit image of 32 x 24 needs 2304.
  dravex_camera_data_t d{32, 24, 24, DRAVEX_CAMERA_FORMAT_RGB888, 1, 0, 100, img.px.data()};
  camera->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);  // too few bytes
  std::vector<uint8_t> noise(100);
  // A fixed seed makes the noise the same in each run.
  srand(7);
  for (uint8_t& b : noise) b = (uint8_t)rand();
  d.compression = DRAVEX_CAMERA_COMPRESS_JPEG;
  d.image = noise.data();
  camera->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);  // no JPEG
  // Covers all four images at once, as none of them may lead to a blob record.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));

  // A JPEG image of the block does give it.
  std::vector<char> jpeg(65536);
  int n = jpeg_compress(jpeg.data(), reinterpret_cast<char*>(img.px.data()), 32, 24,
                        (int)jpeg.size(), 100);
  ASSERT_GT(n, 0);
  d.image_count = (uint32_t)n;
  d.image = reinterpret_cast<uint8_t*>(jpeg.data());
  camera->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);
  // Shows that the refusals left the driver working. Only the arrival is checked, because JPEG is
  // lossy and the exact red may not survive in each pixel.
  ASSERT_TRUE(NextBlobs(c));
}

TEST_F(CmvisionDriver, ColourFilesItCannotReadStopTheBlobsOnly) {
  struct Case {
    std::string keys, error;
  };
  const Case cases[] = {
      {"  colorfile = \"/no/such/colours\"\n", "error   : Error loading color file"},
      {"", "error   : No color file given"},
  };
  int index = 0;
  for (const Case& k : cases) {
    diag.Clear();
    // Both cases are configured in one harness, so each takes its own device index, 0 and then 1.
    std::string i = std::to_string(index++);
    ASSERT_TRUE(h.Configure("driver {\n  name = scriptedcamera\n  provides = [camera:" + i +
                            "]\n}\ndriver {\n  name = cmvision\n  provides = [blobfinder:" + i +
                            "]\n  requires = [camera:" + i + "]\n" + k.keys + "}\n"));
    dravex_devaddr_t b = h.Addr(DRAVEX_BLOBFINDER_CODE, (uint16_t)(index - 1));
    auto* src = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_CAMERA_CODE, (uint16_t)(index - 1)));
    ASSERT_TRUE(src);
    TestClient c(h);
    ASSERT_EQ(c.Subscribe(b), 0);
    ASSERT_TRUE(Subscribed(src));
    Rgb img = RedBlock();
    dravex_camera_data_t d{32, 24, 24, DRAVEX_CAMERA_FORMAT_RGB888, 1, 0,
                           (uint32_t)img.px.size(), img.px.data()};
    src->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);
    // The second image tests that the failure is remembered: it must add neither blobs nor another
    // error.
    src->PublishData(DRAVEX_CAMERA_DATA_STATE, &d);
    ASSERT_TRUE(diag.WaitFor(k.error)) << k.error;
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
    EXPECT_EQ(diag.Count(k.error), 1);
    // Requests are still answered.
    dravex_blobfinder_color_config_t ask{};
    // The segmenter is created at set-up, not with the colour file, so thresholds can be read
    // although no file was loaded.
    MessagePtr m = c.Request(b, DRAVEX_BLOBFINDER_REQ_GET_COLOR, &ask, sizeof ask);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  }
}

TEST(CmvisionConfig, ACameraIsRequired) {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  cmvision_Register(driverTable);
  // Without the requires key the constructor sets its error, so the configuration fails and no
  // blobfinder device is left behind.
  EXPECT_FALSE(h.Configure("driver {\n  name = cmvision\n  provides = [blobfinder:0]\n}\n"));
  EXPECT_EQ(diag.Count("error   : this driver requires a camera in the .cfg file\n"), 1);
  EXPECT_FALSE(h.GetDevice(h.Addr(DRAVEX_BLOBFINDER_CODE)));
}

}  // namespace
