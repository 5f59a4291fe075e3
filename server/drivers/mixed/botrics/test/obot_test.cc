// The Obot driver: its wheel-speed and odometry arithmetic, and the driver
// in process against an emulated base on a pseudo-terminal (set-up bytes,
// commands, the watchdog, car mode, NACKs, a silent base, bad replies).
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/robot_emulators.h"
#include "dravex_test/wait.h"
#include "obot.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;
using Speeds = std::pair<int32_t, int32_t>;

TEST(ObotArithmetic, WheelSpeeds) {
  struct Case {
    double vx, va, max_speed, max_turn;
    int32_t left, right;
  };
  const Case cases[] = {
      {0.3, 0, 0.5, 0.6981317, 20, 20},
      {0.05, 0, 0.5, 0.6981317, 5, 5},  // 3 units raised to 5
      {-0.05, 0, 0.5, 0.6981317, -5, -5},
      {0.5, 0.6981317, 0.5, 0.6981317, 26, 40},
      {1.0, 0, 0.5, 0.6981317, 33, 33},  // held at the speed limit
      {0, 5, 0.5, 0.6981317, -7, 7},     // and the turn-rate limit
      {6, 0, 10, 3, 331, 331},           // each wheel at most 5 m/s
      {6, 2, 10, 3, 298, 331},           // the other wheel scaled with it
      {0, 0, 0.5, 0.6981317, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t l, r;
    obot_wheel_speeds(c.vx, c.va, c.max_speed, c.max_turn, &l, &r);
    EXPECT_EQ(Speeds(l, r), Speeds(c.left, c.right)) << c.vx << ", " << c.va;
  }
}

TEST(ObotArithmetic, AngleDiff) {
  EXPECT_NEAR(obot_angle_diff(1.0, 0.98), 0.02, 1e-12);
  // Across the wrap the short way round, with its sign: from -3 to 3 is a
  // turn clockwise.
  EXPECT_NEAR(obot_angle_diff(3.0, -3.0), 6.0 - 2 * M_PI, 1e-12);
  EXPECT_NEAR(obot_angle_diff(-3.0, 3.0), 2 * M_PI - 6.0, 1e-12);
  EXPECT_NEAR(obot_angle_diff(-0.5, 0.5), -1.0, 1e-12);
  EXPECT_NEAR(obot_angle_diff(0.5 + 4 * M_PI, 0), 0.5, 1e-9);
}

TEST(ObotArithmetic, Odometry) {
  ObotOdometry o;
  EXPECT_EQ(o.Update(100, 100, 10.0), ObotOdometry::kFirst);
  EXPECT_EQ(o.x, 0);
  // 1000 counts on the right wheel only.
  EXPECT_EQ(o.Update(100, 1100, 10.1), ObotOdometry::kMoved);
  EXPECT_NEAR(o.x, 0.0146179, 1e-7);
  EXPECT_NEAR(o.yaw, 0.0922264, 1e-7);

  // At 0.15 s between readings at most 25654 counts pass.
  o.Reset();
  o.Update(0, 1, 0.0);
  EXPECT_EQ(o.Update(25655, 1, 0.15), ObotOdometry::kTooBig);
  EXPECT_EQ(o.x, 0);
  // Measured from the last accepted reading, over the next interval.
  EXPECT_EQ(o.Update(25654, 1, 0.30), ObotOdometry::kMoved);
  EXPECT_NEAR(o.x, 25654 * OBOT_METERS_PER_TICK / 2, 1e-9);

  // Only a reading with both counts 0 is dropped: one wheel at 0 is a
  // reading like any other.
  o.Reset();
  o.Update(500, 500, 0.0);
  EXPECT_EQ(o.Update(0, 0, 0.1), ObotOdometry::kZeros);
  EXPECT_EQ(o.Update(0, 500, 0.2), ObotOdometry::kMoved);
  EXPECT_GT(o.yaw, 0);  // the left wheel went back
}

struct ObotDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  dravex_test::ObotEmulator base{dev};
  dravex_devaddr_t pos = h.Addr(DRAVEX_POSITION2D_CODE);
  dravex_devaddr_t power = h.Addr(DRAVEX_POWER_CODE);

  void SetUp() override { obot_Register(driverTable); }
  bool Configure(const std::string& keys = "") {
    return h.Configure("driver {\n  name = obot\n  provides = [position2d:0 power:0]\n"
                       "  port = \"" + dev.SlavePath() + "\"\n" + keys + "}\n");
  }
  void Velocity(TestClient& c, double vx, double va) {
    dravex_position2d_cmd_vel_t cmd{};
    cmd.velocity.x = vx;
    cmd.velocity.yaw = va;
    c.Command(pos, DRAVEX_POSITION2D_CMD_VEL, &cmd, sizeof cmd);
  }
  void Car(TestClient& c, double v, double angle) {
    dravex_position2d_cmd_car_t cmd{v, angle};
    c.Command(pos, DRAVEX_POSITION2D_CMD_CAR, &cmd, sizeof cmd);
  }
  void SetYaw(TestClient& c, double yaw) {
    dravex_position2d_set_odom_req_t req{};
    req.pose.yaw = yaw;
    MessagePtr m = c.Request(pos, DRAVEX_POSITION2D_REQ_SET_ODOM, &req, sizeof req);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  }
  int SpeedsSent(Speeds s) {
    auto all = base.Speeds();
    return (int)std::count(all.begin(), all.end(), s);
  }
  // True once the base was sent these speeds (n times in all).
  bool WaitSpeeds(Speeds s, int n = 1) {
    return dravex_test::WaitFor([&] { return SpeedsSent(s) >= n; });
  }
  dravex_position2d_data_t NextPosition(TestClient& c) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos);
    EXPECT_TRUE(m);
    return m ? *static_cast<dravex_position2d_data_t*>(m->GetPayload())
             : dravex_position2d_data_t{};
  }
};

TEST_F(ObotDriver, SetUpThenSpeedFrames) {
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(dev.WaitWritten(15));
  Bytes w = dev.Written();
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 15),
            (Bytes{0xFD, 0xFC, 0xFB, 'o', 0x61, 5, 0, 0, 0, 5, 0, 0, 0, 0x61, 0x76}));

  Velocity(c, 0.3, 0);
  ASSERT_TRUE(base.WaitCommand({0x76, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x76}));
  Velocity(c, 0.5, 0.6981317);
  ASSERT_TRUE(base.WaitCommand({0x76, 0x1A, 0, 0, 0, 0x28, 0, 0, 0, 0x44}));

  // Two motion commands in one cycle: the first is obeyed, the second
  // dropped.
  Velocity(c, 0.05, 0);
  Car(c, 0.4, 0);
  ASSERT_TRUE(WaitSpeeds({5, 5}, 3));  // obeyed, then replayed
  EXPECT_EQ(SpeedsSent({27, 27}), 0) << "the car-like command of the same cycle was obeyed";
  // Commands without their body are not obeyed.
  c.Command(pos, DRAVEX_POSITION2D_CMD_VEL);
  ASSERT_TRUE(diag.WaitFor("velocity command of 0 bytes ignored"));
  c.Command(pos, DRAVEX_POSITION2D_CMD_CAR);
  ASSERT_TRUE(diag.WaitFor("car-like command of 0 bytes ignored"));
  EXPECT_EQ(base.Speeds().back(), Speeds(5, 5));
}

TEST_F(ObotDriver, SwappedMotorsSendTheRightSpeedFirst) {
  ASSERT_TRUE(Configure("  motors_swapped = 1\n"));
  base.SetOdometry(0, 0, 10, 30);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  Velocity(c, 0.5, 0.6981317);
  ASSERT_TRUE(WaitSpeeds({40, 26}));
  // The reported speeds are exchanged as well: the left motor's speed
  // comes as the right one's, so the turn rate keeps its sign.
  dravex_position2d_data_t d = NextPosition(c);
  EXPECT_NEAR(d.velocity.yaw, (10 - 30) * OBOT_SPEED_UNIT / OBOT_AXLE_LENGTH, 1e-9);
  EXPECT_NEAR(d.velocity.x, 20 * OBOT_SPEED_UNIT, 1e-9);
}

TEST_F(ObotDriver, OdometryBatteryAndBadReplies) {
  base.SetBattery(240);
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_EQ(c.Subscribe(power), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POWER_DATA_STATE, power);
  ASSERT_TRUE(m);
  auto* pw = static_cast<dravex_power_data_t*>(m->GetPayload());
  EXPECT_EQ(pw->valid, 9u);
  EXPECT_FLOAT_EQ(pw->volts, 24.0f);
  EXPECT_FLOAT_EQ(pw->percent, 50.0f);

  // 1000 counts on the right wheel; the left one stays at 0.
  base.SetOdometry(0, 1000);
  ASSERT_TRUE(dravex_test::WaitFor([&] { return NextPosition(c).position.x > 0; }));
  dravex_position2d_data_t d = NextPosition(c);
  EXPECT_NEAR(d.position.x, 0.0146179, 1e-7);
  EXPECT_NEAR(d.position.yaw, 0.0922264, 1e-7);

  // A reply with a bad checksum, a board error, a stray byte for an
  // acknowledgement and a jump no wheel can make are dropped with their
  // messages; the pose stays.
  base.CorruptNextOdometry();
  ASSERT_TRUE(diag.WaitFor("error   : checksum failed on odometry packet"));
  base.SetOdometry(0, 1000, 0, 0, 1);
  ASSERT_TRUE(diag.WaitFor("error   : Cerebellum error with encoder board"));
  base.AnswerNext('o', 0x42);
  ASSERT_TRUE(diag.WaitFor("warning : got unknown value for acknowledgement: 66"));
  ASSERT_TRUE(diag.WaitFor("error   : failed to get odometry"));
  base.SetOdometry(0, 100000000);
  ASSERT_TRUE(diag.WaitFor("warning : Invalid odometry change (too big); ignoring"));
  c.Drain();
  d = NextPosition(c);
  EXPECT_NEAR(d.position.x, 0.0146179, 1e-7);
}

TEST_F(ObotDriver, RequestsAndMotorPower) {
  ASSERT_TRUE(Configure("  size = [0.5 0.4]\n  offset = [0.1 0.2 90]\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  MessagePtr m = c.Request(pos, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  auto* g = static_cast<dravex_position2d_geom_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(g->pose.x, 0.1);
  EXPECT_DOUBLE_EQ(g->pose.y, 0.2);
  EXPECT_NEAR(g->pose.yaw, M_PI / 2, 1e-12);
  EXPECT_DOUBLE_EQ(g->size.width, 0.4);
  EXPECT_DOUBLE_EQ(g->size.length, 0.5);
  EXPECT_EQ(g->size.height, 0);

  for (uint8_t state : {1, 0}) {
    dravex_position2d_power_config_t p{state};
    m = c.Request(pos, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &p, sizeof p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    EXPECT_EQ(base.CountCommand({(uint8_t)(state ? 'e' : 'd')}), 1);
  }
  m = c.Request(pos, DRAVEX_POSITION2D_REQ_MOTOR_POWER);  // no body
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("warning : Arg to motor state change request wrong size; ignoring"), 1);

  SetYaw(c, 0.7);
  c.Drain();
  EXPECT_NEAR(NextPosition(c).position.yaw, 0.7, 1e-12);
  m = c.Request(pos, DRAVEX_POSITION2D_REQ_RESET_ODOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  c.Drain();
  EXPECT_EQ(NextPosition(c).position.yaw, 0);
}

TEST_F(ObotDriver, CarModeSteersToTheHeading) {
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  SetYaw(c, 0.98);
  Car(c, 0.3, 1.0);  // 0.02 rad off: inside the dead zone
  ASSERT_TRUE(WaitSpeeds({20, 20}));
  // The replay corrects the heading every cycle: at 0.5 rad it turns at
  // 0.5 rad/s.
  SetYaw(c, 0.5);
  ASSERT_TRUE(WaitSpeeds({15, 25}));
}

TEST_F(ObotDriver, WatchdogStopsTheBaseWhenCommandsStop) {
  for (bool car : {false, true}) {
    SCOPED_TRACE(car ? "car mode" : "velocity mode");
    dravex_test::DriverHarness hh;
    obot_Register(driverTable);
    base.ClearCommands();
    diag.Clear();
    ASSERT_TRUE(hh.Configure("driver {\n  name = obot\n  provides = [position2d:0]\n"
                             "  port = \"" + dev.SlavePath() + "\"\n  watchdog_timeout = 0.5\n}\n"));
    TestClient c(hh);
    ASSERT_EQ(c.Subscribe(pos), 0);
    if (car)
      Car(c, 0.3, 0);
    else
      Velocity(c, 0.3, 0);
    ASSERT_TRUE(WaitSpeeds({20, 20}));
    ASSERT_TRUE(diag.WaitFor("warning : Watchdog timer stopping robot"));
    ASSERT_TRUE(WaitSpeeds({0, 0}, 3));  // every cycle
    EXPECT_EQ(diag.Count("Watchdog timer stopping robot"), 1);
    // The same command again moves the base again.
    int before = SpeedsSent({20, 20});
    if (car)
      Car(c, 0.3, 0);
    else
      Velocity(c, 0.3, 0);
    ASSERT_TRUE(WaitSpeeds({20, 20}, before + 1));
    c.Unsubscribe(pos);
  }
}

TEST_F(ObotDriver, NackReinitialisesTheLine) {
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(base.WaitCommand({0xFD, 0xFC, 0xFB}));
  base.NackNext('v');
  Velocity(c, 0.3, 0);
  ASSERT_TRUE(diag.WaitFor("warning : got NACK; reinitializing connection"));
  ASSERT_TRUE(base.WaitCommand({0xFD, 0xFC, 0xFB}, 2));
  // Right after the refused frame comes the initialisation, not the frame
  // again.
  auto cmds = base.Commands();
  auto at = std::find(cmds.begin(), cmds.end(), Bytes{0x76, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x76});
  ASSERT_NE(at, cmds.end());
  ASSERT_NE(at + 1, cmds.end());
  EXPECT_EQ(*(at + 1), (Bytes{0xFD, 0xFC, 0xFB}));

  // A base that refuses everything: the re-initialisation gives up.
  base.NackNext('v', -1);
  base.NackNext(0xFD, -1);
  Velocity(c, 0.5, 0);
  EXPECT_TRUE(diag.WaitFor("error   : failed to reinitialize"));
}

TEST_F(ObotDriver, ASilentBaseIsReportedAndUnsubscribingIsPrompt) {
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos));
  base.SetSilent(true);
  ASSERT_TRUE(diag.WaitFor("error   : failed to get acknowledgement"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  h.GetDriver(pos)->Terminate();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

TEST_F(ObotDriver, AMissingPortFailsTheSetup) {
  ASSERT_TRUE(h.Configure("driver {\n  name = obot\n  provides = [position2d:0]\n"
                          "  port = \"/dev/no-such-obot\"\n}\n"));
  TestClient c(h);
  EXPECT_EQ(c.Subscribe(pos), 0);
  EXPECT_TRUE(diag.WaitFor("error   : failed to initialize robot"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
