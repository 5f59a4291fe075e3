// "laserptzcloud" against a scripted laser and pan-tilt unit, with time
// stamps from a manual clock: the points of a beam at a tilt, the range
// limits, the tilt of each queued scan, and the queue's life.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "laserptzcloud.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Scan and Tilt each set the clock, publish one message and run the harness, so the driver has
// handled the message when they return. Tests can therefore check Clouds right after a call.
class LaserPTZCloudTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    h.Register("scriptedptz", ScriptedDevice::Factory<DRAVEX_PTZ_CODE>);
    // All three drivers have to be registered before Configure, which looks them up by name. The
    // configuration sets no distances, so the defaults of 0.02 and 10 apply in these tests.
    laserptzcloud_Register(driverTable);
    ASSERT_TRUE(h.Configure(
        "driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
        "driver { name = scriptedptz\n provides = [ptz:0]\n}\n"
        "driver { name = laserptzcloud\n provides = [pointcloud3d:0]\n"
        " requires = [laser:0 ptz:0]\n}\n"));
    laser = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
    ptz = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_PTZ_CODE, 0));
    ASSERT_TRUE(laser && ptz);
    // Subscribing to the cloud starts the driver, whose Setup then subscribes to the two scripted
    // devices; without it the scans and tilts would go unheard.
    ASSERT_EQ(client.Subscribe(cloud), 0);
  }
  void Scan(double t, float min_angle, float step, std::vector<float> ranges) {
    // The clock is set before publishing because the message takes its time stamp from it.
    clock.Set(t);
    dravex_laser_data_t scan{};
    scan.min_angle = min_angle;
    scan.resolution = step;
    // ranges is a by-value parameter, so the array behind the pointer lives until the message has
    // been published and handled.
    scan.ranges_count = (uint32_t)ranges.size();
    scan.ranges = ranges.data();
    laser->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
    h.Update();
  }
  void Tilt(double t, float tilt) {
    clock.Set(t);
    dravex_ptz_data_t d{};
    d.pan = 0.7f;  // not used
    d.tilt = tilt;
    ptz->PublishData(DRAVEX_PTZ_DATA_STATE, &d);
    h.Update();
  }
  // Draining removes the messages from the client, so each call returns just the clouds that came
  // since the one before.
  std::vector<MessagePtr> Clouds() {
    std::vector<MessagePtr> out;
    for (MessagePtr& m : client.Drain())
      if (m->GetHeader()->type == DRAVEX_MSGTYPE_DATA &&
          m->GetHeader()->subtype == DRAVEX_POINTCLOUD3D_DATA_STATE)
        out.push_back(std::move(m));
    return out;
  }
  // The payload belongs to the message, so the pointer is good only while the message is held.
  static dravex_pointcloud3d_data_t* Points(const MessagePtr& m) {
    return static_cast<dravex_pointcloud3d_data_t*>(m->GetPayload());
  }
  static void ExpectPoint(const dravex_pointcloud3d_element_t& e, double x, double y, double z) {
    EXPECT_NEAR(e.point.x, x, 1e-6);
    EXPECT_NEAR(e.point.y, y, 1e-6);
    EXPECT_NEAR(e.point.z, z, 1e-6);
  }

  // Order matters here: members are built from top to bottom and destroyed in reverse. The clock
  // must exist before it is installed, and the harness before the client and the address that use
  // it.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_test::ManualClock clock{50.0};
  dravex_test::ScopedGlobalClock scoped_clock{&clock};
  TestClient client{h};
  dravex_devaddr_t cloud = h.Addr(DRAVEX_POINTCLOUD3D_CODE, 0);
  ScriptedDevice* laser = nullptr;
  ScriptedDevice* ptz = nullptr;
};

// With range 2 and beam angle 0 the point is (2 sin tilt, 2 cos tilt, 0): tilt 0 gives (0, 2, 0)
// and a quarter turn gives (2, 0, 0).
TEST_F(LaserPTZCloudTest, PointsOfABeamAtATilt) {
  struct Case {
    float tilt;
    float beam_angle;
    double x, y, z;
  } cases[] = {
      {0.0f, 0.0f, 0, 2, 0},
      {(float)(M_PI / 2), 0.0f, 2, 0, 0},
      {0.3f, (float)(M_PI / 2), 0, 0, 2},  // straight up at any tilt
  };
  double t = 10;
  Tilt(t, -1.0f);  // the reference
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tilt);
    // Differs from the case's tilt by 1 so that the report after the scan counts as a change. The
    // queue is empty at this point, so this report publishes nothing itself.
    Tilt(t, k.tilt + 1.0f);
    // Taken at the moment of the next report: it gets that report's tilt.
    Scan(t + 1, k.beam_angle, 0.1f, {2.0f});
    Tilt(t + 1, k.tilt);
    auto out = Clouds();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(Points(out[0])->points_count, 1u);
    ExpectPoint(Points(out[0])->points[0], k.x, k.y, k.z);
    EXPECT_EQ(Points(out[0])->points[0].color.red, 0);
    t += 2;
    // Stamped when published, not at the scan's time.
    Scan(t, 0.0f, 0.1f, {2.0f});
    // Half a radian off the last tilt, again to force a conversion. In the first pass the scan is
    // of 12 s and the report of 12.5 s, and the cloud must carry 12.5.
    Tilt(t + 0.5, k.tilt + 0.5f);
    out = Clouds();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0]->GetHeader()->timestamp, t + 0.5);
    t += 1;
  }
}

TEST_F(LaserPTZCloudTest, RangesAtTheLimitsAreDropped) {
  Tilt(10, 0.0f);
  // The first and third ranges lie exactly on the limits and the fourth and fifth outside them,
  // which leaves 1 and 3.
  Scan(10.5, 0.0f, 0.25f, {0.02f, 1.0f, 10.0f, 0.01f, 12.0f, 3.0f});
  Tilt(11, 0.0f);
  Tilt(12, 0.0f);
  EXPECT_TRUE(Clouds().empty());  // an unchanged tilt keeps the scan queued
  Tilt(12, 0.0f);
  Scan(12.5, 0.0f, 0.25f, {0.02f, 10.0f});
  Tilt(13, 0.5f);
  auto out = Clouds();
  ASSERT_EQ(out.size(), 2u);
  // Beam 5 stands at 5 * 0.25 = 1.25 rad although three beams before it were dropped. The test
  // compares z because it does not depend on the tilt.
  ASSERT_EQ(Points(out[0])->points_count, 2u);
  // Beams 1 and 5 of the first scan, in beam order.
  EXPECT_NEAR(Points(out[0])->points[0].point.z, sin(0.25), 1e-6);
  EXPECT_NEAR(Points(out[0])->points[1].point.z, 3 * sin(1.25), 1e-6);
  // A scan with nothing inside the limits is a cloud of no points.
  EXPECT_EQ(Points(out[1])->points_count, 0u);
}

TEST_F(LaserPTZCloudTest, EachQueuedScanGetsTheTiltOfItsTime) {
  Tilt(10, 0.0f);
  EXPECT_TRUE(Clouds().empty());  // the first report only sets the reference
  Scan(10.25, 0.0f, 0.1f, {1.0f});
  Scan(10.5, 0.0f, 0.1f, {1.0f});
  // Sent last though it is the oldest: clouds come out in order of arrival, not of time stamp, so
  // its -0.5 is the third value expected.
  Scan(9.5, 0.0f, 0.1f, {1.0f});  // older than the reference: beyond it on the line
  Tilt(11, 1.0f);
  auto out = Clouds();
  ASSERT_EQ(out.size(), 3u);
  // The tilt runs from 0 at 10 s to 1 at 11 s, so each value is simply the scan's time minus 10.
  double want[] = {0.25, 0.5, -0.5};
  for (size_t i = 0; i < 3; i++) {
    ASSERT_EQ(Points(out[i])->points_count, 1u);
    ExpectPoint(Points(out[i])->points[0], sin(want[i]), cos(want[i]), 0);
  }
  // Two reports of one instant: the newer tilt.
  Scan(11, 0.0f, 0.1f, {1.0f});
  // The time since the last report is 0 here, so interpolating would divide by zero; the tilt of
  // 0.4 is used as it is.
  Tilt(11, 0.4f);
  out = Clouds();
  ASSERT_EQ(out.size(), 1u);
  ExpectPoint(Points(out[0])->points[0], sin(0.4), cos(0.4), 0);
}

TEST_F(LaserPTZCloudTest, ARestartForgetsQueuedScans) {
  Tilt(10, 0.0f);
  Scan(10.5, 0.0f, 0.1f, {1.0f});
  // The only client leaves and comes back, which takes the driver through Shutdown and Setup.
  ASSERT_EQ(client.Unsubscribe(cloud), 0);
  ASSERT_EQ(client.Subscribe(cloud), 0);
  Tilt(20, 0.0f);  // the reference again: nothing published
  // The tilt changes from 0 to 1, so a scan left over from before the restart would be published
  // here.
  Tilt(21, 1.0f);  // nothing queued since the restart
  EXPECT_TRUE(Clouds().empty());
  Scan(21.5, 0.0f, 0.1f, {1.0f});
  Tilt(22, 0.0f);
  EXPECT_EQ(Clouds().size(), 1u);
}

TEST_F(LaserPTZCloudTest, TheQueueKeepsTheNewestScans) {
  Tilt(10, 0.0f);
  const size_t n = LaserPTZCloud::kMaxQueuedScans + 5;
  // Each scan is 0.001 longer than the one before, so its range tells which scan a cloud came
  // from. The last is stamped 11.004 s, still ahead of the report at 12 s.
  for (size_t i = 0; i < n; i++) Scan(10 + i * 0.001, 0.0f, 0.1f, {1.0f + i * 0.001f});
  // Five scans are dropped but one warning is printed, since no conversion comes between them.
  EXPECT_EQ(diag.Count("laser scans wait for a new tilt; dropping the oldest\n"), 1);
  Tilt(12, 1.0f);
  auto out = Clouds();
  ASSERT_EQ(out.size(), LaserPTZCloud::kMaxQueuedScans);
  // The five oldest went.
  double r = 1.0 + 5 * 0.001;
  // The first scan kept is number 5, stamped 10.005 s; on the line from 0 at 10 s to 1 at 12 s its
  // tilt is 0.0025.
  double tilt = (5 * 0.001) / 2.0;
  EXPECT_NEAR(Points(out[0])->points[0].point.y, r * cos(tilt), 1e-5);
}

TEST(LaserPTZCloudSetup, MissingInputs) {
  auto reg = [] {
    driverTable->AddDriver("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    driverTable->AddDriver("scriptedptz", ScriptedDevice::Factory<DRAVEX_PTZ_CODE>);
    laserptzcloud_Register(driverTable);
  };
  // Both devices exist in each case, so the refusal comes from the entry left out of requires and
  // not from an absent device.
  const std::string devices =
      "driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
      "driver { name = scriptedptz\n provides = [ptz:0]\n}\n";
  EXPECT_EQ(dravex_test::RefusalCount(reg,
                                      devices +
                                          "driver { name = laserptzcloud\n"
                                          " provides = [pointcloud3d:0]\n requires = [ptz:0]\n}\n",
                                      "error   : must have an input laser\n"),
            1);
  EXPECT_EQ(dravex_test::RefusalCount(reg,
                                      devices +
                                          "driver { name = laserptzcloud\n"
                                          " provides = [pointcloud3d:0]\n requires = [laser:0]\n}\n",
                                      "error   : must have an input ptz\n"),
            1);
}

// A ptz device that cannot be subscribed to.
class Unsubscribable : public Driver {
 public:
  Unsubscribable(ConfigFile* cf, int section)
      : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_PTZ_CODE) {}
  // A failing Setup is what makes a subscription to this device fail.
  int Setup() override { return -1; }
  static Driver* Init(ConfigFile* cf, int section) { return new Unsubscribable(cf, section); }
};

// Setup subscribes to the laser first, so the ptz's refusal comes when a laser subscription is
// already held and has to be undone.
TEST(LaserPTZCloudSetup, RefusedPtzLeavesNoLaserSubscription) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
  h.Register("unsubscribable", Unsubscribable::Init);
  laserptzcloud_Register(driverTable);
  ASSERT_TRUE(h.Configure(
      "driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
      "driver { name = unsubscribable\n provides = [ptz:0]\n}\n"
      "driver { name = laserptzcloud\n provides = [pointcloud3d:0]\n"
      " requires = [laser:0 ptz:0]\n}\n"));
  TestClient c(h);
  EXPECT_NE(c.Subscribe(h.Addr(DRAVEX_POINTCLOUD3D_CODE, 0)), 0);
  EXPECT_EQ(diag.Count("error   : unable to subscribe to ptz device\n"), 1);
  EXPECT_EQ(h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0))->Subscriptions(), 0);
}

}  // namespace
