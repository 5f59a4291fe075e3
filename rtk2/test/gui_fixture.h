// A canvas window on the test's private display, and its pixels read back
// through the export.
#ifndef RTK2_TEST_GUI_FIXTURE_H
#define RTK2_TEST_GUI_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravex_test/scene.h"
#include "rtk2/rtk.h"

namespace rtk_test {

// A binary PPM read back.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string header;
  uint32_t At(int x, int y) const;
};

// The pixel of a world point on a canvas of the fixture's size and scale.
int PixelX(double x);
int PixelY(double y);

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Handles pending GTK events.
  void Pump();
  // Exports the canvas as PPM and reads it back.
  Image Export();
  // A file name in the test's own directory.
  std::string Path(const std::string& name) const;
  dravex_test::Scene Dump() { return dravex_test::Scene::Of(canvas); }

  rtk_app_t* app = nullptr;
  rtk_canvas_t* canvas = nullptr;
  std::string dir;
};

}  // namespace rtk_test

#endif
