// The map and image modules against the real server program: dummy camera,
// blobfinder and fiducial devices and the test grid map, shown by the
// viewer in process.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "dravex/dravexc_map.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"
#include "viewer_rig.h"

#ifndef DRAVEX_MAP_PLUGIN
#error "DRAVEX_MAP_PLUGIN names the grid map plug-in"
#endif

namespace {

using namespace rorudud_test;

// Fixture that pairs the viewer of ViewerRig with a server process of its own, on a port picked
// for the test.
class ImageModulesE2E : public ViewerRig {
 protected:
  void Serve(const std::vector<std::string>& dummies, bool grid) {
    // The port comes first because the config names it in the provides line of the drivers.
    port = dravex_test::FreePort();
    std::string p = std::to_string(port), config;
    for (const std::string& d : dummies)
      config += "driver {\n  name = dummy\n  provides = [" + p + ":" + d + "]\n  rate = 10\n}\n";
    if (grid)
      config += "driver {\n  name = gridmap\n  plugin = \"" DRAVEX_MAP_PLUGIN
                "\"\n  provides = [" + p + ":map:0]\n}\n";
    ASSERT_TRUE(process.Start(config));
    ASSERT_TRUE(process.WaitListening()) << process.Stderr();
  }
  // The viewer is taken down before the server gets SIGINT. A nonzero exit or a sanitizer report
  // on stderr fails the test even when its body passed.
  void TearDown() override {
    ViewerRig::TearDown();
    process.Signal(SIGINT);
    EXPECT_EQ(process.WaitExit(), 0);
    EXPECT_EQ(process.Stderr().find("Sanitizer"), std::string::npos) << process.Stderr();
  }
  int port = 0;
  dravex_test::ServerProcess process;
};

TEST_F(ImageModulesE2E, DummyDevicesAndTheGridMap) {
  Serve({"camera:0", "blobfinder:0", "fiducial:0"}, true);
  // Capturing starts before the viewer opens, so messages printed while it subscribes are caught
  // too.
  testing::internal::CaptureStdout();
  OpenOn(port, {"camera:0", "blobfinder:0", "fiducial:0", "map:0"});
  auto* map = reinterpret_cast<dravexc_map_t*>(Info(DRAVEX_MAP_CODE, 0));
  ASSERT_NE(map, nullptr);
  bool all = CycleUntil([&] {
    return Info(DRAVEX_CAMERA_CODE, 0)->datatime > 0 &&
           Info(DRAVEX_BLOBFINDER_CODE, 0)->datatime > 0 &&
           Info(DRAVEX_FIDUCIAL_CODE, 0)->datatime > 0 && map->cells != nullptr;
  });
  Cycle();
  // Taken before the assertion below, so the capture has ended even when the test stops there.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(all);
  // The dummy refuses the fiducial geometry.
  EXPECT_NE(out.find("rorudud : error in utils/rorudud/dv_dev_fiducial\n  libdravexc error: "),
            std::string::npos)
      << out.substr(0, 400);
  EXPECT_NE(out.find("map draw\n"), std::string::npos);

  Scene s = Dump();
  const SceneFigure *camera = nullptr, *blobs = nullptr;
  // Two figures share layer 99. The one holding an image shape is the camera's, which leaves the
  // other as the blobfinder's.
  for (const SceneFigure* f : FiguresOf(s, 0, 99)) {
    for (const SceneShape& sh : f->shapes)
      if (sh.kind == "image") camera = f;
    if (f != camera) blobs = f;
  }
  ASSERT_NE(camera, nullptr);
  EXPECT_NEAR(camera->x, 0, 1e-9);
  EXPECT_NEAR(camera->y, -1.2, 1e-9);
  EXPECT_EQ(camera->shapes[0].kind, "rectangle");
  // 6.4 by 4.8 is 320 by 240 pixels at 0.02 a pixel.
  EXPECT_NEAR(camera->shapes[0].params[3], 6.4, 1e-9);
  EXPECT_NEAR(camera->shapes[0].params[4], 4.8, 1e-9);

  // Two blobs: the image area twice, then a box and two lines each.
  ASSERT_NE(blobs, nullptr);
  // 2 + 2 * 3 = 8, so the boxes stand at 2 and 5.
  ASSERT_EQ(blobs->shapes.size(), 8u);
  EXPECT_EQ(blobs->shapes[2].kind, "rectangle");
  EXPECT_EQ(blobs->shapes[5].kind, "rectangle");

  const SceneFigure* fid = FigureOf(s, RobotFigure(s)->id, 1);
  ASSERT_NE(fid, nullptr);
  // The detector's own rectangle, then a rectangle, an arrow and a text for each of five
  // fiducials. The texts therefore fall at 3, 6, 9, 12 and 15.
  ASSERT_EQ(fid->shapes.size(), 1u + 5 * 3);
  EXPECT_NEAR(fid->shapes[0].params[3], 0.01, 1e-9);
  EXPECT_NEAR(fid->shapes[0].params[4], 0.1, 1e-9);
  for (int i = 0; i < 5; i++) EXPECT_EQ(fid->shapes[3 + 3 * i].text, "  " + std::to_string(i));

  // The grid: 700 x 500 cells of 0.05 m, two thirds of them drawn.
  const SceneFigure* grid = nullptr;
  for (const SceneFigure* f : FiguresOf(s, 0, 1))
    if (f->shapes.size() > 1) grid = f;
  ASSERT_NE(grid, nullptr);
  // 700 * 0.05 = 35 and 500 * 0.05 = 25.
  EXPECT_NEAR(grid->shapes[0].params[3], 35, 1e-9);
  EXPECT_NEAR(grid->shapes[0].params[4], 25, 1e-9);
  // Shape 0 is the outline, hence the - 1. Two thirds of 350000 cells is 233333.3, cut to a whole
  // number.
  EXPECT_EQ(grid->shapes.size() - 1, 233333u);
}

}  // namespace
