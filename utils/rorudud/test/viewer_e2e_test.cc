// The viewer against the real server program with dummy devices: in
// process through viewer_open/viewer_cycle, what the modules show.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dravex_test/wire_peer.h"
#include "server_process.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;

// Runs the viewer inside the test against a server process and checks what the modules draw from
// the dummy driver's data. A test calls Serve first, which picks the port and waits until the
// server listens, and then OpenOn with that port and the devices to subscribe. Everything after
// that is polled with CycleUntil, because the data arrives in its own time. TearDown closes the
// run and also judges how the server ended.
class ViewerE2E : public ViewerRig {
 protected:
  // Starts the server with one dummy driver per device, at 10 Hz.
  void Serve(const std::vector<std::string>& devices) {
    // A fresh port for each run, written into every provides entry: "power:0" becomes
    // "port:power:0" with the number in place of the word.
    port = dravex_test::FreePort();
    std::string config;
    for (const std::string& d : devices)
      config += "driver {\n  name = dummy\n  provides = [" + std::to_string(port) + ":" + d +
                "]\n  rate = 10\n}\n";
    ASSERT_TRUE(process.Start(config));
    ASSERT_TRUE(process.WaitListening()) << process.Stderr();
  }
  void TearDown() override {
    // The rig is taken down while the server still runs; only then is the server told to stop.
    ViewerRig::TearDown();
    process.Signal(SIGINT);
    EXPECT_EQ(process.WaitExit(), 0);
    // Sanitizer reports carry this word in their heading, so in an instrumented build a finding in
    // the server fails the test. Read after the exit, when the output is complete.
    EXPECT_EQ(process.Stderr().find("Sanitizer"), std::string::npos) << process.Stderr();
  }
  // The text drawn at (x, y) on the robot frame; "-" when none.
  std::string TextAt(double x, double y) {
    Scene s = Dump();
    const SceneFigure* f = TextFigure(s, x, y);
    // A drawn but empty text returns "", which keeps it apart from the "-" of a figure that is
    // missing, hidden or without shapes.
    return f && f->shown && !f->shapes.empty() ? f->shapes[0].text : "-";
  }

  int port = 0;
  dravex_test::ServerProcess process;
};

// Used both for the server's drivers and for the viewer's list, so the two cannot drift apart.
const std::vector<std::string> kTextDevices = {"power:0", "dio:0", "aio:0", "wifi:0"};

TEST_F(ViewerE2E, ListedTextDevicesShowTheirData) {
  Serve(kTextDevices);
  OpenOn(port, kTextDevices);
  const std::string power = "Voltage:  1.0V(  1.0%) Joules: 1.000000 Watts:  1.0 CHARGING";
  const std::string wifi = "192.0.2.1 01 01 01\n192.0.2.1 01 01 01\n";
  EXPECT_TRUE(CycleUntil(
      [&] {
        // All four texts must be right in the same dump. The aio text is compared only at its
        // start, so channels after the fifth are not checked.
        return TextAt(-1, 1) == power && TextAt(1, 0.5) == "1010 1010 " &&
               TextAt(1, 0).rfind("0: 0.000\n1: 1.000\n2: 2.000\n3: 3.000\n4: 4.000\n", 0) ==
                   0 &&
               TextAt(1, 1) == wifi;
      },
      2.0))
      << TextAt(-1, 1) << "|" << TextAt(1, 0.5) << "|" << TextAt(1, 0) << "|" << TextAt(1, 1);
  for (const char* label : {"power:0 (dummy)", "dio:0 (dummy)", "aio:0 (dummy)", "wifi:0 (dummy)"})
    EXPECT_TRUE(Subscribed(label)) << label;
}

TEST_F(ViewerE2E, UnlistedDevicesShowNothing) {
  Serve(kTextDevices);
  OpenOn(port);
  // Success here means running into the time limit: the server publishes at 10 Hz all the while,
  // and nothing may be drawn. Figures without shapes are allowed.
  EXPECT_FALSE(CycleUntil(
      [&] {
        Scene s = Dump();
        for (const SceneFigure* f : FiguresOf(s, RobotFigure(s)->id, 50))
          if (!f->shapes.empty()) return true;
        return false;
      },
      1.0));
  EXPECT_FALSE(Subscribed("power:0 (dummy)"));
}

TEST_F(ViewerE2E, OnlyTheListedDeviceIsSubscribed) {
  Serve(kTextDevices);
  OpenOn(port, {"dio:0"});
  // The dio text proves that data is flowing; the cycles after it give the other modules time to
  // draw something by mistake.
  ASSERT_TRUE(CycleUntil([&] { return TextAt(1, 0.5) == "1010 1010 "; }, 2.0));
  for (int i = 0; i < 5; i++) Cycle();
  EXPECT_EQ(TextAt(-1, 1), "-");
  EXPECT_EQ(TextAt(1, 0), "-");
  EXPECT_EQ(TextAt(1, 1), "-");
  EXPECT_FALSE(Subscribed("aio:0 (dummy)"));
}

// The dummy laser and ranger refuse every request: the laser's geometry
// error and the ranger's geometry and configuration errors are printed.
// The laser draws its 361 beams with an intensity each on a body of no
// size; the ranger, without an element, draws nothing.
TEST_F(ViewerE2E, ListedLaserAndRangerShowWhatTheyCan) {
  Serve({"laser:0", "ranger:0"});
  // Capturing starts before the viewer opens, since the listed devices are subscribed from the
  // start and their errors can come at once.
  testing::internal::CaptureStdout();
  OpenOn(port, {"laser:0", "ranger:0"});
  auto scan = [&](const Scene& s) -> const SceneFigure* {
    for (const SceneFigure* f : FiguresOf(s, RobotFigure(s)->id, 0))
      if (!f->shapes.empty()) return f;
    return nullptr;
  };
  // The result is kept and asserted after the capture has ended; an ASSERT in between would leave
  // the test with stdout still redirected.
  bool drawn = CycleUntil([&] { return scan(Dump()) != nullptr; }, 2.0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(drawn);
  const std::string laser = "rorudud : error in utils/rorudud/dv_dev_laser\n  libdravexc error: ";
  const std::string ranger = "rorudud : error in utils/rorudud/dv_dev_ranger\n  libdravexc error: ";
  EXPECT_NE(out.find(laser), std::string::npos) << out;
  ASSERT_NE(out.find(ranger), std::string::npos) << out;
  // Looks for a second ranger error by searching on from one character after the first.
  EXPECT_NE(out.find(ranger, out.find(ranger) + 1), std::string::npos) << out;

  Scene s = Dump();
  const SceneFigure* f = scan(s);
  int areas = 0, lines = 0, marks = 0, outlines = 0;
  for (const SceneShape& sh : f->shapes) {
    if (sh.kind == "polygon" && sh.color == 0xd0d0ff && sh.params[3] == 361) areas++;
    if (sh.kind == "line" && sh.color == 0x0000c0) lines++;
    if (sh.kind == "rectangle" && sh.params[3] == 0.05 && sh.params[4] == 0.05 &&
        sh.params[5] == 1)
      marks++;
    if (sh.kind == "rectangle" && sh.params[3] == 0 && sh.params[4] == 0 && sh.params[5] == 0)
      outlines++;
  }
  EXPECT_EQ(areas, 1);
  EXPECT_EQ(lines, 361);
  EXPECT_EQ(marks, 361);
  EXPECT_EQ(outlines, 1);
  // One area, 361 lines, 361 marks and one outline make 724, so a shape that fits none of the four
  // kinds would show up here.
  EXPECT_EQ(f->shapes.size(), 724u);
  EXPECT_TRUE(FiguresOf(s, RobotFigure(s)->id, 1).empty());
  EXPECT_TRUE(Subscribed("laser:0 (dummy)"));
  EXPECT_TRUE(Subscribed("ranger:0 (dummy)"));
}

const std::vector<std::string> kDriveDevices = {"position2d:0", "ptz:0", "actarray:0",
                                                "gripper:0"};

// The dummy refuses every request: the geometry errors are printed and the
// footprint stays empty; its ptz and actarray data are all ones.
TEST_F(ViewerE2E, ListedDriveDevicesShowTheirData) {
  Serve(kDriveDevices);
  testing::internal::CaptureStdout();
  OpenOn(port, kDriveDevices);
  ASSERT_NE(viewer, nullptr);
  // Tells the figures apart by their number of shapes: two for an actuator bar with its dot, four
  // for the field of view. It waits for both dots to stand at 1, the dummy's value, and so for
  // actarray and ptz data alike.
  auto drawn = [&] {
    Scene s = Dump();
    int robot = RobotFigure(s)->id;
    auto bars = FiguresOf(s, robot, 10);
    const SceneFigure* fov = nullptr;
    int dots = 0;
    for (const SceneFigure* f : bars) {
      if (f->shapes.size() == 2 && f->shapes[1].kind == "ellipse" && f->shapes[1].params[1] == 1)
        dots++;
      if (f->shapes.size() == 4) fov = f;
    }
    return dots == 2 && fov != nullptr;
  };
  bool ok = CycleUntil(drawn, 2.0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("rorudud : error in utils/rorudud/dv_dev_position2d\n  libdravexc error: "),
            std::string::npos)
      << out;
  // The gripper words its error differently from the position2d module, so the two prefixes cannot
  // share one constant.
  EXPECT_NE(out.find("rorudud : error in utils/rorudud/dv_dev_gripper\n  get_geom failed : "),
            std::string::npos)
      << out;
  for (const char* label :
       {"position2d:0 (dummy)", "ptz:0 (dummy)", "actarray:0 (dummy)", "gripper:0 (dummy)"})
    EXPECT_TRUE(Subscribed(label)) << label;

  Scene s = Dump();
  int robot = RobotFigure(s)->id;
  std::vector<double> bar_x;
  for (const SceneFigure* f : FiguresOf(s, robot, 10)) {
    if (f->shapes.size() == 1 && f->shapes[0].kind == "rectangle") {
      // The footprint: no geometry.
      EXPECT_EQ(f->shapes[0].params[3], 0);
      EXPECT_EQ(f->shapes[0].params[4], 0);
    } else if (f->shapes.size() == 2) {
      // Collected in figure order and compared as a whole at the end, which checks the number of
      // bars, their places and their sequence.
      bar_x.push_back(f->x);
    } else if (f->shapes.size() == 4) {
      // The field of view: rays at pan 1 and 1 +- 0.5, the cross line at
      // r = sqrt(d^2 + 0.25) with d = 0.5 / tan(0.5).
      const double angles[3] = {1, 1.5, 0.5};
      // The rays are 100 long, and their ends are checked: at pan 1 that is about (54.03, 84.15).
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(f->shapes[i].params[2], 100 * cos(angles[i]), 1e-3);
        EXPECT_NEAR(f->shapes[i].params[3], 100 * sin(angles[i]), 1e-3);
      }
      const auto& p = f->shapes[3].params;
      EXPECT_NEAR(std::hypot(p[0], p[1]), 1.04291, 1e-4);
      EXPECT_NEAR(std::atan2(p[1], p[0]), 1.5, 1e-4);
      EXPECT_NEAR(std::hypot(p[2], p[3]), 1.04291, 1e-4);
      EXPECT_NEAR(std::atan2(p[3], p[2]), 0.5, 1e-4);
    }
  }
  EXPECT_EQ(bar_x, (std::vector<double>{2, 3}));
}

}  // namespace
