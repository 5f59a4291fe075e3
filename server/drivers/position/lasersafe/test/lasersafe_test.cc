// "lasersafe" against a scripted base and a scripted laser, on a manual
// clock: the zone, the scans that block, the command gate, the history, the
// base's geometry and requests the base holds.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/base_commands.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "lasersafe.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

const double kDeg = M_PI / 180;

// The guard's world: diagnostics, harness, clock, a client, the base and
// the laser. One at a time.
class Rig {
 public:
  Rig() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    lasersafe_Register(driverTable);
  }

  // The guard over position2d:0 and the laser, serving position2d:1.
  bool Make(const std::string& keys, const std::string& laser_entry = "laser:0") {
    if (!h.Configure("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                     "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
                     "driver {\n  name = lasersafe\n  provides = [position2d:1]\n"
                     "  requires = [position2d:0 " +
                     laser_entry + "]\n" + keys + "}\n"))
      return false;
    base = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    laser = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
    guard = h.GetDriverAs<LaserSafe>(kGuard);
    return base && laser && guard;
  }
  bool Start() { return c.Subscribe(kGuard) == 0; }

  void Settle() {
    for (int i = 0; i < 3; i++) h.Update();
  }
  // A scan of ten beams 0.01 rad apart reading 8 m, except beam `beam`,
  // which reads range at bearing angle; stamped dt after the last one.
  void Scan(int beam, float range, double angle = 0, double dt = 0.1, uint32_t count = 10) {
    std::vector<float> ranges(count, 8.0f);
    if (beam >= 0) ranges[(size_t)beam] = range;
    dravex_laser_data_t s{};
    s.resolution = 0.01f;
    s.min_angle = (float)(angle - beam * 0.01);
    s.max_angle = s.min_angle + (count - 1) * s.resolution;
    s.max_range = 8.0f;
    s.ranges_count = count;
    s.ranges = ranges.data();
    clock.Advance(dt);
    laser->PublishData(DRAVEX_LASER_DATA_SCAN, &s);
    Settle();
  }
  int Stops() { return dravex_test::Stops(*base); }
  // The client commands the base got (state 1), by forward velocity.
  std::vector<double> Passed() {
    std::vector<double> out;
    for (const dravex_position2d_cmd_vel_t& v : dravex_test::VelocityCommands(*base))
      if (v.state == 1) out.push_back(v.velocity.x);
    return out;
  }
  void Velocity(double vx) {
    dravex_position2d_cmd_vel_t v{};
    v.velocity.x = vx;
    v.state = 1;
    c.Command(kGuard, DRAVEX_POSITION2D_CMD_VEL, &v, sizeof v);
    Settle();
  }
  void BasePose(double x, double y, double yaw) {
    dravex_position2d_data_t d{};
    d.position = {x, y, yaw};
    clock.Advance(0.01);
    base->PublishData(DRAVEX_POSITION2D_DATA_STATE, &d);
    Settle();
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_test::ManualClock clock{100.0};
  dravex_test::ScopedGlobalClock installed{&clock};
  const dravex_devaddr_t kGuard = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  TestClient c{h};
  ScriptedDevice* base = nullptr;
  ScriptedDevice* laser = nullptr;
  LaserSafe* guard = nullptr;
};

class LaserSafeTest : public testing::Test, protected Rig {};

// One scan against the zone: does it stop the base?
TEST(LaserSafe, TheZone) {
  struct Case {
    const char* keys;
    int beam;
    float range;
    double angle;
    bool blocks;
  } cases[] = {
      {"boxmode = 0", 0, 0.3f, 0, true},
      {"boxmode = 0", 0, 0.5f, 0, false},
      {"boxmode = 0", 3, 0.3f, 0, false},  // beam 3 is not tested with step 5
      {"boxmode = 0\n  step = 0", 3, 0.3f, 0, true},
      {"boxmode = 0\n  step = -4", 3, 0.3f, 0, true},
      {"boxmode = 0", 5, 0.3f, 0, true},
      {"boxmode = 0", 0, 0.0f, 0, true},  // a zero range is an obstacle
      {"boxwidth = 1.0", 0, 0.3f, 60 * kDeg, true},  // x 0.15, y 0.26
      {"boxwidth = 1.0", 0, 2.0f, 80 * kDeg, false},  // x 0.35, y 1.97
      {"boxwidth = 1.0", 0, 0.0f, 0, true},
      {"boxwidth = 1.0", 0, 0.45f, 180 * kDeg, true},  // behind, within the width
      {"boxwidth = 1.0\n  safedistance = 0.2", 0, 0.3f, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.keys) + " beam " + std::to_string(k.beam) + " range " +
                 std::to_string(k.range) + " angle " + std::to_string(k.angle));
    Rig t;
    ASSERT_TRUE(t.Make(std::string("  ") + k.keys + "\n"));
    ASSERT_TRUE(t.Start());
    t.Scan(k.beam, k.range, k.angle);
    EXPECT_EQ(t.guard->Blocked(), k.blocks);
    EXPECT_EQ(t.Stops(), k.blocks ? 1 : 0);
  }
}

TEST(LaserSafe, BlockedCommandsThatDriveTowardTheObstacleAreDropped) {
  for (int forward : {1, 0}) {
    SCOPED_TRACE("forward " + std::to_string(forward));
    Rig t;
    ASSERT_TRUE(t.Make("  boxmode = 0\n  forward = " + std::to_string(forward) + "\n"));
    ASSERT_TRUE(t.Start());
    // Before the first scan proves the zone clear the base counts as blocked.
    t.Velocity(forward ? 0.5 : -0.2);
    t.Scan(0, 0.3f);
    t.Scan(0, 0.3f);
    EXPECT_EQ(t.Stops(), 2);  // one at every blocking scan
    t.Velocity(0.5);
    t.Velocity(0);
    t.Velocity(-0.2);
    if (forward)
      EXPECT_EQ(t.Passed(), (std::vector<double>{0, -0.2}));
    else
      EXPECT_EQ(t.Passed(), (std::vector<double>{0.5}));
    t.Scan(-1, 0);
    EXPECT_FALSE(t.guard->Blocked());
    t.base->ClearCommands();
    t.Velocity(0.5);
    t.Velocity(-0.2);
    EXPECT_EQ(t.Passed(), (std::vector<double>{0.5, -0.2}));
  }
}

TEST_F(LaserSafeTest, ScansNotNewerThanAMillisecondAreIgnored) {
  ASSERT_TRUE(Make("  boxmode = 0\n"));
  ASSERT_TRUE(Start());
  Scan(0, 0.3f);
  Scan(0, 0.3f, 0, 0);       // the same stamp
  Scan(0, 0.3f, 0, 0.0005);  // half a millisecond later
  EXPECT_EQ(Stops(), 1);
  Scan(-1, 0, 0, 0.0003);  // a clear scan, still too early
  EXPECT_TRUE(guard->Blocked());
  Scan(-1, 0, 0, 0.002);
  EXPECT_FALSE(guard->Blocked());
}

TEST_F(LaserSafeTest, HistoryAveragesTheLastScans) {
  ASSERT_TRUE(Make("  boxmode = 0\n  history = 3\n"));
  ASSERT_TRUE(Start());
  // Two fresh slots of zeros: 0.9 m tests as 0.3 m.
  Scan(0, 0.9f);
  EXPECT_TRUE(guard->Blocked());
  Scan(0, 0.9f);  // (0.9 + 0.9 + 0) / 3
  EXPECT_FALSE(guard->Blocked());
  Scan(0, 0.3f);  // (0.9 + 0.9 + 0.3) / 3 = 0.7
  EXPECT_FALSE(guard->Blocked());
  // Another beam count: the slots start again from zeros.
  Scan(0, 0.9f, 0, 0.1, 20);
  EXPECT_TRUE(guard->Blocked());
}

TEST_F(LaserSafeTest, NoHistoryForANegativeLength) {
  ASSERT_TRUE(Make("  boxmode = 0\n  history = -2\n"));
  ASSERT_TRUE(Start());
  Scan(0, 0.9f);
  EXPECT_FALSE(guard->Blocked());
  EXPECT_EQ(diag.Count("history buffer"), 0);
}

TEST_F(LaserSafeTest, TheBoxWidthComesFromTheBaseGeometry) {
  ASSERT_TRUE(Make(""));
  dravex_position2d_geom_t geom{};
  geom.size = {1.0, 0.5, 0.3};
  base->Hold(DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  // Until the width is known the zone is the safe distance all round.
  Scan(0, 0.3f, 60 * kDeg);
  EXPECT_TRUE(guard->Blocked());
  // A client's geometry request waits for the driver's own, and gets its
  // own answer.
  c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_GET_GEOM);
  Settle();
  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK, &geom));
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  EXPECT_DOUBLE_EQ(guard->BoxHalfWidth(), 0.275);
  dravex_position2d_geom_t other{};
  other.size = {2.0, 1.0, 0.5};
  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK, &other));
  MessagePtr m;
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(static_cast<dravex_position2d_geom_t*>(m->GetPayload())->size.length, 1.0);
  EXPECT_EQ(m->GetHeader()->addr.index, 1);
  EXPECT_DOUBLE_EQ(guard->BoxHalfWidth(), 0.275);
  // Box 0.275 wide each side: 0.3 m at 60 degrees (y 0.26) blocks, at 70
  // degrees (x 0.10, y 0.28) it does not.
  Scan(0, 0.3f, 70 * kDeg);
  EXPECT_FALSE(guard->Blocked());
}

TEST_F(LaserSafeTest, WithoutGeometryTheZoneIsTheSafeDistance) {
  ASSERT_TRUE(Make("  boxwidth = -1\n"));
  ASSERT_TRUE(Start());  // the scripted base refuses the geometry
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("got no geometry") == 1; }));
  EXPECT_LT(guard->BoxHalfWidth(), 0);
  Scan(-1, 0);
  EXPECT_FALSE(guard->Blocked());
  Scan(0, 0.3f);
  EXPECT_TRUE(guard->Blocked());
  EXPECT_EQ(Stops(), 1);
  EXPECT_EQ(diag.Count("got no geometry"), 1);
}

TEST_F(LaserSafeTest, BlockedPositionTargetsAreJudgedFromTheBasePose) {
  ASSERT_TRUE(Make("  boxmode = 0\n"));
  ASSERT_TRUE(Start());
  auto target = [&](double x, double y) {
    dravex_position2d_cmd_pos_t p{};
    p.position = {x, y, 0};
    p.state = 1;
    c.Command(kGuard, DRAVEX_POSITION2D_CMD_POS, &p, sizeof p);
    Settle();
  };
  Scan(0, 0.3f);
  target(-6, 0);  // no pose yet: the way is unknown
  EXPECT_EQ(base->Commands(DRAVEX_POSITION2D_CMD_POS).size(), 0u);
  BasePose(-5, 0, 0);
  target(-4, 0);  // one metre ahead
  EXPECT_EQ(base->Commands(DRAVEX_POSITION2D_CMD_POS).size(), 0u);
  target(-6, 0);  // one metre behind
  ASSERT_EQ(base->Commands(DRAVEX_POSITION2D_CMD_POS).size(), 1u);
  EXPECT_EQ(static_cast<dravex_position2d_cmd_pos_t*>(
                base->Commands(DRAVEX_POSITION2D_CMD_POS)[0]->GetPayload())
                ->position.x,
            -6);
  // Facing back along x, (-4, 0) lies behind the base.
  BasePose(-5, 0, M_PI);
  target(-4, 0);
  EXPECT_EQ(base->Commands(DRAVEX_POSITION2D_CMD_POS).size(), 2u);
}

TEST_F(LaserSafeTest, DataAndAnswersPassThroughReaddressed) {
  ASSERT_TRUE(Make("  boxmode = 0\n"));
  base->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_TRUE(Start());
  BasePose(1, 2, 3);
  MessagePtr d = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, kGuard, 1.0);
  ASSERT_TRUE(d);
  EXPECT_EQ(static_cast<dravex_position2d_data_t*>(d->GetPayload())->position.y, 2);
  EXPECT_DOUBLE_EQ(d->GetHeader()->timestamp, clock.Now());
  dravex_position2d_power_config_t on{1};
  c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, sizeof on);
  MessagePtr m;
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, kGuard, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER).size(), 1u);
}

TEST_F(LaserSafeTest, ABaseHoldingARequestDoesNotFreezeTheGuard) {
  ASSERT_TRUE(Make("  boxmode = 0\n"));
  base->Hold(DRAVEX_POSITION2D_REQ_SET_ODOM);
  ASSERT_TRUE(Start());
  dravex_position2d_set_odom_req_t odom{};
  c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_SET_ODOM, &odom, sizeof odom);
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  Scan(0, 0.3f);
  Scan(0, 0.3f);
  EXPECT_EQ(Stops(), 2);
  Velocity(-0.2);
  EXPECT_EQ(Passed(), (std::vector<double>{-0.2}));
  MessagePtr m;
  ASSERT_TRUE(RunUntil(
      h,
      [&] {
        m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_SET_ODOM, kGuard, 0.01);
        return m != nullptr;
      },
      10.0));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(LaserSafeTest, ACommandShortOfItsRecordIsDropped) {
  ASSERT_TRUE(Make("  boxmode = 0\n"));
  ASSERT_TRUE(Start());
  Scan(-1, 0);
  c.Command(kGuard, DRAVEX_POSITION2D_CMD_VEL);
  c.Command(kGuard, DRAVEX_POSITION2D_CMD_POS);
  Settle();
  EXPECT_TRUE(base->Commands().empty());
  EXPECT_EQ(diag.Count("without its record; dropped"), 2);
  Velocity(0.5);
  EXPECT_EQ(Passed(), (std::vector<double>{0.5}));
}

TEST_F(LaserSafeTest, AFailedLaserSubscriptionUndoesTheBase) {
  // A laser of another server, which this one cannot reach.
  ASSERT_TRUE(Make("", "localhost:7000:laser:0"));
  EXPECT_NE(c.Subscribe(kGuard), 0);
  EXPECT_EQ(diag.Count("error   : Laser safe failed to connect to undelying laser device 6:0\n"),
            1);
  EXPECT_EQ(base->Subscriptions(), 0);
}

TEST(LaserSafeConfig, RequirementsOfItsOwn) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  lasersafe_Register(driverTable);
  h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
  std::string laser = "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n";
  // No base or no laser required: no driver, without a text.
  EXPECT_FALSE(h.Configure(laser +
                           "driver { name = lasersafe\n  provides = [position2d:1]\n"
                           "  requires = [laser:0]\n}\n"));
  EXPECT_EQ(h.GetDriver(h.Addr(DRAVEX_POSITION2D_CODE, 1)), nullptr);
  // Its own device as the base: refused when the configuration is read.
  EXPECT_FALSE(h.Configure(laser +
                           "driver { name = lasersafe\n  provides = [position2d:2]\n"
                           "  requires = [position2d:2 laser:0]\n}\n"));
  EXPECT_EQ(diag.Count("the requirements form a cycle"), 1);
}

}  // namespace
