// "mbicp" between a scripted base and a scripted laser that publishes scans
// ray-cast in a room with their odometry pose: the corrected pose, when a
// match runs and what it prints, what passes through to the base, and the
// conversion of scans of other lengths than the matcher's.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex_test/base_commands.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "mbicp_driver.h"
#include "room_scan.h"
#include "scanconvert.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// What the process writes on standard output and standard error while it
// lives (the driver prints there, from its worker).
class Printed {
 public:
  Printed() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Printed() { Finish(); }
  void Finish() {
    if (done_) return;
    done_ = true;
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    // Passed on, so that failures reported meanwhile are seen.
    fputs(out_.c_str(), stdout);
    fputs(err_.c_str(), stderr);
  }
  const std::string& Out() {
    Finish();
    return out_;
  }
  const std::string& Err() {
    Finish();
    return err_;
  }

 private:
  bool done_ = false;
  std::string out_, err_;
};

const double kLaserX = 0.16;  // the default mounting of the laser

// A room scan of n readings over 180 degrees from the robot pose, the laser
// at its default mounting; every reading at limit when empty.
struct Scan {
  std::vector<float> ranges;
  dravex_laser_data_scanpose_t sp{};

  Scan(const dravex_pose2d_t& robot, const dravex_pose2d_t& odom, int n = 361,
       bool empty = false) {
    double lx = robot.x + kLaserX * cos(robot.yaw), ly = robot.y + kLaserX * sin(robot.yaw);
    mbicp_test::Polygon room = empty ? mbicp_test::Polygon{} : mbicp_test::Room();
    ranges.resize(n);
    for (int i = 0; i < n; i++)
      ranges[i] = (float)mbicp_test::RoomRange(lx, ly, robot.yaw - M_PI / 2 + i * (M_PI / (n - 1)),
                                               room);
    sp.scan.min_angle = (float)(-M_PI / 2);
    sp.scan.max_angle = (float)(M_PI / 2);
    sp.scan.resolution = (float)(M_PI / (n - 1));
    sp.scan.max_range = 8;
    sp.scan.ranges_count = n;
    sp.scan.ranges = ranges.data();
    sp.pose = odom;
  }
};

class MbicpTest : public testing::Test {
 protected:
  MbicpTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    mbicp_Register(driverTable);
  }

  // The base on position2d:0, the laser on laser:0, the corrected device on
  // position2d:1 (and a second one on position2d:2 when keys2 is given).
  bool Start(const std::string& keys = "", const char* keys2 = nullptr) {
    std::string cfg =
        "driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
        "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
        "driver {\n  name = mbicp\n  provides = [position2d:1]\n"
        "  requires = [position2d:0 laser:0]\n" + keys + "}\n";
    if (keys2)
      cfg += std::string("driver {\n  name = mbicp\n  provides = [position2d:2]\n"
                         "  requires = [position2d:0 laser:0]\n") + keys2 + "}\n";
    if (!h.Configure(cfg)) return false;
    base = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    laser = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
    if (!base || !laser || c.Subscribe(kOwn) != 0) return false;
    if (keys2 && c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 2)) != 0) return false;
    int n = keys2 ? 2 : 1;
    // The worker subscribes on its own time.
    return dravex_test::WaitFor(
        [&] { return base->Subscriptions() == n && laser->Subscriptions() == n; });
  }

  // A scan, taken by the driver before this returns: the driver's queue
  // keeps only the newest scan, so a second one sent at once could replace
  // it. The base's geometry, republished after the scan, tells.
  void Send(Scan s, uint8_t subtype = DRAVEX_LASER_DATA_SCANPOSE) {
    if (subtype == DRAVEX_LASER_DATA_SCANPOSE)
      laser->PublishData(subtype, &s.sp);
    else
      laser->PublishData(subtype, &s.sp.scan);
    dravex_position2d_geom_t g{};
    base->PublishData(DRAVEX_POSITION2D_DATA_GEOM, &g);
    EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_GEOM, kOwn));
  }
  // The pose the driver publishes for odometry pose p of the base.
  dravex_pose2d_t Odom(const dravex_pose2d_t& p, dravex_devaddr_t from) {
    dravex_position2d_data_t d{};
    d.position = p;
    d.velocity = {0.25, 0, 0};
    base->PublishData(DRAVEX_POSITION2D_DATA_STATE, &d);
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, from);
    if (!m) {
      ADD_FAILURE() << "no odometry";
      return {NAN, NAN, NAN};
    }
    auto* out = static_cast<dravex_position2d_data_t*>(m->GetPayload());
    EXPECT_EQ(out->velocity.x, 0.25);
    return out->position;
  }
  dravex_pose2d_t Odom(const dravex_pose2d_t& p) { return Odom(p, kOwn); }

  Printed printed;
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t kOwn = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  TestClient c{h};
  ScriptedDevice* base = nullptr;
  ScriptedDevice* laser = nullptr;
};

void ExpectNear(const dravex_pose2d_t& a, const dravex_pose2d_t& b, double lin, double ang) {
  EXPECT_NEAR(a.x, b.x, lin);
  EXPECT_NEAR(a.y, b.y, lin);
  EXPECT_NEAR(a.yaw, b.yaw, ang);
}

TEST_F(MbicpTest, OdometryPassesRawUntilTheFirstScanAnchorsIt) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Odom({1, 2, 0.3}).x, 1);
  // A scan without pose changes nothing.
  Send(Scan({0, 0, 0}, {1, 2, 0.3}), DRAVEX_LASER_DATA_SCAN);
  dravex_pose2d_t raw = Odom({1.5, 2, 0.3});
  EXPECT_EQ(raw.x, 1.5);
  EXPECT_EQ(raw.y, 2);
  Send(Scan({0, 0, 0}, {1, 2, 0.3}));
  ExpectNear(Odom({1.5, 2, 0.3}), {1.5, 2, 0.3}, 1e-5, 1e-6);
  EXPECT_NE(printed.Out().find("Setup Scanmatching\n"), std::string::npos);
}

TEST_F(MbicpTest, ScansWithoutMotionAreNotMatched) {
  ASSERT_TRUE(Start());
  Send(Scan({0, 0, 0}, {1, 0, 0}));
  // Another room altogether: a match would move the pose.
  Send(Scan({0.3, 0.2, 0.1}, {1, 0, 0}));
  ExpectNear(Odom({1, 0, 0}), {1, 0, 0}, 1e-6, 1e-6);
  EXPECT_EQ(printed.Err(), "");
}

TEST_F(MbicpTest, TheMatchCorrectsShortOdometry) {
  ASSERT_TRUE(Start());
  const dravex_pose2d_t truth = {0.1, 0, 0.05};
  Send(Scan({0, 0, 0}, {0, 0, 0}));
  // The odometry reports 3 cm less than the robot went.
  const dravex_pose2d_t odom = {0.07, 0, 0.05};
  Send(Scan(truth, odom));
  ExpectNear(Odom(odom), truth, 0.01, 0.005);
  for (auto& l : diag.Lines()) fprintf(stderr, "DIAG %s", l.c_str());
  // Carried forward by the odometry from there.
  dravex_pose2d_t on = Odom({0.17, 0, 0.05});
  EXPECT_NEAR(on.x, truth.x + 0.1, 0.01);
  EXPECT_EQ(printed.Err(), "");
}

TEST_F(MbicpTest, AFailedMatchMovesThePoseByTheOdometry) {
  ASSERT_TRUE(Start());
  // Every reading at the range limit: nothing to associate.
  Send(Scan({0, 0, 0}, {1, 1, 0.5}, 361, true));
  const dravex_pose2d_t odom = {1.2, 0.9, 0.6};
  Send(Scan({0, 0, 0}, odom, 361, true));
  ExpectNear(Odom(odom), odom, 1e-5, 1e-6);
  EXPECT_EQ(printed.Err(), "Failure in the association step\n");
}

TEST_F(MbicpTest, ScansOfOtherLengthsAreMatched) {
  ASSERT_TRUE(Start());
  Send(Scan({0, 0, 0}, {0, 0, 0}, 181));
  Send(Scan({0.1, 0, 0.05}, {0.1, 0, 0.05}, 721));
  Send(Scan({0.2, 0, 0.05}, {0.2, 0, 0.05}, 1500));
  ExpectNear(Odom({0.2, 0, 0.05}), {0.2, 0, 0.05}, 0.01, 0.005);
}

TEST_F(MbicpTest, TwoDriversMatchEachWithItsOwnParameters) {
  // The first stops after no iteration at all; the second, set up after it,
  // must not lend it its limit.
  ASSERT_TRUE(Start("  MaxIter = 0\n", ""));
  Send(Scan({0, 0, 0}, {0, 0, 0}));
  Send(Scan({0.1, 0, 0.05}, {0.07, 0, 0.05}));
  Odom({0.07, 0, 0.05});
  Odom({0.07, 0, 0.05}, h.Addr(DRAVEX_POSITION2D_CODE, 2));
  EXPECT_EQ(printed.Err(), "2 : Everything OK but reached the Maximum number of iterations\n");
}

TEST_F(MbicpTest, GeometryDataAndCommandsPassThrough) {
  ASSERT_TRUE(Start());
  dravex_position2d_geom_t g{};
  g.pose = {0.1, 0, 0, 0, 0, 0};
  g.size = {0.5, 0.4, 0.3};
  base->PublishData(DRAVEX_POSITION2D_DATA_GEOM, &g);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_GEOM, kOwn);
  ASSERT_TRUE(m);
  EXPECT_EQ(memcmp(m->GetPayload(), &g, sizeof g), 0);

  dravex_position2d_cmd_vel_t v{};
  v.velocity.x = 0.3;
  v.state = 1;
  c.Command(kOwn, DRAVEX_POSITION2D_CMD_VEL, &v, sizeof v);
  dravex_position2d_cmd_pos_t p{};
  p.position.x = 2;
  c.Command(kOwn, DRAVEX_POSITION2D_CMD_POS, &p, sizeof p);
  ASSERT_TRUE(RunUntil(h, [&] { return base->Commands().size() == 2; }));
  EXPECT_EQ(dravex_test::VelocityCommands(*base)[0].velocity.x, 0.3);
  EXPECT_EQ(static_cast<dravex_position2d_cmd_pos_t*>(
                base->Commands(DRAVEX_POSITION2D_CMD_POS)[0]->GetPayload())
                ->position.x,
            2);
}

TEST_F(MbicpTest, RequestsAreAnsweredByTheBase) {
  ASSERT_TRUE(Start());
  base->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  dravex_position2d_power_config_t on{1};
  c.SendRequest(kOwn, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, sizeof on);
  c.SendRequest(kOwn, DRAVEX_POSITION2D_REQ_GET_GEOM);
  for (uint8_t subtype : {DRAVEX_POSITION2D_REQ_MOTOR_POWER, DRAVEX_POSITION2D_REQ_GET_GEOM}) {
    SCOPED_TRACE(subtype);
    MessagePtr m;
    ASSERT_TRUE(RunUntil(h, [&] {
      m = c.WaitFor(-1, subtype, kOwn, 0.001);
      return m != nullptr;
    }));
    EXPECT_EQ(m->GetHeader()->type, subtype == DRAVEX_POSITION2D_REQ_MOTOR_POWER
                                        ? DRAVEX_MSGTYPE_RESP_ACK
                                        : DRAVEX_MSGTYPE_RESP_NACK);
  }
  EXPECT_EQ(static_cast<dravex_position2d_power_config_t*>(
                base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER)[0]->GetPayload())
                ->state,
            1);
  EXPECT_EQ(diag.Count("warning : failed to forward config request with subtype: 1\n"), 1);
}

TEST_F(MbicpTest, UnsubscribingStopsTheBase) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(c.Unsubscribe(kOwn), 0);
  ASSERT_TRUE(RunUntil(h, [&] { return !base->Commands().empty(); }));
  auto sent = dravex_test::VelocityCommands(*base);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(dravex_test::IsStop(sent[0]));
  ASSERT_TRUE(dravex_test::WaitFor([&] { return base->Subscriptions() == 0; }));
  h.GetDriver(kOwn)->Terminate();
  EXPECT_NE(printed.Out().find("Shutdown mbicp\n"), std::string::npos);
}

TEST(MbicpScanConversion, EveryLengthGivesTheMatchersReadings) {
  struct Case {
    int n;
    int step;  // source readings per entry (0: entries past the scan)
  } cases[] = {{361, 1}, {721, 2}, {1441, 4}, {181, 1}, {0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    StoredScan s;
    s.min_angle = -1.5f;
    s.resolution = 0.01f;
    for (int i = 0; i < k.n; i++) s.ranges.push_back(1.0f + i);
    Tpfp out[MAXLASERPOINTS];
    dravexLaser2Tpfp(s, 7.9f, out);
    for (int j = 0; j < MAXLASERPOINTS; j++) {
      int i = j * k.step;
      EXPECT_EQ(out[j].range, i < k.n ? 1.0f + i : 7.9f) << j;
      EXPECT_EQ(out[j].bearing, -1.5f + (float)i * 0.01f) << j;
    }
  }
}

TEST(MbicpConfig, ItsOwnDeviceAsTheBaseFailsTheSetUp) {
  EXPECT_EQ(dravex_test::SelfSubscriptionErrors(
                mbicp_Init,
                "driver {\n  name = mbicp\n  provides = [position2d:1]\n"
                "  requires = [position2d:1 laser:0]\n}\n",
                DRAVEX_POSITION2D_CODE, 1),
            1);
}

TEST(MbicpConfig, MissingDevicesRefuseTheDriver) {
  for (const char* requires : {"position2d:0", "laser:0"}) {
    SCOPED_TRACE(requires);
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("scriptedposition2d",
                                 ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
          driverTable->AddDriver("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
          mbicp_Register(driverTable);
        },
        std::string("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                    "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
                    "driver {\n  name = mbicp\n  provides = [position2d:1]\n  requires = [") +
            requires + "]\n}\n",
        "error   : ");
    EXPECT_EQ(n, 1);
  }
}

}  // namespace
