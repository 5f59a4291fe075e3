// The canvas fixture of the toolkit's GUI tests and reading its PPM export.
#include "gui_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace rtk_test {

// Builds and removes what a GUI test draws on: a 320 by 240 canvas in its own application, and a
// temporary directory in which Path names files. Export needs a finished SetUp; it writes
// export.ppm there and parses it into an Image. PixelX and PixelY repeat SetUp's size, scale and
// origin, so their results fit At only while a test leaves the view alone.
uint32_t Image::At(int x, int y) const {
  size_t i = ((size_t)y * (size_t)width + (size_t)x) * 3;
  return (uint32_t)rgb[i] << 16 | (uint32_t)rgb[i + 1] << 8 | rgb[i + 2];
}

int PixelX(double x) { return (int)std::lround(160 + x / 0.02); }
// World y grows upwards and pixel rows downwards, hence the minus: y = 1 gives 120 - 50 = 70.
int PixelY(double y) { return (int)std::lround(120 - y / 0.02); }

void CanvasTest::SetUp() {
  ASSERT_EQ(rtk_init(nullptr, nullptr), 0) << "no display";
  char tmpl[] = "/tmp/rtk2-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  app = rtk_app_create();
  canvas = rtk_canvas_create(app);
  rtk_canvas_size(canvas, 320, 240);
  rtk_canvas_scale(canvas, 0.02, 0.02);
  rtk_canvas_origin(canvas, 0, 0);
}

void CanvasTest::TearDown() {
  if (canvas) rtk_canvas_destroy(canvas);
  rtk_app_destroy(app);
  if (!dir.empty()) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

void CanvasTest::Pump() { rtk_app_pump(app); }

std::string CanvasTest::Path(const std::string& name) const { return dir + "/" + name; }

Image CanvasTest::Export() {
  Image img;
  std::string file = Path("export.ppm");
  EXPECT_EQ(rtk_canvas_export_image(canvas, file.c_str(), 1), 0);
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  // %n is not counted in sscanf's result, so n == 0 is what shows that the 255 line did not match.
  if (sscanf(data.c_str(), "P6\n%d %d\n255\n%n", &img.width, &img.height, &n) != 2 || n == 0) {
    ADD_FAILURE() << "not a PPM";
    return img;
  }
  img.header = data.substr(0, (size_t)n);
  img.rgb.assign(data.begin() + n, data.end());
  EXPECT_EQ(img.rgb.size(), (size_t)img.width * img.height * 3);
  // Gives rgb the size the header promises even after the check above has failed.
  img.rgb.resize((size_t)img.width * img.height * 3);
  return img;
}

}  // namespace rtk_test
