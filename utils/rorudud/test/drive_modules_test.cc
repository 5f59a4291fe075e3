// The modules that drive the robot (position2d, ptz, actarray, gripper)
// against the fake server: what they draw, and what they send while the
// user holds their handles (pressed, moved, held and released through the
// toolkit's mouse functions) or chooses their menu items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dravex/dravexc_position2d.h"
#include "rtk2/rtk_mouse.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;

const double kPi = M_PI;

// Shared base of the module tests. A test opens a viewer on the fake server, works its menus and
// handles, lets Cycle() run the modules, and then reads two records: the messages the server
// received and a dump of the figures drawn. Commands get no answer, so a test has to wait for them
// with WaitCmds or fence them with Barrier before it counts.
class DriveTest : public ViewerRig {
 protected:
  // Answers the requests of one kind with an acknowledgement carrying body
  // (NULL: a refusal).
  template <class T>
  void Answer(uint16_t interf, uint8_t subtype, const T* body) {
    std::vector<uint8_t> keep;
    // The reply is built here and the handler captures it by copy. The handler never touches body,
    // so callers may pass the address of a local that is gone by the time the request comes.
    WireMsg reply;
    bool refuse = body == nullptr;
    if (body) reply = dravex_test::Msg(interf, 0, DRAVEX_MSGTYPE_RESP_ACK, subtype, body);
    server->Handle(interf, DRAVEX_MSGTYPE_REQ, subtype,
                   [reply, refuse](const FakeServer::Received& r) {
                     if (refuse) return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                     WireMsg m = reply;
                     // The reply was built for index 0. Taking over the request's address makes it
                     // come from the device that was asked.
                     m.hdr.addr = r.msg.hdr.addr;
                     return FakeServer::Answer{{m}};
                   });
  }
  void Refuse(uint16_t interf, uint8_t subtype) {
    // The type is arbitrary: with a null body no T is ever read or encoded, and int merely
    // satisfies the template.
    Answer<int>(interf, subtype, nullptr);
  }
  // Presses the left button at (x, y), moves to (tx, ty) and holds.
  void Hold(double x, double y, double tx, double ty) {
    // The button stays down on return, so the cycles a test runs before Release() see the handle
    // held.
    rtk_mouse_press(wnd()->canvas, 1, x, y);
    rtk_mouse_motion(wnd()->canvas, tx, ty);
  }
  void Release(double x, double y) { rtk_mouse_release(wnd()->canvas, 1, x, y); }
  // The commands of one kind received so far, decoded.
  template <class T>
  std::vector<T> Cmds(uint16_t interf, uint8_t subtype) {
    // The list starts at the server's first message, not at the previous call. Tests that care
    // about new commands remember the earlier size and look from that index on.
    std::vector<T> out;
    for (const auto& r : server->received()) {
      if (r.msg.hdr.type != DRAVEX_MSGTYPE_CMD || r.msg.hdr.addr.interf != interf ||
          r.msg.hdr.subtype != subtype)
        continue;
      // A command without a body, such as the gripper's open and close, stays in the list as a
      // zeroed T. Decoding it could not yield a T, and skipping it would spoil the count.
      T t{};
      if (!r.msg.body.empty()) {
        EXPECT_TRUE(r.msg.Decode(&t));
      }
      out.push_back(t);
    }
    return out;
  }
  size_t CmdCount(uint16_t interf) {
    // Counts across all subtypes, so a check that nothing more was sent also catches a command of
    // the wrong kind.
    size_t n = 0;
    for (const auto& r : server->received())
      if (r.msg.hdr.type == DRAVEX_MSGTYPE_CMD && r.msg.hdr.addr.interf == interf) n++;
    return n;
  }
  // Returns once the server has everything the viewer wrote so far: it
  // answers a request only after the messages before it.
  void Barrier() { ASSERT_EQ(dravexc_client_get_devlist(viewer->client), 0); }
  // Cycles until n commands of the interface came in all.
  bool WaitCmds(uint16_t interf, size_t n) {
    // n is a total since the server started, not an increment. The wait itself runs cycles, so
    // more than n commands may have arrived when it returns.
    return CycleUntil([&] { return CmdCount(interf) >= n; });
  }
  bool SubscribedTo(uint16_t interf) {
    dravexc_device_t* info = Info(interf, 0);
    return info && info->subscribed;
  }
  // The n-th figure of a layer among those under the robot figure, or null when there are fewer.
  // The layer number tells a module's figures apart, so a module that moves a figure to another
  // layer breaks these lookups.
  const SceneFigure* Fig(const Scene& s, int layer, size_t n = 0) {
    auto all = FiguresOf(s, RobotFigure(s)->id, layer);
    return n < all.size() ? all[n] : nullptr;
  }
};

// ---- position2d ----

WireMsg Odometry(double x, double y, double a, double v = 0) {
  dravex_position2d_data_t d{};
  d.position = {x, y, a};
  // One value serves all three velocity components, which is enough for the text that shows them.
  d.velocity = {v, v, v};
  return dravex_test::Msg(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

class Position2dTest : public DriveTest {
 protected:
  // Subscribes through the menu rather than at start-up. The click alone sends nothing: the module
  // acts on it in a later cycle, so the handlers installed before the click are in place when the
  // geometry is asked for.
  void OpenBase(bool geometry = true) {
    Open({{DRAVEX_POSITION2D_CODE, 0, "base"}});
    // Offset, length and width all differ, so a footprint that mixes them up cannot pass.
    dravex_position2d_geom_t g{};
    g.pose = {0.1, 0, 0, 0, 0, 0};
    g.size = {0.5, 0.4, 0.3};
    if (geometry)
      Answer(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_GET_GEOM, &g);
    else
      Refuse(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_GET_GEOM);
    dravex_position2d_power_config_t ok{};
    Answer(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &ok);
    Click("Subscribe");
    ASSERT_TRUE(CycleUntil([&] { return SubscribedTo(DRAVEX_POSITION2D_CODE); }));
  }
  void Click(const std::string& item) { ClickDevice("position2d:0 (base)", item); }
  const SceneFigure* Footprint(const Scene& s) { return Fig(s, 10); }
  const SceneFigure* Handle(const Scene& s) { return Fig(s, 11); }
  // The path and the values share layer 2 and are told apart by their order alone: the path comes
  // first, the values second.
  const SceneFigure* Path(const Scene& s) { return Fig(s, 2, 0); }
  const SceneFigure* Values(const Scene& s) { return Fig(s, 2, 1); }
};

TEST_F(Position2dTest, FootprintFromTheGeometry) {
  OpenBase();
  Deliver(Odometry(0, 0, 0), 1);
  Scene s = Dump();
  const SceneFigure* f = Footprint(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  ASSERT_EQ(f->shapes.size(), 1u);
  EXPECT_EQ(f->shapes[0].kind, "rectangle");
  EXPECT_EQ(f->shapes[0].color, 0xc00000u);
  // A rectangle's parameters are x, y, angle, length, width and a filled flag. Here that is the
  // geometry's offset of 0.1 and size of 0.5 by 0.4, drawn as an outline.
  EXPECT_EQ(f->shapes[0].params, (std::vector<double>{0.1, 0, 0, 0.5, 0.4, 0}));
  const SceneFigure* h = Handle(s);
  EXPECT_EQ(h->movemask, 1);
  // The handle exists from the start but stays hidden while "Command" is off.
  EXPECT_FALSE(h->shown);
  EXPECT_EQ(Values(s)->movemask, 1);
  EXPECT_EQ(Values(s)->x, -3);
  EXPECT_EQ(Values(s)->y, 2);
  // The items, in their order, and the frame item in the View menu.
  std::vector<std::string> items;
  // The dump lists the items of all menus together, so they are filtered by the device menu's id.
  // The comparison then fixes their order as well as their labels.
  for (const auto& it : s.items)
    if (it.menu == s.Menu("position2d:0 (base)")->id) items.push_back(it.label);
  EXPECT_EQ(items, (std::vector<std::string>{"Subscribe", "Command", "Position mode", "Car mode",
                                             "Enable", "Disable", "Show values"}));
  ASSERT_NE(s.Item("Frame position2d:0 (base)"), nullptr);
  EXPECT_EQ(s.Item("Frame position2d:0 (base)")->menu, s.Menu("View")->id);
  EXPECT_FALSE(s.Item("Frame position2d:0 (base)")->checked);
}

TEST_F(Position2dTest, RefusedSubscriptionStillAsksForTheGeometry) {
  Open({{DRAVEX_POSITION2D_CODE, 0, "base"}});
  // Refuses the subscription itself, which goes to the server's own interface and not to the
  // position2d device.
  server->Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                 [](const FakeServer::Received& r) {
                   return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                 });
  Refuse(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_GET_GEOM);
  Click("Subscribe");
  testing::internal::CaptureStdout();
  Cycle();
  std::string out = testing::internal::GetCapturedStdout();
  // The geometry is asked for although the subscription failed just before it.
  EXPECT_EQ(server->Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_GET_GEOM).size(), 1u);
  const std::string line = "rorudud : error in utils/rorudud/dv_dev_position2d\n  libdravexc error: ";
  // The output has to begin with this line. The search from position 1 below skips that first
  // match, so it passes only when the line is printed a second time.
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  EXPECT_NE(out.find(line, 1), std::string::npos) << out;  // the geometry too
  Scene s = Dump();
  ASSERT_EQ(Footprint(s)->shapes.size(), 1u);
  // Without a geometry the footprint is still one rectangle, with zero offset and zero size.
  EXPECT_EQ(Footprint(s)->shapes[0].params, (std::vector<double>{0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(Subscribed("position2d:0 (base)"));
}

// Where the handle is dragged to (hx, hy), and the forward and turning speeds (vx, va) that must
// be sent for it.
struct VelCase {
  const char* name;
  double hx, hy;
  double vx, va;
};

void PrintTo(const VelCase& c, std::ostream* os) { *os << c.name; }

// Adds a parameter to the position2d fixture. Only the handle position changes from case to case;
// the steps are the same.
class Position2dVelTest : public Position2dTest, public ::testing::WithParamInterface<VelCase> {};

TEST_P(Position2dVelTest, HeldHandleSendsEveryCycle) {
  const VelCase& c = GetParam();
  OpenBase();
  Click("Command");
  Cycle();
  Hold(0, 0, c.hx, c.hy);
  // With "Command" on, commands already flow before the handle moves. The barrier gets those to
  // the server before they are counted, so that from index `before` on there are only commands
  // sent with the handle held.
  Barrier();
  size_t before = Cmds<dravex_position2d_cmd_vel_t>(DRAVEX_POSITION2D_CODE, 1).size();
  for (int i = 0; i < 3; i++) Cycle();
  ASSERT_TRUE(WaitCmds(DRAVEX_POSITION2D_CODE, before + 3));
  auto cmds = Cmds<dravex_position2d_cmd_vel_t>(DRAVEX_POSITION2D_CODE, 1);
  // The wait above may have cycled more than three times, so all the commands since `before` are
  // checked, not just three.
  for (size_t i = before; i < cmds.size(); i++) {
    EXPECT_NEAR(cmds[i].velocity.x, c.vx, 1e-6);
    EXPECT_EQ(cmds[i].velocity.y, 0);
    EXPECT_NEAR(cmds[i].velocity.yaw, c.va, 1e-6);
    EXPECT_EQ(cmds[i].state, 1);
  }
  Release(c.hx, c.hy);
  // Releasing sends nothing by itself: the stop goes out in this cycle. The barrier after it makes
  // sure that back() is the stop and not the last command of the drag.
  Cycle();
  Barrier();
  auto last = Cmds<dravex_position2d_cmd_vel_t>(DRAVEX_POSITION2D_CODE, 1).back();
  EXPECT_EQ(last.velocity.x, 0);
  EXPECT_EQ(last.velocity.yaw, 0);
  EXPECT_EQ(Handle(Dump())->x, 0);  // back to the centre
}

// The rows fit a forward speed of hx / 2, limited to -0.1 to 0.5, and a turn of hy * pi/4, limited
// to pi/4 either way and with its sign reversed when backing up. For (-1, 0.5) the speed is -0.5,
// limited to -0.1, and the turn 0.392699 becomes -0.392699. For (0.5, -4) they are 0.25 and -pi,
// limited to -0.785398.
INSTANTIATE_TEST_SUITE_P(Handles, Position2dVelTest,
                         ::testing::Values(VelCase{"ahead_left", 1, 0.5, 0.5, 0.392699},
                                           VelCase{"reversing", -1, 0.5, -0.1, -0.392699},
                                           VelCase{"far_left", 2, 3, 0.5, 0.785398},
                                           VelCase{"far_right", 0.5, -4, 0.25, -0.785398}),
                         [](const ::testing::TestParamInfo<VelCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Position2dTest, CarModeAndItsPath) {
  OpenBase();
  Click("Command");
  // Both items are clicked before the first cycle. With a cycle between them a velocity command
  // could go out first, and the check below that there is none would fail.
  Click("Car mode");
  Cycle();
  Hold(0, 0, 1, 0.5);
  Cycle();
  // Waits for a non-zero speed, not just for a command, because the cycle before the drag may have
  // sent a car command with speed 0.
  ASSERT_TRUE(CycleUntil([&] {
    auto cmds = Cmds<dravex_position2d_cmd_car_t>(DRAVEX_POSITION2D_CODE, 3);
    return !cmds.empty() && cmds.back().velocity != 0;
  }));
  auto car = Cmds<dravex_position2d_cmd_car_t>(DRAVEX_POSITION2D_CODE, 3).back();
  // The scaling is that of velocity mode: the handle at (1, 0.5) gives 1 / 2 = 0.5 and 0.5 * pi/4
  // = 0.392699, here as a steering angle.
  EXPECT_NEAR(car.velocity, 0.5, 1e-9);
  EXPECT_NEAR(car.angle, 0.392699, 1e-6);
  EXPECT_TRUE(Cmds<dravex_position2d_cmd_vel_t>(DRAVEX_POSITION2D_CODE, 1).empty());
  Scene s = Dump();
  const SceneFigure* path = Path(s);
  EXPECT_TRUE(path->shown);
  ASSERT_EQ(path->shapes.size(), 2u);
  EXPECT_EQ(path->shapes[0].color, 0xff0000u);
  // The path has two legs: 0.3 m straight ahead from the robot's centre, then a straight line to
  // the handle at (1, 0.5).
  EXPECT_EQ(path->shapes[0].params, (std::vector<double>{0, 0, 0.3, 0}));
  EXPECT_EQ(path->shapes[1].params, (std::vector<double>{0.3, 0, 1, 0.5}));
  Release(1, 0.5);
}

TEST_F(Position2dTest, WithoutCommandNothingIsSent) {
  OpenBase();
  Click("Command");
  Cycle();
  // Shows that commands were flowing, so the silence checked later comes from switching "Command"
  // off.
  ASSERT_TRUE(WaitCmds(DRAVEX_POSITION2D_CODE, 1));
  Click("Command");
  // Lets the module see the second click. The barrier then brings in whatever was sent up to here,
  // so n is final if the module has really stopped.
  Cycle();
  Barrier();
  size_t n = CmdCount(DRAVEX_POSITION2D_CODE);
  for (int i = 0; i < 5; i++) Cycle();
  Barrier();
  EXPECT_EQ(CmdCount(DRAVEX_POSITION2D_CODE), n);
  Scene s = Dump();
  EXPECT_FALSE(Handle(s)->shown);
  EXPECT_FALSE(Path(s)->shown);
}

TEST_F(Position2dTest, PositionModeGoalFollowsTheOdometry) {
  OpenBase();
  Deliver(Odometry(1, 2, kPi / 2), 1);
  Click("Command");
  Click("Position mode");
  Cycle();
  Scene s = Dump();
  // The goal starts at the base's own pose, so the handle lies at the robot's origin although the
  // odometry reads (1, 2, 90 degrees).
  EXPECT_NEAR(Handle(s)->x, 0, 1e-9);
  EXPECT_NEAR(Handle(s)->y, 0, 1e-9);
  EXPECT_NEAR(Handle(s)->a, 0, 1e-9);

  Hold(0, 0, 1, 0);
  testing::internal::CaptureStdout();
  Cycle();
  std::string out = testing::internal::GetCapturedStdout();
  // The handle is 1 m ahead in the robot's frame. The base at (1, 2) faces along y, so the goal is
  // (1, 2 + 1) = (1, 3). The heading is printed in degrees but sent in radians.
  EXPECT_EQ(out, "goal 1.000 3.000 90\n");
  ASSERT_TRUE(CycleUntil(
      [&] { return !Cmds<dravex_position2d_cmd_pos_t>(DRAVEX_POSITION2D_CODE, 2).empty(); }));
  auto pos = Cmds<dravex_position2d_cmd_pos_t>(DRAVEX_POSITION2D_CODE, 2).back();
  EXPECT_NEAR(pos.position.x, 1, 1e-9);
  EXPECT_NEAR(pos.position.y, 3, 1e-9);
  EXPECT_NEAR(pos.position.yaw, kPi / 2, 1e-9);
  EXPECT_EQ(pos.state, 1);
  Release(1, 0);

  // The base moves half way: the handle stays on the goal.
  testing::internal::CaptureStdout();
  Deliver(Odometry(1, 2.5, kPi / 2), 2);
  Cycle();
  // The goal is printed when it changes, not in each cycle: the odometry moves here, but the goal
  // does not.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  s = Dump();
  // The goal (1, 3) seen from the base at (1, 2.5) is 0.5 m ahead.
  EXPECT_NEAR(Handle(s)->x, 0.5, 1e-9);
  EXPECT_NEAR(Handle(s)->y, 0, 1e-9);
  EXPECT_EQ(Path(s)->shapes.size(), 0u);
}

TEST_F(Position2dTest, MotorPowerOnlyWhileSubscribed) {
  Open({{DRAVEX_POSITION2D_CODE, 0, "base"}});
  dravex_position2d_power_config_t ok{};
  Answer(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &ok);
  // Clicked before there is a subscription. No request may go out now, and the check after
  // subscribing shows that the click is not kept for later either.
  Click("Enable");
  Cycle();
  Barrier();
  EXPECT_TRUE(server->Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER).empty());

  Refuse(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_GET_GEOM);
  Click("Subscribe");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(CycleUntil([&] { return SubscribedTo(DRAVEX_POSITION2D_CODE); }));
  // Throws away the error printed for the refused geometry, which is not what this test is about.
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(server->Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER).empty());
  Click("Enable");
  // A cycle after each click, so that the two are handled one by one and the requests arrive in
  // the order enable, disable.
  Cycle();
  Click("Disable");
  Cycle();
  auto reqs = server->Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<int> states;
  for (const auto& r : reqs) {
    dravex_position2d_power_config_t p{};
    ASSERT_TRUE(r.msg.Decode(&p));
    states.push_back(p.state);
  }
  // Enable sends 1 and disable sends 0.
  EXPECT_EQ(states, (std::vector<int>{1, 0}));

  Refuse(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  Click("Enable");
  testing::internal::CaptureStdout();
  Cycle();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("rorudud : error in utils/rorudud/dv_dev_position2d\n  libdravexc error: ", 0),
            0u)
      << out;
  // Longer than the prefix with nothing after it: the library's error text must not be empty.
  EXPECT_GT(out.size(), strlen("rorudud : error in utils/rorudud/dv_dev_position2d\n  libdravexc error: \n"));
}

TEST_F(Position2dTest, FrameItemAndValues) {
  OpenBase();
  // Three clicks on a toggle leave it on, and pass through off on the way.
  Click("Show values");
  ClickDevice("position2d:0 (base)", "Show values");  // off again, then on below
  Click("Show values");
  Deliver(Odometry(1, 1, 1, 1), 1);
  Scene s = Dump();
  ASSERT_EQ(Values(s)->shapes.size(), 1u);
  EXPECT_EQ(Values(s)->shapes[0].text,
            "pose\n x:1.000\n y:1.000\n a:1.000\nvelocity\n x:1.000\n y:1.000\n a:1.000\n ");
  EXPECT_EQ(Values(s)->shapes[0].params, (std::vector<double>{0, 0, 0}));

  // The frame item puts the robot frame at the odometry, unless the
  // window's egocentric frame puts it back, which comes after.
  rorudud_test::Click(MenuWidget(wnd()->canvas, {"View", "Frame position2d:0 (base)"}));
  Cycle();
  // Still 0 although the frame item is on, because the egocentric view is on by default and wins.
  // Clicking ego_item turns that off and lets the odometry pose (1, 1, 1) show.
  EXPECT_EQ(RobotFigure(Dump())->x, 0);
  rorudud_test::Click(wnd()->ego_item);
  Cycle();
  s = Dump();
  EXPECT_EQ(RobotFigure(s)->x, 1);
  EXPECT_EQ(RobotFigure(s)->y, 1);
  EXPECT_EQ(RobotFigure(s)->a, 1);

  // Unsubscribed: the footprint hides and the values go.
  Click("Subscribe");
  // The module notices the cleared "Subscribe" item in this cycle.
  Cycle();
  s = Dump();
  EXPECT_FALSE(Footprint(s)->shown);
  EXPECT_EQ(Values(s)->shapes.size(), 0u);
}

// ---- ptz ----

class PtzTest : public DriveTest {
 protected:
  void OpenHead() {
    // Naming the device at start-up subscribes it while the viewer opens, so no click or cycle is
    // needed before the check.
    Open({{DRAVEX_PTZ_CODE, 0, "head"}}, {"ptz:0"});
    ASSERT_TRUE(SubscribedTo(DRAVEX_PTZ_CODE));
  }
  void Data(double pan, double tilt, double zoom, double t) {
    dravex_ptz_data_t d{};
    d.pan = (float)pan;
    d.tilt = (float)tilt;
    d.zoom = (float)zoom;
    Deliver(dravex_test::Msg(DRAVEX_PTZ_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d), t);
  }
};

TEST_F(PtzTest, HandlesCommandEveryCycle) {
  OpenHead();
  Cycle();
  Scene s = Dump();
  EXPECT_TRUE(Subscribed("ptz:0 (head)"));
  // Layer 11 holds the pan handle and 13 the tilt handle. Layers 10 and 12 hold what the data
  // draws: the field of view and the tilt ray.
  const SceneFigure* pan = Fig(s, 11);
  const SceneFigure* tilt = Fig(s, 13);
  EXPECT_EQ(pan->x, 1);
  EXPECT_EQ(tilt->x, 0.8);
  EXPECT_EQ(pan->shapes[0].color, 0x00c000u);
  EXPECT_EQ(tilt->shapes[0].color, 0x0000c0u);
  EXPECT_FALSE(pan->shown);

  ClickDevice("ptz:0 (head)", "Command");
  Cycle();
  Hold(1.1, 0, 2.1, 0);  // on the pan handle's ring, 1 m further out
  // The drag is relative: pressed at 1.1 and moved to 2.1, the handle goes 1 m out, from x = 1 to
  // x = 2, and stays there once released.
  Release(2.1, 0);
  for (int i = 0; i < 3; i++) Cycle();
  ASSERT_TRUE(WaitCmds(DRAVEX_PTZ_CODE, 4));
  auto cmds = Cmds<dravex_ptz_cmd_t>(DRAVEX_PTZ_CODE, 1);
  // Skips command 0, which was sent in the cycle before the handle moved.
  for (size_t i = 1; i < cmds.size(); i++) {
    EXPECT_NEAR(cmds[i].pan, 0, 1e-6);
    EXPECT_NEAR(cmds[i].tilt, 0, 1e-6);
    EXPECT_NEAR(cmds[i].zoom, 0.489957, 1e-6);
    // The speed equals the pan handle's distance from the robot, 2. The tilt handle was not moved
    // and commands no speed, although it rests at 0.8.
    EXPECT_NEAR(cmds[i].panspeed, 2, 1e-6);
    EXPECT_EQ(cmds[i].tiltspeed, 0);
  }
}

// A zoom angle and the lines expected for it, each as x1, y1, x2, y2 in drawing order.
struct FovCase {
  const char* name;
  double zoom;
  std::vector<std::vector<double>> lines;
};

void PrintTo(const FovCase& c, std::ostream* os) { *os << c.name; }

class PtzFovTest : public PtzTest, public ::testing::WithParamInterface<FovCase> {};

TEST_P(PtzFovTest, RaysAndCrossLine) {
  OpenHead();
  Data(0, 0.5, GetParam().zoom, 1);
  Scene s = Dump();
  const SceneFigure* fov = Fig(s, 10);
  ASSERT_EQ(fov->shapes.size(), GetParam().lines.size());
  for (size_t i = 0; i < fov->shapes.size(); i++) {
    EXPECT_EQ(fov->shapes[i].color, 0x00c000u);
    ASSERT_EQ(fov->shapes[i].params.size(), 4u);
    for (int k = 0; k < 4; k++) {
      EXPECT_TRUE(std::isfinite(fov->shapes[i].params[k]));
      EXPECT_NEAR(fov->shapes[i].params[k], GetParam().lines[i][k], 1e-4) << i << " " << k;
    }
  }
  // Looks through the whole scene, not just the field of view, because a zoom of 0 must not put an
  // infinite or undefined number into any figure.
  for (const SceneFigure& f : s.figures)
    for (const SceneShape& sh : f.shapes)
      for (double v : sh.params) EXPECT_TRUE(std::isfinite(v)) << "figure " << f.id;
  const SceneFigure* tilt = Fig(s, 12);
  ASSERT_EQ(tilt->shapes.size(), 1u);
  EXPECT_EQ(tilt->shapes[0].color, 0x0000c0u);
  // The tilt ray is 100 m long and seen from above, so a tilt of 0.5 shortens it to 100 *
  // cos(0.5), about 87.76.
  EXPECT_NEAR(tilt->shapes[0].params[2], 100 * cos(0.5), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, PtzFovTest,
    ::testing::Values(FovCase{"quarter_turn",
                              kPi / 2,
                              {{0, 0, 100, 0},
                               {0, 0, 70.7107, 70.7107},
                               {0, 0, 70.7107, -70.7107},
                               {0.5, 0.5, 0.5, -0.5}}},
                      FovCase{"zero", 0, {{0, 0, 100, 0}, {0, 0, 100, 0}, {0, 0, 100, 0}}}),
    [](const ::testing::TestParamInfo<FovCase>& i) { return std::string(i.param.name); });

// ---- actarray ----

WireMsg Actuators(const std::vector<float>& positions) {
  // The data structure only points into this array, so it has to live until the message has been
  // built.
  std::vector<dravex_actarray_actuator_t> a(positions.size());
  for (size_t i = 0; i < a.size(); i++) a[i].position = positions[i];
  dravex_actarray_data_t d{};
  d.actuators_count = (uint32_t)a.size();
  d.actuators = a.data();
  return dravex_test::Msg(DRAVEX_ACTARRAY_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

// The travel of each actuator (minimum, maximum), the positions reported, and the height at which
// each dot must be drawn.
struct ArrayCase {
  const char* name;
  std::vector<std::pair<float, float>> geom;  // empty: the request is refused
  std::vector<float> positions;
  std::vector<double> dots;
};

void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class ActarrayTest : public DriveTest, public ::testing::WithParamInterface<ArrayCase> {
 protected:
  void OpenArray(const std::vector<std::pair<float, float>>& geom) {
    // The server is set up first and the viewer opened last, because the viewer subscribes as it
    // opens and the geometry answer has to be in place by then.
    server = std::make_unique<FakeServer>(
        FakeServer::kTcp, std::vector<FakeServer::Device>{{DRAVEX_ACTARRAY_CODE, 0, "arm"}});
    std::vector<dravex_actarray_actuatorgeom_t> g;
    for (auto& mm : geom) g.push_back({mm.first, mm.second});
    dravex_actarray_geom_t body{};
    body.actuators_count = (uint32_t)g.size();
    body.actuators = g.data();
    if (geom.empty())
      Refuse(DRAVEX_ACTARRAY_CODE, DRAVEX_ACTARRAY_REQ_GET_GEOM);
    else
      Answer(DRAVEX_ACTARRAY_CODE, DRAVEX_ACTARRAY_REQ_GET_GEOM, &body);
    OpenOn(server->port(), {"actarray:0"});
  }
  std::vector<const SceneFigure*> Bars(const Scene& s) {
    return FiguresOf(s, RobotFigure(s)->id, 10);
  }
  std::vector<const SceneFigure*> Handles(const Scene& s) {
    return FiguresOf(s, RobotFigure(s)->id, 11);
  }
};

TEST_P(ActarrayTest, DotsWithinTheTravel) {
  const ArrayCase& c = GetParam();
  OpenArray(c.geom);
  ASSERT_TRUE(SubscribedTo(DRAVEX_ACTARRAY_CODE));
  Deliver(Actuators(c.positions), 1);
  Scene s = Dump();
  auto bars = Bars(s);
  ASSERT_EQ(bars.size(), c.positions.size());
  for (size_t i = 0; i < bars.size(); i++) {
    // Actuator i has its bar at x = i + 2, running from y = -1 to y = 1. The dot's height on it
    // shows where the actuator is within its travel.
    EXPECT_EQ(bars[i]->x, i + 2.0);
    EXPECT_TRUE(bars[i]->shown);
    ASSERT_EQ(bars[i]->shapes.size(), 2u);
    EXPECT_EQ(bars[i]->shapes[0].color, 0x00c000u);
    EXPECT_EQ(bars[i]->shapes[0].params, (std::vector<double>{0, -1, 0, 1}));
    EXPECT_EQ(bars[i]->shapes[1].kind, "ellipse");
    EXPECT_NEAR(bars[i]->shapes[1].params[1], c.dots[i], 1e-6) << i;
    EXPECT_EQ(bars[i]->shapes[1].params.back(), 1);  // filled
  }
}

// A position maps to 2 * (p - min) / (max - min) - 1, limited to -1 to 1. In a travel of 0 to 2,
// 0.5 gives -0.5, and 3 gives 2, limited to 1. With the geometry refused, or given for another
// number of actuators, the travel counts as -1 to 1 and 0.5 stays 0.5. A travel of no length puts
// the dot at 0 instead of dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Geometries, ActarrayTest,
    ::testing::Values(ArrayCase{"none", {}, {1, 1}, {1, 1}},
                      ArrayCase{"two_of_0_to_2", {{0, 2}, {0, 2}}, {0.5, 3}, {-0.5, 1}},
                      ArrayCase{"counts_differ", {{0, 2}, {0, 2}, {0, 2}}, {0.5, 3}, {0.5, 1}},
                      ArrayCase{"no_travel", {{1, 1}, {1, 1}}, {1, 1}, {0, 0}}),
    [](const ::testing::TestParamInfo<ArrayCase>& i) { return std::string(i.param.name); });

// A plain TEST_F on the parameterised fixture: it runs once and has no parameter, so it must not
// call GetParam().
TEST_F(ActarrayTest, CommandsOnlyMovedHandles) {
  OpenArray({{0, 2}, {-1, 3}});
  Deliver(Actuators({0, 0}), 1);
  ClickDevice("actarray:0 (arm)", "Command");
  Cycle();
  // Switching "Command" on sends one command for each joint, here two, before any handle has been
  // touched.
  ASSERT_TRUE(WaitCmds(DRAVEX_ACTARRAY_CODE, 2));
  auto cmds = Cmds<dravex_actarray_position_cmd_t>(DRAVEX_ACTARRAY_CODE, 1);
  ASSERT_EQ(cmds.size(), 2u);
  // Both handles rest at y = 0: the middle of each travel.
  EXPECT_EQ(cmds[0].joint, 0u);
  EXPECT_FLOAT_EQ(cmds[0].position, 1);
  EXPECT_EQ(cmds[1].joint, 1u);
  EXPECT_FLOAT_EQ(cmds[1].position, 1);
  // Neither further cycles nor fresh data may cause a command while the handles rest. The barrier
  // makes sure that a stray one would be counted.
  for (int i = 0; i < 3; i++) Cycle();
  Deliver(Actuators({0, 0}), 2);
  Barrier();
  EXPECT_EQ(CmdCount(DRAVEX_ACTARRAY_CODE), 2u);

  // Handle 0 up to y = 1: the maximum.
  Hold(2.1, 0, 2.1, 1);
  // The press was 0.1 beside the handle's centre at x = 2, so the move lifts it by exactly 1.
  Release(2.1, 1);
  Cycle();
  ASSERT_TRUE(WaitCmds(DRAVEX_ACTARRAY_CODE, 3));
  cmds = Cmds<dravex_actarray_position_cmd_t>(DRAVEX_ACTARRAY_CODE, 1);
  // The third command is for joint 0; joint 1 did not move.
  EXPECT_EQ(cmds[2].joint, 0u);
  EXPECT_FLOAT_EQ(cmds[2].position, 2);
  Scene s = Dump();
  EXPECT_TRUE(Handles(s)[0]->shown);
  EXPECT_EQ(Handles(s)[0]->movemask, 1);
}

TEST_F(ActarrayTest, FewerActuatorsLeaveFewerFigures) {
  OpenArray({});
  Deliver(Actuators({0, 0}), 1);
  EXPECT_EQ(Bars(Dump()).size(), 2u);
  Deliver(Actuators({0.5}), 2);
  Scene s = Dump();
  // The figures of the actuator that is gone are removed, not just hidden: the dump would still
  // list a hidden one.
  EXPECT_EQ(Bars(s).size(), 1u);
  EXPECT_EQ(Handles(s).size(), 1u);
  ClickDevice("actarray:0 (arm)", "Subscribe");
  Cycle();
  // Unsubscribing hides the bar but keeps the figure, hence the index 0 here.
  EXPECT_FALSE(Bars(Dump())[0]->shown);
}

// ---- gripper ----

WireMsg Grip(uint8_t state, uint32_t beams) {
  dravex_gripper_data_t d{};
  d.state = state;
  d.beams = beams;
  return dravex_test::Msg(DRAVEX_GRIPPER_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

// A rectangle as (x, y, sx, sy, filled).
using Rect = std::vector<double>;

// A state, a set of beam bits and the rectangles they must produce, each with its colour.
struct GripCase {
  const char* name;
  uint8_t state;
  uint32_t beams;
  std::vector<std::pair<uint32_t, Rect>> rects;  // after the body and its outline
};

void PrintTo(const GripCase& c, std::ostream* os) { *os << c.name; }

class GripperTest : public DriveTest, public ::testing::WithParamInterface<GripCase> {
 protected:
  // With subscribe false the device is left unsubscribed, for tests that use the menu before
  // subscribing.
  void OpenGripper(bool subscribe = true) {
    Open({{DRAVEX_GRIPPER_CODE, 0, "grip"}}, subscribe ? std::vector<std::string>{"gripper:0"}
                                                     : std::vector<std::string>{});
    dravex_gripper_geom_t g{};
    g.pose = {0.3, 0, 0, 0, 0, 0};
    g.outer_size = {0.2, 0.3, 0.1};
    Answer(DRAVEX_GRIPPER_CODE, DRAVEX_GRIPPER_REQ_GET_GEOM, &g);
    if (subscribe) {
      ASSERT_TRUE(CycleUntil([&] { return SubscribedTo(DRAVEX_GRIPPER_CODE); }));
    }
  }
};

// Measures derived from the outer size of 0.2 by 0.3. The body is L/3 long, centred at -L/3, and
// the paddles are PL = 2L/3 long, centred at X0 = L/6, so they meet at x = -0.0333 and together
// fill -0.1 to 0.1. PW, 0.045, is a paddle's thickness, and S is half of it.
const double L = 0.2, W = 0.3, PL = 2 * L / 3, PW = 0.15 * W, X0 = L / 6, S = PW / 2;
// The beams lie 0.3 of a paddle's length to either side of the paddle's middle.
const double XI = X0 - 0.3 * PL, XO = X0 + 0.3 * PL;
const uint32_t F = 0xaaaaaa, O = 0x101010;

// Four squares of side S, an inner pair and an outer pair. Here o is the distance from the centre
// line to a paddle's inner edge, and adding S puts the square in the middle of the paddle: opened,
// 0.105 + 0.0225 = 0.1275. The last number of each square is its filled flag, set when that beam
// is broken.
std::vector<std::pair<uint32_t, Rect>> Beams(uint32_t color, double o, int inner, int outer) {
  return {{color, {XI, o + S, S, S, (double)inner}},
          {color, {XI, -o - S, S, S, (double)inner}},
          {color, {XO, o + S, S, S, (double)outer}},
          {color, {XO, -o - S, S, S, (double)outer}}};
}

template <class V>
V Join(V a, const V& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(GripperTest, BodyPaddlesAndBeams) {
  const GripCase& c = GetParam();
  OpenGripper();
  Deliver(Grip(c.state, c.beams), 1);
  Scene s = Dump();
  const SceneFigure* g = Fig(s, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_NEAR(g->x, 0.3, 1e-9);
  // The body and its outline come first in all states, even an unknown one. Shapes are compared by
  // index, so the drawing order is part of what is tested.
  std::vector<std::pair<uint32_t, Rect>> want =
      Join(std::vector<std::pair<uint32_t, Rect>>{{F, {-L / 3, 0, L / 3, W, 1}},
                                                   {O, {-L / 3, 0, L / 3, W, 0}}},
           c.rects);
  ASSERT_EQ(g->shapes.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const SceneShape& sh = g->shapes[i];
    EXPECT_EQ(sh.kind, "rectangle");
    EXPECT_EQ(sh.color, want[i].first) << i;
    const Rect& r = want[i].second;
    ASSERT_EQ(sh.params.size(), 6u);
    EXPECT_NEAR(sh.params[0], r[0], 1e-4) << i;
    EXPECT_NEAR(sh.params[1], r[1], 1e-4) << i;
    EXPECT_EQ(sh.params[2], 0);
    EXPECT_NEAR(sh.params[3], r[2], 1e-4) << i;
    EXPECT_NEAR(sh.params[4], r[3], 1e-4) << i;
    EXPECT_EQ(sh.params[5], r[4]) << i;
  }
}

// Bit 0 of the beams fills the inner pair and bit 1 the outer pair. Open paddles are centred at
// (0.3 - 0.045) / 2 = 0.1275, closed ones at 0.045 / 2 = 0.0225, touching at the centre line.
// While moving, one block of the full width stands for both and the beams take the fill colour. An
// unknown state draws no paddles, just the beams.
INSTANTIATE_TEST_SUITE_P(
    States, GripperTest,
    ::testing::Values(
        GripCase{"open_inner_beam", 1, 1,
                 Join(std::vector<std::pair<uint32_t, Rect>>{{F, {X0, 0.1275, PL, PW, 1}},
                                                             {F, {X0, -0.1275, PL, PW, 1}},
                                                             {O, {X0, 0.1275, PL, PW, 0}},
                                                             {O, {X0, -0.1275, PL, PW, 0}}},
                      Beams(O, W / 2 - PW, 1, 0))},
        GripCase{"closed", 2, 2,
                 Join(std::vector<std::pair<uint32_t, Rect>>{{F, {X0, 0.0225, PL, PW, 1}},
                                                             {F, {X0, -0.0225, PL, PW, 1}},
                                                             {O, {X0, 0.0225, PL, PW, 0}},
                                                             {O, {X0, -0.0225, PL, PW, 0}}},
                      Beams(O, 0, 0, 1))},
        GripCase{"moving", 3, 0,
                 Join(std::vector<std::pair<uint32_t, Rect>>{{F, {X0, 0, PL, W, 1}}},
                      Beams(F, 0, 0, 0))},
        GripCase{"other_state", 7, 3, Beams(O, 0, 1, 1)}),
    [](const ::testing::TestParamInfo<GripCase>& i) { return std::string(i.param.name); });

TEST_F(GripperTest, OpenWaitsForTheSubscription) {
  OpenGripper(false);
  ClickDevice("gripper:0 (grip)", "Open Gripper");
  for (int i = 0; i < 3; i++) Cycle();
  Barrier();
  // Unlike the motor power item, a click made without a subscription is kept here: nothing is sent
  // yet, and the command follows once the device is subscribed.
  EXPECT_EQ(CmdCount(DRAVEX_GRIPPER_CODE), 0u);
  ClickDevice("gripper:0 (grip)", "Subscribe");
  testing::internal::CaptureStdout();
  Cycle();
  ASSERT_TRUE(WaitCmds(DRAVEX_GRIPPER_CODE, 1));
  for (int i = 0; i < 3; i++) Cycle();
  Barrier();
  // Printed exactly once over all these cycles, so the pending click is used up when the command
  // goes out.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening gripper...\n");
  auto open = Cmds<int>(DRAVEX_GRIPPER_CODE, DRAVEX_GRIPPER_CMD_OPEN);
  EXPECT_EQ(open.size(), 1u);
  // Together with the count of open commands, this rules out any other gripper command.
  EXPECT_EQ(CmdCount(DRAVEX_GRIPPER_CODE), 1u);
  for (const auto& r : server->received())
    if (r.msg.hdr.type == DRAVEX_MSGTYPE_CMD) {
      EXPECT_TRUE(r.msg.body.empty());
    }

  ClickDevice("gripper:0 (grip)", "Close Gripper");
  testing::internal::CaptureStdout();
  Cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "closing gripper...\n");
  // A total of two: the open command from before and this close command.
  ASSERT_TRUE(WaitCmds(DRAVEX_GRIPPER_CODE, 2));
  EXPECT_EQ(Cmds<int>(DRAVEX_GRIPPER_CODE, DRAVEX_GRIPPER_CMD_CLOSE).size(), 1u);
}

TEST_F(GripperTest, FailuresNameTheCall) {
  Open({{DRAVEX_GRIPPER_CODE, 0, "grip"}});
  server->Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                 [](const FakeServer::Received& r) {
                   return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                 });
  Refuse(DRAVEX_GRIPPER_CODE, DRAVEX_GRIPPER_REQ_GET_GEOM);
  ClickDevice("gripper:0 (grip)", "Subscribe");
  testing::internal::CaptureStdout();
  Cycle();
  std::string out = testing::internal::GetCapturedStdout();
  const std::string head = "rorudud : error in utils/rorudud/dv_dev_gripper\n  ";
  // rfind from position 0 matches at the very start only, so the failed subscription has to be
  // reported before the failed geometry request, which is still made after it.
  EXPECT_EQ(out.rfind(head + "subscribe failed : ", 0), 0u) << out;
  EXPECT_NE(out.find(head + "get_geom failed : "), std::string::npos) << out;
  EXPECT_FALSE(Subscribed("gripper:0 (grip)"));
}

}  // namespace
