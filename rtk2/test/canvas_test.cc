// The canvas and its figures: the picture, the dump, layers and frames,
// guards against bad input, closing and export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "dravex_test/wait.h"
#include "gui_fixture.h"
#include "rtk_scene.h"

namespace {

using dravex_test::Scene;
using dravex_test::SceneShape;
using rtk_test::CanvasTest;
using rtk_test::Image;
using rtk_test::PixelX;
using rtk_test::PixelY;

// Drives a canvas through its C calls and checks the outcome by two routes: Dump gives the scene
// as parsed records, Export gives the rendered pixels. The pixel numbers rest on a 320 x 240 view
// at 0.02 m per pixel with the world origin at pixel (160, 120) and y pointing up, so 1 m is 50
// pixels. Tests that need another size or scale set it themselves. The shape kinds share one
// parameterised test fed by a table; the other tests each build their own figures.
const uint32_t kWhite = 0xffffff;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The colour of the root window's pixel, as the X server shows it.
uint32_t ScreenPixel(int x, int y) {
  // A null drawable with an explicit colormap reads from the root window, so the result includes
  // whatever the X server has on top at that point.
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(),
                                               gdk_colormap_get_system(), x, y, 0, 0, 1, 1);
  // The error value has a non-zero top byte, so it can never equal a packed 24-bit colour and a
  // failed read cannot pass as a match.
  if (!pb) return 0xdeadbeef;
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  uint32_t c = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  g_object_unref(pb);
  return c;
}

TEST_F(CanvasTest, RedLineInTheExportAndOnTheScreen) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_color_rgb32(fig, 0xff0000);
  rtk_fig_line(fig, -1, 0, 1, 0);
  rtk_canvas_render(canvas);
  Image img = Export();
  EXPECT_EQ(img.header, "P6\n320 240\n255\n");
  // The loop covers the inside of the line; its ends are checked separately below. -1 m is 50
  // pixels left of 160, so the line runs from 110 to 210 and 109 and 211 stay white.
  for (int x = 112; x <= 208; x++) EXPECT_EQ(img.At(x, 120), 0xff0000u) << x;
  EXPECT_EQ(img.At(160, 60), kWhite);
  EXPECT_EQ(img.At(160, 119), kWhite);
  EXPECT_EQ(img.At(160, 121), kWhite);
  EXPECT_EQ(img.At(110, 120), 0xff0000u);  // -1 m lands on a pixel centre
  EXPECT_EQ(img.At(210, 120), 0xff0000u);
  EXPECT_EQ(img.At(109, 120), kWhite);
  EXPECT_EQ(img.At(211, 120), kWhite);

  // The window shows the same pixels where the drawing area is.
  Scene s;
  // Mapping and painting a window take several trips through the X server, so this polls: each
  // round handles pending events, renders, and reads the window's position afresh. The position
  // test comes first, so no pixel is read while screen_x is negative.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    Pump();
    rtk_canvas_render(canvas);
    s = Dump();
    return s.screen_x >= 0 && ScreenPixel(s.screen_x + 160, s.screen_y + 120) == 0xff0000u;
  })) << "screen at " << s.screen_x << "," << s.screen_y;
  EXPECT_EQ(ScreenPixel(s.screen_x + 112, s.screen_y + 120), 0xff0000u);
  EXPECT_EQ(ScreenPixel(s.screen_x + 208, s.screen_y + 120), 0xff0000u);
  EXPECT_EQ(ScreenPixel(s.screen_x + 160, s.screen_y + 60), kWhite);
}

// One case per shape kind: its dump line and a pixel of its colour where
// the shape must be (and, for some, a white pixel where it must not).
struct ShapeCase {
  const char* name;
  std::function<void(rtk_fig_t*)> add;
  const char* kind;
  // The numbers as the dump lists them, in call order. A polygon's are its pose, the point count,
  // the points as x, y pairs and the filled flag last.
  std::vector<double> params;
  double x, y;              // a world point the shape covers
  double empty_x, empty_y;  // one it leaves white (NAN: none)
};

const double kPi = 3.14159265358979;

std::vector<ShapeCase> ShapeCases() {
  // Static, because the lambda that uses it captures nothing and runs long after this function has
  // returned.
  static double tri[3][2] = {{0, 0}, {2, 0}, {0, 2}};
  // The probe points follow from the shapes' sizes. The filled rectangle is centred on (1, 1) and
  // is 1 by 0.5 m, so it spans x 0.5 to 1.5 and y 0.75 to 1.25: (1.4, 1.2) is inside and (1.6, 1)
  // outside. The arrow is probed at the end of a head stroke, 0.2 m back from the tip at 150
  // degrees, about (0.83, 0.1). The arc with negative extents is still expected to pass (0, 1),
  // not (0, -1).
  return {
      {"line", [](rtk_fig_t* f) { rtk_fig_line(f, -1, -1, 1, -1); }, "line", {-1, -1, 1, -1},
       0, -1, 0, -0.9},
      {"line_ex centred", [](rtk_fig_t* f) { rtk_fig_line_ex(f, 0, 0, 0, 2); }, "line_ex",
       {0, 0, 0, 2}, -0.9, 0, -1.2, 0},
      {"filled rectangle", [](rtk_fig_t* f) { rtk_fig_rectangle(f, 1, 1, 0, 1, 0.5, 1); },
       "rectangle", {1, 1, 0, 1, 0.5, 1}, 1.4, 1.2, 1.6, 1},
      {"rectangle outline", [](rtk_fig_t* f) { rtk_fig_rectangle(f, 0, 0, 0, 2, 1, 0); },
       "rectangle", {0, 0, 0, 2, 1, 0}, 1, 0, 0, 0},
      {"rotated rectangle", [](rtk_fig_t* f) { rtk_fig_rectangle(f, 0, 0, kPi / 2, 2, 0.4, 1); },
       "rectangle", {0, 0, kPi / 2, 2, 0.4, 1}, 0, 0.9, 0.9, 0},
      {"filled ellipse", [](rtk_fig_t* f) { rtk_fig_ellipse(f, 0, 0, 0, 2, 1, 1); }, "ellipse",
       {0, 0, 0, 2, 1, 1}, 0.9, 0, 0, 0.6},
      {"ellipse outline", [](rtk_fig_t* f) { rtk_fig_ellipse(f, 0, 0, 0, 2, 2, 0); }, "ellipse",
       {0, 0, 0, 2, 2, 0}, 0, -1, 0, 0},
      {"arc counter-clockwise", [](rtk_fig_t* f) { rtk_fig_ellipse_arc(f, 0, 0, 0, 2, 2, 0, kPi / 2); },
       "ellipse_arc", {0, 0, 0, 2, 2, 0, kPi / 2}, 1, 0, -1, 0},
      {"arc of negative extents", [](rtk_fig_t* f) { rtk_fig_ellipse_arc(f, 0, 0, 0, -2, -2, 0, kPi / 2); },
       "ellipse_arc", {0, 0, 0, -2, -2, 0, kPi / 2}, 0, 1, 0, -1},
      {"filled polygon", [](rtk_fig_t* f) { rtk_fig_polygon(f, 0, 0, 0, 3, tri, 1); }, "polygon",
       {0, 0, 0, 3, 0, 0, 2, 0, 0, 2, 1}, 0.5, 0.5, 1.5, 1.5},
      {"arrow", [](rtk_fig_t* f) { rtk_fig_arrow(f, 0, 0, 0, 1, 0.2); }, "arrow", {0, 0, 0, 1, 0.2},
       1 + 0.2 * std::cos(5 * kPi / 6), 0.2 * std::sin(5 * kPi / 6), -0.2, 0},
      {"grid", [](rtk_fig_t* f) { rtk_fig_grid(f, 0, 0, 4, 4, 1); }, "grid", {0, 0, 4, 4, 1}, 1,
       0.5, 0.5, 0.5},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShapeCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second base.
class ShapeTest : public CanvasTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, DumpAndPixel) {
  const ShapeCase& c = GetParam();
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_color_rgb32(fig, 0x00a050);
  c.add(fig);
  Scene s = Dump();
  // The size checks are ASSERTs because the lines after them index into those vectors.
  ASSERT_EQ(s.figures.size(), 1u);
  ASSERT_EQ(s.figures[0].shapes.size(), 1u);
  const SceneShape& sh = s.figures[0].shapes[0];
  EXPECT_EQ(sh.kind, c.kind);
  EXPECT_EQ(sh.color, 0x00a050u);
  EXPECT_EQ(sh.width, 1);
  ASSERT_EQ(sh.params.size(), c.params.size());
  // The values have been through the dump's text, so those such as pi / 2 are compared with a
  // tolerance.
  for (size_t i = 0; i < c.params.size(); i++) EXPECT_NEAR(sh.params[i], c.params[i], 1e-5) << i;
  Image img = Export();
  EXPECT_EQ(img.At(PixelX(c.x), PixelY(c.y)), 0x00a050u);
  // A NaN in empty_x alone switches this check off; empty_y is not looked at.
  if (!std::isnan(c.empty_x)) {
    EXPECT_EQ(img.At(PixelX(c.empty_x), PixelY(c.empty_y)), kWhite);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShapeTest, ::testing::ValuesIn(ShapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so "line_ex centred" becomes "line_ex_centred". Two case
                           // names that differ only in punctuation would collide.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST_F(CanvasTest, TextIsDumpedQuotedAndDrawnRightOfItsPoint) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_color_rgb32(fig, 0x0000ff);
  // The quote, the backslash and the newline each need escaping in the dump, so getting the same
  // string back checks both the writing and the parsing.
  rtk_fig_text(fig, 0, 0, 0, "a\"b\\c\nd");
  Scene s = Dump();
  ASSERT_EQ(s.figures[0].shapes.size(), 1u);
  EXPECT_EQ(s.figures[0].shapes[0].kind, "text");
  EXPECT_EQ(s.figures[0].shapes[0].text, "a\"b\\c\nd");
  EXPECT_EQ(s.figures[0].shapes[0].params, (std::vector<double>{0, 0, 0}));
  Image img = Export();
  // The first line stands on the point: ink above it and to its right,
  // none left of it.
  int above = 0, left = 0;
  // The point is pixel (160, 120), so these rows end at the baseline and the second line of text
  // falls below them. Exact blue can be counted because glyphs are drawn without antialiasing.
  // Columns 158 and 159 are not looked at, which leaves a glyph edge a little room.
  for (int y = 100; y <= 120; y++) {
    for (int x = 160; x < 200; x++) above += img.At(x, y) == 0x0000ffu;
    for (int x = 130; x < 158; x++) left += img.At(x, y) != kWhite;
  }
  EXPECT_GT(above, 5);
  EXPECT_EQ(left, 0);
}

TEST_F(CanvasTest, ImageRowZeroAtTheBottomAndItsChecksum) {
  // 2 x 2 pixels of 0.5 m: row 0 (bottom) red, green; row 1 blue, black.
  uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  // The image is centred on (0, 0) and 2 x 0.5 m wide, so it spans -0.5 to 0.5 on both axes. Its
  // pixel centres are at 0.25 either side of zero, and 0.6 is outside.
  rtk_fig_image(fig, 0, 0, 0, 0.5, 2, 2, 24, rgb, nullptr);
  rgb[0] = 1;  // the figure keeps its own copy
  Image img = Export();
  EXPECT_EQ(img.At(PixelX(-0.25), PixelY(-0.25)), 0xff0000u);
  EXPECT_EQ(img.At(PixelX(0.25), PixelY(-0.25)), 0x00ff00u);
  EXPECT_EQ(img.At(PixelX(-0.25), PixelY(0.25)), 0x0000ffu);
  EXPECT_EQ(img.At(PixelX(0.25), PixelY(0.25)), 0x000000u);
  EXPECT_EQ(img.At(PixelX(0.6), PixelY(0)), kWhite);

  // 16 bpp is RGB565, 8 bpp grey, 32 bpp RGB with a fourth byte.
  uint16_t r565[1] = {0xf800};
  uint8_t grey[1] = {0x80};
  uint8_t rgba[4] = {0, 0, 255, 7};
  // One image pixel of 0.2 m covers 10 screen pixels, enough for the probe at its centre not to
  // depend on edge rounding.
  rtk_fig_image(fig, 2, 0, 0, 0.2, 1, 1, 16, r565, nullptr);
  rtk_fig_image(fig, 2.5, 0, 0, 0.2, 1, 1, 8, grey, nullptr);
  rtk_fig_image(fig, -2, 0, 0, 0.2, 1, 1, 32, rgba, nullptr);
  img = Export();
  EXPECT_EQ(img.At(PixelX(2), PixelY(0)), 0xff0000u);
  EXPECT_EQ(img.At(PixelX(2.5), PixelY(0)), 0x808080u);
  EXPECT_EQ(img.At(PixelX(-2), PixelY(0)), 0x0000ffu);

  Scene s = Dump();
  ASSERT_EQ(s.figures[0].shapes.size(), 4u);
  // A copy and not a reference, since s is assigned again below and its figures are replaced.
  const SceneShape first = s.figures[0].shapes[0];
  EXPECT_EQ(first.kind, "image");
  EXPECT_EQ(first.params, (std::vector<double>{0, 0, 0, 0.5, 2, 2, 24}));
  // The checksum follows the bytes that were given.
  rtk_fig_t* again = rtk_fig_create(canvas, nullptr, 0);
  // The byte was set to 1 above; restoring 255 makes the input equal to the first image's, so the
  // checksums must agree. With 254 a single byte differs, and they must not.
  rgb[0] = 255;
  rtk_fig_image(again, 0, 0, 0, 0.5, 2, 2, 24, rgb, nullptr);
  rgb[0] = 254;
  rtk_fig_image(again, 0, 0, 0, 0.5, 2, 2, 24, rgb, nullptr);
  s = Dump();
  EXPECT_EQ(s.figures[1].shapes[0].checksum, first.checksum);
  EXPECT_NE(s.figures[1].shapes[1].checksum, first.checksum);
}

TEST_F(CanvasTest, ColourAndWidthApplyToLaterShapesOnly) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_color_rgb32(fig, 0xff0000);
  rtk_fig_line(fig, -1, 1, 1, 1);
  // The first line is already recorded, so it has to keep its red and its width of 1; a shape
  // takes the figure's colour and width when it is added.
  rtk_fig_color_rgb32(fig, 0x0000ff);
  rtk_fig_linewidth(fig, 5);
  rtk_fig_line(fig, -1, -1, 1, -1);
  Scene s = Dump();
  ASSERT_EQ(s.figures[0].shapes.size(), 2u);
  EXPECT_EQ(s.figures[0].shapes[0].color, 0xff0000u);
  EXPECT_EQ(s.figures[0].shapes[0].width, 1);
  EXPECT_EQ(s.figures[0].shapes[1].color, 0x0000ffu);
  EXPECT_EQ(s.figures[0].shapes[1].width, 5);
  Image img = Export();
  // y = 1 is row 70, and a width of 1 leaves row 69 white. y = -1 is row 170, and a width of 5
  // covers rows 168 to 172, so 173 is white again.
  EXPECT_EQ(img.At(160, PixelY(1) - 1), kWhite);
  EXPECT_EQ(img.At(160, PixelY(-1) - 2), 0x0000ffu);
  EXPECT_EQ(img.At(160, PixelY(-1) + 2), 0x0000ffu);
  EXPECT_EQ(img.At(160, PixelY(-1) + 3), kWhite);
}

TEST_F(CanvasTest, GettersReturnWhatWasSet) {
  rtk_canvas_size(canvas, 200, 150);
  rtk_canvas_scale(canvas, 0.05, 0.04);
  rtk_canvas_origin(canvas, 1.5, -2);
  rtk_canvas_title(canvas, "robot \"one\"");
  int w, h;
  double sx, sy;
  rtk_canvas_get_size(canvas, &w, &h);
  rtk_canvas_get_scale(canvas, &sx, &sy);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150);
  // Exact comparison is right here: the getters must hand back the stored doubles unchanged.
  EXPECT_EQ(sx, 0.05);
  EXPECT_EQ(sy, 0.04);
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 3);
  rtk_fig_origin(fig, 1, 2, 0.5);
  double x, y, a;
  rtk_fig_get_origin(fig, &x, &y, &a);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(a, 0.5);
  Scene s = Dump();
  EXPECT_EQ(s.title, "robot \"one\"");
  EXPECT_EQ(s.width, 200);
  // Both origin values are exact in binary and short in decimal, so they survive the dump's text
  // without a tolerance.
  EXPECT_EQ(s.ox, 1.5);
  EXPECT_EQ(s.oy, -2);
  EXPECT_EQ(s.figures[0].layer, 3);
  EXPECT_EQ(Export().header, "P6\n200 150\n255\n");
}

TEST_F(CanvasTest, HigherLayerDrawsOverLowerInEitherCreationOrder) {
  // The two rounds swap which figure is created first, while high is on layer 5 and low on layer 1
  // in both. Creation order therefore cannot explain the result.
  for (int order = 0; order < 2; order++) {
    rtk_fig_t* a = rtk_fig_create(canvas, nullptr, order ? 5 : 1);
    rtk_fig_t* b = rtk_fig_create(canvas, nullptr, order ? 1 : 5);
    rtk_fig_t* high = order ? a : b;
    rtk_fig_t* low = order ? b : a;
    rtk_fig_color_rgb32(high, 0x00ff00);
    rtk_fig_color_rgb32(low, 0xff00ff);
    // The upper figure gets its shape first, so the order in which shapes are added cannot put it
    // on top either. At 0.8 m the probe is past its half width of 0.5 and still within the lower
    // one's 1.
    rtk_fig_rectangle(high, 0, 0, 0, 1, 1, 1);
    rtk_fig_rectangle(low, 0, 0, 0, 2, 2, 1);
    Image img = Export();
    EXPECT_EQ(img.At(160, 120), 0x00ff00u) << order;
    EXPECT_EQ(img.At(PixelX(0.8), 120), 0xff00ffu) << order;
    rtk_fig_destroy(a);
    rtk_fig_destroy(b);
  }
  // Within a layer the later figure wins.
  rtk_fig_t* first = rtk_fig_create(canvas, nullptr, 2);
  rtk_fig_t* second = rtk_fig_create(canvas, nullptr, 2);
  rtk_fig_color_rgb32(first, 0xff0000);
  rtk_fig_color_rgb32(second, 0x0000ff);
  // Shapes are added in the reverse of the figures' creation order, to show that the figures'
  // order decides.
  rtk_fig_rectangle(second, 0, 0, 0, 1, 1, 1);
  rtk_fig_rectangle(first, 0, 0, 0, 1, 1, 1);
  EXPECT_EQ(Export().At(160, 120), 0x0000ffu);
}

TEST_F(CanvasTest, ChildrenMoveAndHideWithTheirParent) {
  rtk_fig_t* parent = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_t* child = rtk_fig_create(canvas, parent, 0);
  // A quarter turn of the parent carries the child's offset (1, 0) to (0, 1) in the world, so the
  // square must show there and not at (1, 0).
  rtk_fig_origin(parent, 0, 0, kPi / 2);
  rtk_fig_origin(child, 1, 0, 0);
  rtk_fig_color_rgb32(child, 0xff0000);
  rtk_fig_rectangle(child, 0, 0, 0, 0.2, 0.2, 1);
  Image img = Export();
  EXPECT_EQ(img.At(PixelX(0), PixelY(1)), 0xff0000u);
  EXPECT_EQ(img.At(PixelX(1), PixelY(0)), kWhite);
  Scene s = Dump();
  ASSERT_EQ(s.figures.size(), 2u);
  EXPECT_EQ(s.figures[1].parent, s.figures[0].id);

  rtk_fig_show(parent, 0);
  EXPECT_EQ(Export().At(PixelX(0), PixelY(1)), kWhite);
  rtk_fig_show(parent, 1);
  // The parent is shown again at this point, so the white pixel comes from the child's own flag.
  rtk_fig_show(child, 0);
  EXPECT_EQ(Export().At(PixelX(0), PixelY(1)), kWhite);
  rtk_fig_show(child, 1);

  // Moving the parent moves the child; clearing drops the shapes.
  rtk_fig_origin(parent, 1, 1, 0);
  // With the parent at (1, 1) and unturned, the child's offset (1, 0) lands at (2, 1).
  img = Export();
  EXPECT_EQ(img.At(PixelX(2), PixelY(1)), 0xff0000u);
  rtk_fig_clear(child);
  EXPECT_EQ(Export().At(PixelX(2), PixelY(1)), kWhite);
  EXPECT_TRUE(Dump().figures[1].shapes.empty());

  // A destroyed parent leaves its child in the world frame.
  rtk_fig_rectangle(child, 0, 0, 0, 0.2, 0.2, 1);
  rtk_fig_destroy(parent);
  s = Dump();
  ASSERT_EQ(s.figures.size(), 1u);
  // The dump gives 0 as the parent of a figure that has none. The child keeps its own origin (1,
  // 0), now read as world coordinates, so the square moves from (2, 1) to (1, 0).
  EXPECT_EQ(s.figures[0].parent, 0);
  EXPECT_EQ(Export().At(PixelX(1), PixelY(0)), 0xff0000u);
}

TEST_F(CanvasTest, NonFiniteParametersAddNoShape) {
  const double nan = NAN, inf = INFINITY;
  double bad_points[2][2] = {{0, 0}, {nan, 1}};
  uint8_t px[3] = {1, 2, 3};
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_line(fig, nan, 0, 1, 0);
  rtk_fig_line(fig, 0, 0, inf, 0);
  rtk_fig_line(fig, 0, -inf, 0, 0);
  rtk_fig_line_ex(fig, 0, 0, nan, 1);
  rtk_fig_rectangle(fig, 0, 0, 0, inf, 1, 1);
  rtk_fig_ellipse(fig, 0, nan, 0, 1, 1, 0);
  rtk_fig_ellipse_arc(fig, 0, 0, 0, 1, 1, 0, inf);
  // Only the second point holds a NaN, so a check of the pose or of the first point alone would
  // let this one through.
  rtk_fig_polygon(fig, 0, 0, 0, 2, bad_points, 1);
  rtk_fig_arrow(fig, 0, 0, 0, nan, 0.1);
  rtk_fig_grid(fig, 0, 0, inf, 1, 0.1);
  rtk_fig_text(fig, nan, 0, 0, "x");
  rtk_fig_image(fig, 0, 0, 0, inf, 1, 1, 24, px, nullptr);
  // Shapes that cannot be drawn at all are refused too.
  rtk_fig_polygon(fig, 0, 0, 0, 0, bad_points, 1);
  rtk_fig_polygon(fig, 0, 0, 0, -1, bad_points, 1);
  // 12 bits per pixel is none of the accepted depths 8, 16, 24 and 32, and the grid after it has a
  // spacing of 0.
  rtk_fig_image(fig, 0, 0, 0, 0.1, 1, 1, 12, px, nullptr);
  rtk_fig_grid(fig, 0, 0, 1, 1, 0);
  EXPECT_TRUE(Dump().figures[0].shapes.empty());
  Image img = Export();
  // ASSERT stops at the first wrong byte; EXPECT could report up to 320 x 240 x 3 = 230400 of
  // them.
  for (int i = 0; i < (int)img.rgb.size(); i++) ASSERT_EQ(img.rgb[i], 0xff) << i;
  // An empty text is kept and draws nothing.
  rtk_fig_text(fig, 0, 0, 0, "");
  EXPECT_EQ(Dump().figures[0].shapes.size(), 1u);
  img = Export();
  for (int i = 0; i < (int)img.rgb.size(); i++) ASSERT_EQ(img.rgb[i], 0xff) << i;
}

TEST_F(CanvasTest, FarEndsDrawClippedWithoutWrapAround) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_color_rgb32(fig, 0xff0000);
  // At 0.02 m per pixel the ends are about 5e301 pixels away, far beyond any integer type, so
  // clipping has to happen on doubles before pixel numbers are made.
  rtk_fig_line(fig, -1e300, 0, 1e300, 0);
  rtk_fig_rectangle(fig, 0, 1e300, 0, 1, 1, 1);  // far away: nothing
  // The wedge's left side is the line x = 0 below y = -1, and its slanted side drops one metre per
  // metre to the right. At y = -1.5 it covers x from 0 to 0.5, so 0.2 is red and -0.2 white.
  double wedge[3][2] = {{0, -1e300}, {1e300, -1e300}, {0, -1}};
  rtk_fig_polygon(fig, 0, 0, 0, 3, wedge, 1);
  Image img = Export();
  for (int x = 0; x < 320; x++) EXPECT_EQ(img.At(x, 120), 0xff0000u) << x;
  EXPECT_EQ(img.At(10, 10), kWhite);
  EXPECT_EQ(img.At(PixelX(0.2), PixelY(-1.5)), 0xff0000u);
  EXPECT_EQ(img.At(PixelX(-0.2), PixelY(-1.5)), kWhite);

  // A line of 1e9 m seen at a micrometre per pixel: the right half of the
  // row only, from the origin on.
  rtk_fig_clear(fig);
  rtk_fig_line(fig, 0, 0, 1e9, 0);
  // The outline is 5e8 m from the centre, or 5e14 pixels at the new scale, so it must leave no
  // mark in the view.
  rtk_fig_ellipse(fig, 0, 0, 0, 1e9, 1e9, 0);
  rtk_canvas_scale(canvas, 1e-6, 1e-6);
  img = Export();
  EXPECT_EQ(img.At(160, 120), 0xff0000u);
  EXPECT_EQ(img.At(319, 120), 0xff0000u);
  // The loop ends at 158, so the pixel next to the line's start is left open.
  for (int x = 0; x < 159; x++) EXPECT_EQ(img.At(x, 120), kWhite) << x;

  // A scale of 0 puts every end at infinity: nothing to draw, no fault.
  rtk_canvas_scale(canvas, 0, 0);
  img = Export();
  EXPECT_EQ(img.width, 320);
}

TEST_F(CanvasTest, GridLinesUnderTwoPixelsApartAreSkipped) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_grid(fig, 0, 0, 4, 4, 0.03);  // 1.5 px apart
  Image img = Export();
  for (int i = 0; i < (int)img.rgb.size(); i++) ASSERT_EQ(img.rgb[i], 0xff) << i;
  rtk_fig_clear(fig);
  rtk_fig_grid(fig, 0, 0, 4, 4, 0.04);  // 2 px apart
  img = Export();
  // Lines fall on even columns and even rows: x = 0 is column 160 and the next line, 0.04 m on, is
  // column 162. Pixel (161, 101) is odd both ways and lies between them. Black is the colour of a
  // figure whose colour was not set.
  EXPECT_EQ(img.At(160, 100), 0x000000u);
  EXPECT_EQ(img.At(162, 100), 0x000000u);
  EXPECT_EQ(img.At(161, 101), kWhite);
}

TEST_F(CanvasTest, ClosingLeavesRecordsUsableAndReachesNoWindow) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_line(fig, 0, 0, 1, 1);
  EXPECT_EQ(rtk_canvas_isclosed(canvas), 0);
  // Delivers the close request a window manager would send, through GTK's normal dispatch, so the
  // canvas's real handlers run.
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // Freeing the event drops a reference to its window, so the event is given one of its own.
  ev->any.window = GDK_WINDOW(g_object_ref(canvas->frame->window));
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  Pump();
  EXPECT_EQ(rtk_canvas_isclosed(canvas), 1);
  EXPECT_EQ(canvas->destroyed, 1);

  // From here on the widgets are gone. Each call must still update the records, and the dump below
  // has to show both figures.
  rtk_fig_t* late = rtk_fig_create(canvas, fig, 2);
  rtk_fig_color_rgb32(late, 0xff0000);
  rtk_fig_rectangle(late, 0, 0, 0, 1, 1, 1);
  rtk_fig_origin(fig, 1, 0, 0);
  rtk_canvas_size(canvas, 100, 100);
  rtk_canvas_title(canvas, "gone");
  rtk_canvas_render(canvas);
  std::string file = Path("closed.ppm");
  // With the window closed, the export has to fail before it creates a file.
  EXPECT_EQ(rtk_canvas_export_image(canvas, file.c_str(), 1), -1);
  EXPECT_FALSE(Exists(file));
  Scene s = Dump();
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.figures.size(), 2u);
  // The child goes first, while its parent still exists.
  rtk_fig_destroy(late);
  rtk_fig_destroy(fig);
}

TEST_F(CanvasTest, JpegExportAndRefusedExports) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_rectangle(fig, 0, 0, 0, 2, 2, 1);
  std::string jpg = Path("view.jpg");
  // The last argument picks the format: 0 writes JPEG and 1 writes PPM; 7, used further down, is
  // neither and must be refused.
  ASSERT_EQ(rtk_canvas_export_image(canvas, jpg.c_str(), 0), 0);
  std::ifstream in(jpg, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(data.size(), 2u);
  // A JPEG stream starts with the bytes ff d8. The casts matter where char is signed, since 0xff
  // would otherwise compare as -1.
  EXPECT_EQ((uint8_t)data[0], 0xff);
  EXPECT_EQ((uint8_t)data[1], 0xd8);
  GError* err = nullptr;
  // Decoding the file shows that it is a whole image of the view's size, not just a valid start.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(jpg.c_str(), &err);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 320);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 240);
  g_object_unref(pb);

  std::string missing = Path("no/such/dir/view.jpg");
  EXPECT_EQ(rtk_canvas_export_image(canvas, missing.c_str(), 0), -1);
  EXPECT_EQ(rtk_canvas_export_image(canvas, Path("no/such/view.ppm").c_str(), 1), -1);
  std::string other = Path("view.x");
  EXPECT_EQ(rtk_canvas_export_image(canvas, other.c_str(), 7), -1);
  EXPECT_FALSE(Exists(missing));
  EXPECT_FALSE(Exists(other));
}

TEST_F(CanvasTest, RenderDrawsOnlyAfterAChange) {
  rtk_fig_t* fig = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_rectangle(fig, 0, 0, 0, 1, 1, 1);
  // This render takes in the new rectangle and leaves nothing pending, so the next one has no
  // reason to draw.
  rtk_canvas_render(canvas);
  // Scribbling on the pixels shows whether the next render redraws.
  canvas->scene->pixels[0] = 0x123456;
  rtk_canvas_render(canvas);
  EXPECT_EQ(Export().At(0, 0), 0x123456u);
  // Moving the figure counts as a change, so the export redraws the whole buffer and the scribbled
  // corner turns white, though no render is called here.
  rtk_fig_origin(fig, 0.1, 0, 0);
  EXPECT_EQ(Export().At(0, 0), kWhite);
}

}  // namespace
