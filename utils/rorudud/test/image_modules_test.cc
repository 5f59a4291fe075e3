// The camera, blobfinder and fiducial modules against the fake server: the
// frames and boxes they draw, which way up images come out, what a bad
// image leaves on the canvas, and dragging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dravex/jpeg.h"
#include "dv_draw.h"
#include "rtk2/rtk_mouse.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;
using Params = std::vector<double>;

// The size assertion comes before the loop, so a shape with too few parameters ends the check
// instead of being read past its end.
void ExpectShape(const SceneShape& sh, const char* kind, uint32_t color, const Params& params) {
  EXPECT_EQ(sh.kind, kind);
  EXPECT_EQ(sh.color, color) << sh.kind;
  ASSERT_EQ(sh.params.size(), params.size()) << sh.kind;
  for (size_t i = 0; i < params.size(); i++) EXPECT_NEAR(sh.params[i], params[i], 1e-5) << i;
}

// 32-bit FNV-1a: xor the byte in, then multiply, with unsigned wraparound. It has to match the
// checksum the scene dump gives for an image's bytes, since the tests compare the two.
uint32_t Fnv(const std::vector<uint8_t>& b) {
  uint32_t h = 2166136261u;
  for (uint8_t c : b) h = (h ^ c) * 16777619u;
  return h;
}

// An image of w x h RGB pixels: the top rows in `top`, the others in `bottom`.
std::vector<uint8_t> TwoTone(int w, int h, uint32_t top, uint32_t bottom) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // h / 2 rounds down, so with an odd height the bottom colour gets the extra row: of 3 rows,
      // 1 is top and 2 are bottom.
      uint32_t c = y < h / 2 ? top : bottom;
      px.insert(px.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
    }
  return px;
}

// Builds a camera data message. The byte count is taken from the buffer and not from w, h and bpp,
// which lets a test send an image whose size contradicts its dimensions.
WireMsg Image(int w, int h, int bpp, const std::vector<uint8_t>& bytes, int compression = 0) {
  dravex_camera_data_t d{};
  d.width = (uint32_t)w;
  d.height = (uint32_t)h;
  d.bpp = (uint32_t)bpp;
  d.format = 5;
  d.compression = (uint32_t)compression;
  d.image_count = (uint32_t)bytes.size();
  d.image = const_cast<uint8_t*>(bytes.data());
  return dravex_test::Msg(DRAVEX_CAMERA_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE,
                          &d);
}

// Compresses RGB rows for the decoding tests. The output buffer is the raw size plus 4096 bytes,
// so even a tiny image has space for the JPEG headers. A failed compression is reported and yields
// an empty vector.
std::vector<uint8_t> Jpeg(int w, int h, const std::vector<uint8_t>& rgb) {
  std::vector<char> out(rgb.size() + 4096);
  std::vector<char> src(rgb.begin(), rgb.end());
  int n = jpeg_compress(out.data(), src.data(), w, h, (int)out.size(), 95);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(out.begin(), out.begin() + (n > 0 ? n : 0));
}

// A binary PPM export read back.
struct Export {
  int width = 0, height = 0;
  std::string rgb;
  // Pixel as 0xRRGGBB, with row 0 at the top as PPM stores it. In a 40 pixel wide export, At(1, 2)
  // starts at byte (2 * 40 + 1) * 3 = 243. The casts to uint8_t matter where char is signed: 0xff
  // would otherwise widen to a negative int and spoil the other channels. The caller keeps x and y
  // inside the picture.
  uint32_t At(int x, int y) const {
    size_t i = ((size_t)y * width + x) * 3;
    return (uint8_t)rgb[i] << 16 | (uint8_t)rgb[i + 1] << 8 | (uint8_t)rgb[i + 2];
  }
};

// Fixture for the modules that draw at layer 99, with helpers to read back both the dumped scene
// and the exported pixels.
class ImageModuleTest : public ViewerRig {
 protected:
  // The top-level figure at layer 99 (the camera's or the blobfinder's).
  const SceneFigure* Top(const Scene& s) { return FigureOf(s, 0, 99); }
  // The image drawn last; kind "" when none.
  SceneShape ImageShape() {
    // The scene is local, so the shape is returned by value; a pointer into it would dangle. A
    // missing figure and a figure without an image both give the empty shape.
    Scene s = Dump();
    const SceneFigure* f = Top(s);
    if (f)
      for (const SceneShape& sh : f->shapes)
        if (sh.kind == "image") return sh;
    return SceneShape{};
  }
  void OpenCamera() {
    Open({{DRAVEX_CAMERA_CODE, 0, "cam"}}, {"camera:0"});
    // Waits for the subscription, so that an image delivered next finds the camera's proxy
    // subscribed.
    ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_CAMERA_CODE, 0)->subscribed != 0; }));
  }
  Export Exported() {
    Export e;
    EXPECT_EQ(rtk_canvas_export_image(wnd()->canvas, "shot.ppm", 1), 0);
    std::string data = ReadFile("shot.ppm");
    // %n stores how many characters the header took and does not count towards sscanf's result,
    // hence the 2. It stays 0 if matching stops before the end of the format, and then no pixels
    // are taken.
    int n = 0;
    if (sscanf(data.c_str(), "P6\n%d %d\n255\n%n", &e.width, &e.height, &n) == 2 && n)
      e.rgb = data.substr((size_t)n);
    // A truncated body or an unread header shows up here, before At indexes into the bytes.
    EXPECT_EQ(e.rgb.size(), (size_t)e.width * e.height * 3);
    return e;
  }
  // The export's pixel of a world point.
  uint32_t PixelAt(const Export& e, const Scene& s, double x, double y) {
    // ox and oy are the world point at the middle of the canvas, sx and sy the world length of a
    // pixel. World y grows upwards and rows grow downwards, hence the minus in the next line.
    int px = (int)std::lround(e.width / 2 + (x - s.ox) / s.sx);
    int py = (int)std::lround(e.height / 2 - (y - s.oy) / s.sy);
    return e.At(px, py);
  }
};

TEST_F(ImageModuleTest, CameraFrameAndStats) {
  OpenCamera();
  std::vector<uint8_t> grey(320 * 240 * 3, 0x40);
  Deliver(Image(320, 240, 24, grey), 1);
  Scene s = Dump();
  const SceneFigure* f = Top(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  EXPECT_EQ(f->movemask, 1);
  EXPECT_NEAR(f->x, 0, 1e-9);
  EXPECT_NEAR(f->y, -1.2, 1e-9);
  ASSERT_EQ(f->shapes.size(), 2u);
  // The fourth parameter of the image is its scale: 320 * 0.02 = 6.4 and 240 * 0.02 = 4.8, so the
  // frame fits the picture exactly.
  ExpectShape(f->shapes[0], "rectangle", 0x000000, {0, 0, 0, 6.4, 4.8, 0});
  // Passing the shape's own colour leaves the colour of the image unchecked.
  ExpectShape(f->shapes[1], "image", f->shapes[1].color, {0, 0, 0, 0.02, 320, 240, 24});

  // The items change the picture with the next image.
  ClickDevice("camera:0 (cam)", "Scale Image");
  ClickDevice("camera:0 (cam)", "Show stats");
  Cycle();
  // A cycle after the clicks must leave the drawing as it was, with no stats text yet.
  EXPECT_EQ(Dump().figures.size(), s.figures.size());
  EXPECT_EQ(Top(Dump())->shapes.size(), 2u);
  Deliver(Image(320, 240, 24, grey), 2);
  s = Dump();
  f = Top(s);
  ASSERT_EQ(f->shapes.size(), 3u);
  // The scale is halved to 0.01: 320 * 0.01 = 3.2 and 240 * 0.01 = 2.4.
  ExpectShape(f->shapes[0], "rectangle", 0x000000, {0, 0, 0, 3.2, 2.4, 0});
  ExpectShape(f->shapes[1], "image", f->shapes[1].color, {0, 0, 0, 0.01, 320, 240, 24});
  // The text starts 0.1 inside the lower left corner, which lies at (-1.6, -1.2) from the centre
  // of the frame.
  ExpectShape(f->shapes[2], "text", 0x000000, {-1.5, -1.1, 0});
  EXPECT_EQ(f->shapes[2].text, "320x240 24bpp");
  std::vector<std::string> items;
  // Collecting the labels in dump order makes the comparison fail on an extra or a reordered item
  // as well as on a missing one.
  for (const auto& it : s.items)
    if (it.menu == s.Menu("camera:0 (cam)")->id) items.push_back(it.label);
  EXPECT_EQ(items, (std::vector<std::string>{"Subscribe", "Show stats", "Scale Image"}));
}

TEST_F(ImageModuleTest, ImagesComeOutTopUp) {
  OpenCamera();
  // 2 x 2, a red row over a blue one: kept blue first for the canvas.
  const uint32_t red = 0xff0000, blue = 0x0000ff;
  Deliver(Image(2, 2, 24, TwoTone(2, 2, red, blue)), 1);
  SceneShape im = ImageShape();
  ASSERT_EQ(im.kind, "image");
  EXPECT_EQ(im.checksum, Fnv(TwoTone(2, 2, blue, red)));

  // On the canvas, the first rows are on top.
  Deliver(Image(40, 40, 24, TwoTone(40, 40, red, blue)), 2);
  Cycle();
  // The dump and the export are taken with no cycle between them, so origin and scale belong to
  // the picture being read.
  Scene s = Dump();
  Export e = Exported();
  // 40 rows at 0.02 make the image 0.8 high, centred on y = -1.2. An offset of 0.2 therefore hits
  // the middle of a half, well away from the edges and the colour boundary.
  EXPECT_EQ(PixelAt(e, s, 0, -1.2 + 0.2), red);
  EXPECT_EQ(PixelAt(e, s, 0, -1.2 - 0.2), blue);

  // A JPEG image is decoded first.
  Deliver(Image(40, 40, 24, Jpeg(40, 40, TwoTone(40, 40, 0xffffff, 0x000000)), 1), 3);
  Cycle();
  s = Dump();
  e = Exported();
  // JPEG loses some precision, so white and black are only bounded. One channel is enough for a
  // grey picture.
  EXPECT_GE(PixelAt(e, s, 0, -1.2 + 0.2) & 0xff, 0xe0u);
  EXPECT_LE(PixelAt(e, s, 0, -1.2 - 0.2) & 0xff, 0x20u);
}

TEST(FlipImage, RowsReversedOrCopied) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // In the first case a row is 2 * 3 = 6 bytes, so bytes 7 to 12 come first; with three rows the
  // middle one stays in place. The 12 bpp case has 4 * 2 * 12 / 8 = 12 bytes, the right count, but
  // its pixels are not whole bytes. The overflowing case would need 65535 * 65535 * 4 bytes, about
  // 17 thousand million, which does not fit in 32 bits.
  struct Case {
    const char* name;
    int w, h, bpp, count;
    int result;
    std::vector<uint8_t> want;
  } cases[] = {
      {"24 bpp, 2 x 2", 2, 2, 24, 12, 0, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      {"8 bpp, 4 x 3", 4, 3, 8, 12, 0, {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
      {"12 bpp is copied", 4, 2, 12, 12, 0, src},
      {"one byte short", 2, 2, 24, 11, -1, std::vector<uint8_t>(12, 0)},
      {"overflowing", 65535, 65535, 32, 10, -1, std::vector<uint8_t>(12, 0)},
      {"negative", -2, 2, 24, 12, -1, std::vector<uint8_t>(12, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared anew for each case, so the zeros wanted from a refused image show that nothing was
    // written.
    std::vector<uint8_t> dst(12, 0);
    EXPECT_EQ(flip_image(dst.data(), src.data(), c.w, c.h, c.bpp, c.count), c.result);
    EXPECT_EQ(dst, c.want);
  }
}

TEST_F(ImageModuleTest, BadImagesKeepThePreviousFrame) {
  OpenCamera();
  Deliver(Image(2, 2, 24, TwoTone(2, 2, 0xff0000, 0x0000ff)), 1);
  // Checksum of the good frame, which the canvas has to keep through the cases below.
  const uint32_t sum = ImageShape().checksum;
  std::vector<uint8_t> jpeg = Jpeg(16, 16, TwoTone(16, 16, 0xffffff, 0));
  // Half the stream keeps the start of a real JPEG and loses the rest of its data.
  jpeg.resize(jpeg.size() / 2);
  // The first case needs 2 * 2 * 3 = 12 bytes and gets 11; the last claims far more than its 10
  // bytes.
  struct Case {
    const char* name;
    WireMsg msg;
  } cases[] = {
      {"one byte short", Image(2, 2, 24, std::vector<uint8_t>(11, 7))},
      {"truncated JPEG", Image(16, 16, 24, jpeg, 1)},
      {"65535 x 65535 x 32 in 10 bytes", Image(65535, 65535, 32, std::vector<uint8_t>(10, 7))},
  };
  // Times go on from 2, after the good frame's 1, so each bad image arrives as newer data.
  double t = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(c.msg, t++);
    Cycle();
    SceneShape im = ImageShape();
    // An empty kind would mean that the bad image had wiped the canvas.
    ASSERT_EQ(im.kind, "image");
    EXPECT_EQ(im.checksum, sum);
  }
}

TEST_F(ImageModuleTest, DraggedFrameStaysPut) {
  OpenCamera();
  std::vector<uint8_t> grey(320 * 240 * 3, 0x40);
  Deliver(Image(320, 240, 24, grey), 1);
  // Pressed at the frame's own origin: -1.2 + 3.2 gives the y of 2 expected below.
  rtk_mouse_press(wnd()->canvas, 1, 0, -1.2);
  rtk_mouse_motion(wnd()->canvas, 2, 2);
  rtk_mouse_release(wnd()->canvas, 1, 2, 2);
  Cycle();
  // The frame moved by the pointer's travel, (2, 3.2).
  EXPECT_NEAR(Top(Dump())->x, 2, 1e-9);
  EXPECT_NEAR(Top(Dump())->y, 2, 1e-9);
  // Drawing another image must not put the frame back to its starting place.
  Deliver(Image(320, 240, 24, grey), 2);
  EXPECT_NEAR(Top(Dump())->y, 2, 1e-9);
  // Across a new subscription.
  ClickDevice("camera:0 (cam)", "Subscribe");
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_CAMERA_CODE, 0)->subscribed == 0; }));
  // Unsubscribing hides the figure; the checks after the next subscription show that its place is
  // kept.
  EXPECT_FALSE(Top(Dump())->shown);
  ClickDevice("camera:0 (cam)", "Subscribe");
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_CAMERA_CODE, 0)->subscribed != 0; }));
  Deliver(Image(320, 240, 24, grey), 3);
  Scene s = Dump();
  EXPECT_TRUE(Top(s)->shown);
  EXPECT_NEAR(Top(s)->x, 2, 1e-9);
  EXPECT_NEAR(Top(s)->y, 2, 1e-9);
}

// ---- blobfinder ----

WireMsg Blobs(int w, int h, std::vector<dravex_blobfinder_blob_t> blobs) {
  dravex_blobfinder_data_t d{};
  d.width = (uint32_t)w;
  d.height = (uint32_t)h;
  d.blobs_count = (uint32_t)blobs.size();
  // The blobs are passed by value because the message struct wants a pointer to non-const, and the
  // copy lives until Msg has returned.
  d.blobs = blobs.data();
  return dravex_test::Msg(DRAVEX_BLOBFINDER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                          DRAVEX_BLOBFINDER_DATA_BLOBS, &d);
}

TEST_F(ImageModuleTest, BlobBoxesAndCrosses) {
  Open({{DRAVEX_BLOBFINDER_CODE, 0, "cmv"}}, {"blobfinder:0"});
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_BLOBFINDER_CODE, 0)->subscribed != 0; }));
  // With a 160 x 120 image at 0.01 a pixel, measured from the centre (80, 60) with y turned up, x
  // = 20 becomes -0.6 and y = 40 becomes 0.2. The box is 30 - 10 = 20 pixels wide and 60 - 20 = 40
  // high, so 0.2 by 0.4.
  dravex_blobfinder_blob_t b{};
  b.id = 3;
  b.color = 0x00c000;
  b.area = 40;
  b.x = 20;
  b.y = 40;
  b.left = 10;
  b.right = 30;
  b.top = 20;
  b.bottom = 60;
  dravex_blobfinder_blob_t left_of_centre = b;
  // Outside the box's own span of 10 to 30, to tell the reported centre from the middle of the
  // box.
  left_of_centre.x = 5;
  Deliver(Blobs(160, 120, {b, left_of_centre}), 1);
  Scene s = Dump();
  const SceneFigure* f = Top(s);
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(f->x, -1.6, 1e-9);
  EXPECT_NEAR(f->y, -1.2, 1e-9);
  EXPECT_EQ(f->movemask, 1);
  ASSERT_EQ(f->shapes.size(), 8u);
  // The white area and its black border come first, so the blobs are drawn over them.
  ExpectShape(f->shapes[0], "rectangle", 0xffffff, {0, 0, 0, 1.6, 1.2, 1});
  ExpectShape(f->shapes[1], "rectangle", 0x000000, {0, 0, 0, 1.6, 1.2, 0});
  ExpectShape(f->shapes[2], "rectangle", 0x00c000, {-0.6, 0.2, 0, 0.2, 0.4, 0});
  ExpectShape(f->shapes[3], "line", 0x00c000, {-0.6, 0, -0.6, 0.4});
  ExpectShape(f->shapes[4], "line", 0x00c000, {-0.7, 0.2, -0.5, 0.2});
  // (5 - 80) * 0.01 = -0.75: the cross follows the reported x, not the middle of the box.
  ExpectShape(f->shapes[6], "line", 0x00c000, {-0.75, 0, -0.75, 0.4});

  ClickDevice("blobfinder:0 (cmv)", "Show stats");
  Deliver(Blobs(160, 120, {b}), 2);
  s = Dump();
  f = Top(s);
  // Two rectangles for the area, three shapes for the one blob, then its text, placed at the
  // blob's x and at the bottom edge of the box.
  ASSERT_EQ(f->shapes.size(), 6u);
  ExpectShape(f->shapes[5], "text", 0x00c000, {-0.6, 0, 0});
  EXPECT_EQ(f->shapes[5].text, "ch 3\narea 40");
}

// ---- fiducial ----

TEST_F(ImageModuleTest, FiducialsInTheDetectorsFrame) {
  // Opened without a subscription, so the geometry answer is in place before the click on
  // Subscribe.
  Open({{DRAVEX_FIDUCIAL_CODE, 0, "fid"}});
  dravex_fiducial_geom_t g{};
  g.pose = {0.2, 0, 0, 0, 0, 0};
  g.size = {0.05, 0.1, 0};
  g.fiducial_size = {0.3, 0.5};
  WireMsg reply = dravex_test::Msg(DRAVEX_FIDUCIAL_CODE, 0, DRAVEX_MSGTYPE_RESP_ACK,
                                   DRAVEX_FIDUCIAL_REQ_GET_GEOM, &g);
  server->Handle(DRAVEX_FIDUCIAL_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_FIDUCIAL_REQ_GET_GEOM,
                 [reply](const FakeServer::Received&) { return FakeServer::Answer{{reply}}; });
  ClickDevice("fiducial:0 (fid)", "Subscribe");
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_FIDUCIAL_CODE, 0)->subscribed != 0; }));
  std::vector<dravex_fiducial_item_t> items(2);
  items[0] = {};
  items[0].id = 7;
  items[0].pose = {1, 0, 0, 0, 0, M_PI / 2};
  items[1] = {};
  items[1].id = -1;
  dravex_fiducial_data_t d{};
  d.fiducials_count = 2;
  d.fiducials = items.data();
  Deliver(dravex_test::Msg(DRAVEX_FIDUCIAL_CODE, 0, DRAVEX_MSGTYPE_DATA,
                           DRAVEX_FIDUCIAL_DATA_SCAN, &d),
          1);
  Scene s = Dump();
  const SceneFigure* f = FigureOf(s, RobotFigure(s)->id, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  // The figure sits on the robot at the detector's pose, and the items keep their own coordinates
  // inside it: the first is drawn at x = 1, not 1.2.
  EXPECT_NEAR(f->x, 0.2, 1e-9);
  EXPECT_NEAR(f->a, 0, 1e-9);
  ASSERT_EQ(f->shapes.size(), 7u);
  for (const SceneShape& sh : f->shapes) EXPECT_EQ(sh.color, 0xf000f0u);
  ExpectShape(f->shapes[0], "rectangle", 0xf000f0, {0, 0, 0, 0.05, 0.1, 0});
  // The size of 0.3 by 0.5 comes from the geometry reply, as the scan items here carry only an id
  // and a pose.
  ExpectShape(f->shapes[1], "rectangle", 0xf000f0, {1, 0, M_PI / 2, 0.3, 0.5, 0});
  ExpectShape(f->shapes[2], "arrow", 0xf000f0, {1, 0, M_PI / 2, 0.2, 0.1});
  ExpectShape(f->shapes[3], "text", 0xf000f0, {1, 0, M_PI / 2});
  EXPECT_EQ(f->shapes[3].text, "  7");
  // An id of -1 is drawn like the other one. Its text is at 3 + 3 = 6.
  EXPECT_EQ(f->shapes[6].text, "  -1");
}

}  // namespace
