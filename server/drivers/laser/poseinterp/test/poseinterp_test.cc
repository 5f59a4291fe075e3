// The pose interpolators against scripted scanners and odometry, with time
// stamps from a manual clock: interpolation, the latest-pose mode, the send
// tests, the buffer, the records of both kinds, and the whole relay of
// requests to the scanner.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "laserposeinterp.h"
#include "rangerposeinterp.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// The cast is unchecked: callers pick the message by type and subtype first, and T must be the
// record of that subtype.
template <class T>
T* Body(const MessagePtr& m) {
  return static_cast<T*>(m->GetPayload());
}

// Traced for -3.0 and 3.0: the direct difference is -6, the other way round is 2 pi - 6, about
// 0.28, and the shorter one is returned. 7.0 folds to about 0.717 before 0.5 is taken off, leaving
// about 0.217.
TEST(AngleDiff, ShortestSignedDifference) {
  struct Case {
    double a, b, want;
  } cases[] = {
      {M_PI, 0, -M_PI},         // a tie goes the negative way
      {0.5, 0.2, 0.3},
      {0.2, 0.5, -0.3},
      {-3.0, 3.0, 2 * M_PI - 6.0},  // across pi, not the long way round
      {3.0, -3.0, 6.0 - 2 * M_PI},
      {7.0, 0.5, 7.0 - 2 * M_PI - 0.5},  // angles beyond a turn are folded first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " - " << c.b);
    // Folding through sin, cos and atan2 rounds, so the result is compared within a tolerance.
    EXPECT_NEAR(angle_diff(c.a, c.b), c.want, 1e-12);
  }
}

// A driver of a position2d device that cannot be subscribed to.
class Unsubscribable : public Driver {
 public:
  Unsubscribable(ConfigFile* cf, int section)
      : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE) {}
  // The failure comes after the interpolator has subscribed to its scanner, so its own Setup has
  // something to undo.
  int Setup() override { return -1; }
  static Driver* Init(ConfigFile* cf, int section) { return new Unsubscribable(cf, section); }
};

// Runs an interpolator between a scripted scanner and scripted odometry. A test first calls
// MakeLaser or MakeRanger, which fill scanner, odometry and served, then subscribes a client and
// plays a time line with Scan, RangerScan and Pose; Published gives what came out. The sending
// helpers use the device pointers unchecked, so they need a successful Make call before them.
class PoseInterpTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    h.Register("scriptedranger", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    h.Register("scriptedposition", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("unsubscribable", Unsubscribable::Init);
    // The interpolators enter through their own registration functions, so the tests also depend
    // on the driver names those functions register.
    laserposeinterpolator_Register(driverTable);
    rangerposeinterpolator_Register(driverTable);
  }

  // The laser interpolator over a scripted laser and odometry, with the
  // settings given.
  bool MakeLaser(const std::string& settings, const char* position = "scriptedposition") {
    // The settings go in as they stand just before the closing brace, so tests pass whole lines
    // with their newline. An empty string leaves the defaults: interpolating, room for 100 scans,
    // and each interpolated scan sent.
    if (!h.Configure(std::string("driver { name = scriptedlaser\n provides = [laser:0]\n}\n") +
                     "driver { name = " + position + "\n provides = [position2d:0]\n}\n" +
                     "driver { name = laserposeinterpolator\n provides = [laser:1]\n"
                     " requires = [laser:0 position2d:0]\n" +
                     settings + "}\n"))
      return false;
    scanner = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
    odometry = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    served = h.Addr(DRAVEX_LASER_CODE, 1);
    // The position argument may name a driver that is not a ScriptedDevice, so odometry is not
    // required here; a test that passes such a name must not call Pose.
    return scanner != nullptr;
  }
  bool MakeRanger(const std::string& settings) {
    if (!h.Configure("driver { name = scriptedranger\n provides = [ranger:0]\n}\n"
                     "driver { name = scriptedposition\n provides = [position2d:0]\n}\n"
                     "driver { name = rangerposeinterpolator\n provides = [ranger:1]\n"
                     " requires = [ranger:0 position2d:0]\n" +
                     settings + "}\n"))
      return false;
    scanner = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_RANGER_CODE, 0));
    odometry = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    served = h.Addr(DRAVEX_RANGER_CODE, 1);
    return scanner && odometry;
  }

  // Each message is handled before the next is sent: the interpolator's
  // queue keeps only the newest message of a kind.
  void Scan(double t, float range = 1.0f) {
    // Set before publishing, because the message takes its time stamp from this clock and the
    // interpolator works with that stamp.
    clock.Set(t);
    float ranges[3] = {range, range, range};
    dravex_laser_data_t scan{};
    scan.min_angle = -0.1f;
    scan.max_angle = 0.1f;
    scan.resolution = 0.1f;
    scan.max_range = 8.0f;
    // Three readings fit the angles: -0.1, 0 and 0.1 at a resolution of 0.1.
    scan.ranges_count = 3;
    scan.ranges = ranges;
    scanner->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
    h.Update();
  }
  void RangerScan(double t) {
    clock.Set(t);
    double ranges[2] = {1.5, 2.5};
    dravex_ranger_data_range_t scan{2, ranges};
    scanner->PublishData(DRAVEX_RANGER_DATA_RANGE, &scan);
    h.Update();
  }
  void Pose(double t, double x, double y, double yaw) {
    clock.Set(t);
    dravex_position2d_data_t p{};
    // The interpolator uses nothing but the position from this record, so the rest stays zero.
    p.position = {x, y, yaw};
    odometry->PublishData(DRAVEX_POSITION2D_DATA_STATE, &p);
    h.Update();
  }
  // The scans with pose that reached the client, in order.
  std::vector<MessagePtr> Published(TestClient& c, int subtype = DRAVEX_LASER_DATA_SCANPOSE) {
    // Takes everything the client has received, so messages of another type or subtype are
    // discarded here. Call it before an awaited answer can arrive, not between the answer and the
    // check for it.
    std::vector<MessagePtr> out;
    for (MessagePtr& m : c.Drain())
      if (m->GetHeader()->type == DRAVEX_MSGTYPE_DATA && m->GetHeader()->subtype == subtype)
        out.push_back(std::move(m));
    return out;
  }

  // Declared before the harness, so it is built first and destroyed last, and diagnostics from
  // creating or destroying drivers fall within its life.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  // Must stay ahead of scoped_clock, which holds its address: members are built in this order and
  // destroyed in reverse.
  dravex_test::ManualClock clock{100.0};
  dravex_test::ScopedGlobalClock scoped_clock{&clock};
  ScriptedDevice* scanner = nullptr;
  ScriptedDevice* odometry = nullptr;
  dravex_devaddr_t served{};
};

// The cases share one running driver, so each starts with the last pose of the case before it as
// its reference. For half way, s = (10.5 - 10) / (11 - 10) = 0.5, giving x 0.5, y 1 and yaw pi /
// 4. From yaw 3.0 to -3.0 the turn is 2 pi - 6, and half of it added to 3.0 gives pi, where a
// plain average would give 0.
TEST_F(PoseInterpTest, InterpolatesEachScanAtItsTime) {
  struct Case {
    const char* name;
    dravex_pose2d_t from, to;
    double scan_time;
    dravex_pose2d_t want;
  } cases[] = {
      {"half way", {0, 0, 0}, {1, 2, M_PI / 2}, 10.5, {0.5, 1, M_PI / 4}},
      {"yaw through pi", {0, 0, 3.0}, {0, 0, -3.0}, 10.5, {0, 0, M_PI}},
      {"at the later pose", {0, 0, 0}, {1, 2, 0.4}, 11.0, {1, 2, 0.4}},
  };
  ASSERT_TRUE(MakeLaser(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // From the second case on this steps back from time 11 to 10. The buffer is empty at that
    // point, so the pose just replaces the reference and no scan is interpolated over the backward
    // step.
    Pose(10, k.from.x, k.from.y, k.from.yaw);
    c.Drain();
    Scan(k.scan_time);
    EXPECT_TRUE(Published(c).empty());  // waits for the next pose
    Pose(11, k.to.x, k.to.y, k.to.yaw);
    auto out = Published(c);
    ASSERT_EQ(out.size(), 1u);
    // The clock already stands at 11 when the scan goes out; the record must keep the time of the
    // scan itself.
    EXPECT_DOUBLE_EQ(out[0]->GetHeader()->timestamp, k.scan_time);
    auto* sp = Body<dravex_laser_data_scanpose_t>(out[0]);
    EXPECT_NEAR(sp->pose.x, k.want.x, 1e-9);
    EXPECT_NEAR(sp->pose.y, k.want.y, 1e-9);
    // pi and -pi are the same heading and rounding may yield either, so the yaws are compared
    // through angle_diff, which gives about 0 for both.
    EXPECT_NEAR(fabs(angle_diff(sp->pose.yaw, k.want.yaw)), 0, 1e-9);
    ASSERT_EQ(sp->scan.ranges_count, 3u);
    // The array inside the Scan helper is out of scope by now, so the value comes from the copy
    // held in the buffer.
    EXPECT_EQ(sp->scan.ranges[2], 1.0f);
    EXPECT_EQ(sp->scan.resolution, 0.1f);
    EXPECT_EQ(out[0]->GetHeader()->addr.index, 1);
  }
}

TEST_F(PoseInterpTest, ScansBeforeTheFirstPoseAreExtrapolated) {
  ASSERT_TRUE(MakeLaser(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Scan(9.5);
  Pose(10, 0, 0, 0);  // only the reference: the scan keeps waiting
  EXPECT_TRUE(Published(c).empty());
  Pose(11, 1, 0, 0.2);
  auto out = Published(c);
  ASSERT_EQ(out.size(), 1u);
  auto* sp = Body<dravex_laser_data_scanpose_t>(out[0]);
  // s = (9.5 - 10) / (11 - 10) = -0.5, so x is 1 * -0.5 and the yaw 0.2 * -0.5: the motion between
  // the poses is carried backwards.
  EXPECT_NEAR(sp->pose.x, -0.5, 1e-9);
  EXPECT_NEAR(sp->pose.yaw, -0.1, 1e-9);
}

// The scan at 10.2 lies between two poses both stamped 10, so the time difference is 0 and the
// division for s must not be reached.
TEST_F(PoseInterpTest, PosesOfOneInstantGiveTheNewerPose) {
  ASSERT_TRUE(MakeLaser(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 0, 0, 0);
  Scan(10.2);
  Pose(10, 3, 4, 0.5);
  auto out = Published(c);
  ASSERT_EQ(out.size(), 1u);
  auto* sp = Body<dravex_laser_data_scanpose_t>(out[0]);
  // Exact comparison works because the newer pose is returned as it is, without arithmetic.
  EXPECT_EQ(sp->pose.x, 3);
  EXPECT_EQ(sp->pose.y, 4);
  EXPECT_EQ(sp->pose.yaw, 0.5);
}

TEST_F(PoseInterpTest, LatestPoseModeSendsAtOnceAfterTheFirstPose) {
  ASSERT_TRUE(MakeLaser(" interpolate = 0\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  // With no pose yet, this mode drops the scan instead of buffering it, so it does not turn up
  // after the pose at 6.
  Scan(5);
  EXPECT_TRUE(Published(c).empty());
  Pose(6, 1, 2, 0.3);
  Scan(6.5, 2.0f);
  auto out = Published(c);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0]->GetHeader()->timestamp, 6.5);
  auto* sp = Body<dravex_laser_data_scanpose_t>(out[0]);
  // The last odometry pose is passed on unchanged, although the scan was taken 0.5 s after it.
  EXPECT_EQ(sp->pose.x, 1);
  EXPECT_EQ(sp->pose.y, 2);
  EXPECT_EQ(sp->pose.yaw, 0.3);
  EXPECT_EQ(sp->scan.ranges[0], 2.0f);
  // Dropping a scan for want of a pose is silent, unlike dropping one from a full buffer.
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

// WorthSending skips a negative threshold, so -1 switches the angle test off, and the unset
// update_interval defaults to -1 in the same way.
TEST_F(PoseInterpTest, UnsentScansWaitForEnoughMovement) {
  // update_thresh is a length and an angle in degrees: 0.1 m, no angle test.
  ASSERT_TRUE(MakeLaser(" send_all_scans = 0\n update_thresh = [0.1 -1]\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 0, 0, 0);
  // From x 0 to 0.2 in one second: scans every 0.2 s move 0.04 m apart.
  for (double t : {10.0, 10.2, 10.4, 10.6, 10.8}) Scan(t);
  // The five scans get x 0, 0.04, 0.08, 0.12 and 0.16. The distance is measured from the last scan
  // sent, not the last one seen: 0.04 and 0.08 fall short of 0.1, 0.12 passes and becomes the new
  // reference, and 0.16 is just 0.04 beyond it.
  Pose(11, 0.2, 0, 0);
  auto out = Published(c);
  std::vector<double> xs;
  for (auto& m : out) xs.push_back(Body<dravex_laser_data_scanpose_t>(m)->pose.x);
  // The first is always sent; then the one 0.12 m on.
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_NEAR(xs[0], 0.0, 1e-9);
  EXPECT_NEAR(xs[1], 0.12, 1e-9);
}

TEST_F(PoseInterpTest, UpdateIntervalSendsAfterEnoughTime) {
  ASSERT_TRUE(MakeLaser(" send_all_scans = 0\n update_interval = 0.5\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 0, 0, 0);
  // 10.0 is sent as the first, 10.25 is too early, 10.5 reaches the interval exactly and passes
  // the >= test, and 10.75 is 0.25 after that one. These times are exact in binary, so the
  // comparison at the limit does not depend on rounding.
  for (double t : {10.0, 10.25, 10.5, 10.75}) Scan(t);
  // The robot has not moved, so the elapsed time alone decides.
  Pose(11, 0, 0, 0);
  std::vector<double> times;
  for (auto& m : Published(c)) times.push_back(m->GetHeader()->timestamp);
  EXPECT_EQ(times, (std::vector<double>{10.0, 10.5}));
}

TEST_F(PoseInterpTest, AFullBufferDropsScansWithAWarning) {
  ASSERT_TRUE(MakeLaser(" max_scans = 2\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 0, 0, 0);
  Scan(10.1);
  Scan(10.2);
  // Finds both slots taken, so it is refused.
  Scan(10.3);
  EXPECT_EQ(diag.Count("warning : exceeded maximum number of scans to buffer (2)\n"), 1);
  Pose(11, 1, 0, 0);
  std::vector<double> times;
  for (auto& m : Published(c)) times.push_back(m->GetHeader()->timestamp);
  // A full buffer keeps its oldest scans and loses the new one: 10.3 is missing.
  EXPECT_EQ(times, (std::vector<double>{10.1, 10.2}));
  // The odometry emptied the buffer: room again.
  Scan(11.5);
  Pose(12, 2, 0, 0);
  EXPECT_EQ(Published(c).size(), 1u);
  // Still the one warning from before, so the scan at 11.5 was stored without complaint.
  EXPECT_EQ(diag.Count("exceeded maximum"), 1);
}

TEST_F(PoseInterpTest, RangerRecordsCarryThePoseInTheirGeometry) {
  ASSERT_TRUE(MakeRanger(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 0, 0, 0);
  RangerScan(10.5);
  Pose(11, 2, 4, 1.0);
  auto out = Published(c, DRAVEX_RANGER_DATA_RANGEPOSE);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0]->GetHeader()->timestamp, 10.5);
  auto* r = Body<dravex_ranger_data_range_pose_t>(out[0]);
  ASSERT_EQ(r->data.ranges_count, 2u);
  EXPECT_EQ(r->data.ranges[1], 2.5);
  EXPECT_EQ(r->have_geom, 1);
  EXPECT_EQ(r->have_config, 0);
  // The scan lies half way between the poses, so 2, 4 and 1.0 become 1, 2 and 0.5.
  EXPECT_NEAR(r->geom.pose.x, 1, 1e-9);
  EXPECT_NEAR(r->geom.pose.y, 2, 1e-9);
  EXPECT_NEAR(r->geom.pose.yaw, 0.5, 1e-9);
  EXPECT_EQ(r->geom.pose.z, 0);
  EXPECT_EQ(r->geom.pose.roll, 0);
  EXPECT_EQ(r->geom.pose.pitch, 0);
  EXPECT_EQ(r->geom.size.width, 0);
  // The element pose repeats the device pose. Its source was a local of RangerScanKind::Publish,
  // so reading it here also shows that the message has its own copy.
  ASSERT_EQ(r->geom.element_poses_count, 1u);
  EXPECT_EQ(r->geom.element_poses[0].x, r->geom.pose.x);
  EXPECT_EQ(r->geom.element_poses[0].yaw, r->geom.pose.yaw);
  EXPECT_EQ(r->geom.element_sizes_count, 0u);
}

TEST_F(PoseInterpTest, LatestPoseRangerRecordsHaveNoElementPose) {
  ASSERT_TRUE(MakeRanger(" interpolate = 0\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  Pose(10, 1, 1, 1);
  RangerScan(10.5);
  auto out = Published(c, DRAVEX_RANGER_DATA_RANGEPOSE);
  ASSERT_EQ(out.size(), 1u);
  auto* r = Body<dravex_ranger_data_range_pose_t>(out[0]);
  EXPECT_EQ(r->have_geom, 1);
  EXPECT_EQ(r->geom.pose.x, 1);
  EXPECT_EQ(r->geom.pose.yaw, 1);
  // Without interpolation the element pose is not attached, and the count keeps the 0 from
  // clearing the record.
  EXPECT_EQ(r->geom.element_poses_count, 0u);
  EXPECT_EQ(r->geom.element_sizes_count, 0u);
}

TEST_F(PoseInterpTest, RequestsGoWholeToTheScannerOneAtATime) {
  ASSERT_TRUE(MakeLaser(""));
  TestClient a(h), b(h);
  // Not set up: refused by the interpolator itself.
  MessagePtr early = a.Request(served, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal must not have passed through the scanner: nobody has subscribed yet, so the
  // interpolator has no scanner to relay to.
  EXPECT_TRUE(scanner->Requests().empty());

  ASSERT_EQ(a.Subscribe(served), 0);
  // Keeps the first request unanswered at the scanner until Release, so the second one arrives
  // while the relay is busy.
  scanner->Hold(DRAVEX_LASER_REQ_GET_GEOM);
  a.SendRequest(served, DRAVEX_LASER_REQ_GET_GEOM);
  b.SendRequest(served, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return scanner->HeldCount() == 1; }));
  // The second waits for the first's answer; odometry is not held back.
  h.Update();
  // Both clients have asked, yet one request has reached the scanner; the other is still waiting
  // at the interpolator.
  EXPECT_EQ(scanner->Requests().size(), 1u);
  Pose(10, 0, 0, 0);
  Scan(10.5);
  Pose(11, 1, 0, 0);
  // Data keeps flowing while a request is pending. This also empties a's queue, which is harmless
  // because its answer has not been released yet.
  EXPECT_EQ(Published(a).size(), 1u);

  dravex_laser_geom_t geom_a{};
  // The two answers carry different x values, 1 for a and 2 for b, so a swapped delivery would
  // show.
  geom_a.pose.x = 1;
  ASSERT_TRUE(scanner->Release(DRAVEX_MSGTYPE_RESP_ACK, &geom_a));
  MessagePtr ans_a = a.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(ans_a);
  EXPECT_EQ(ans_a->GetHeader()->addr.index, 1);  // from the served device
  EXPECT_EQ(Body<dravex_laser_geom_t>(ans_a)->pose.x, 1);
  // The first answer frees the relay, and b's request now reaches the scanner and is held in turn.
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return scanner->HeldCount() == 1; }));
  dravex_laser_geom_t geom_b{};
  geom_b.pose.x = 2;
  ASSERT_TRUE(scanner->Release(DRAVEX_MSGTYPE_RESP_ACK, &geom_b));
  MessagePtr ans_b = b.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(ans_b);
  EXPECT_EQ(Body<dravex_laser_geom_t>(ans_b)->pose.x, 2);
  // The second answer belongs to b alone; a has had its one answer.
  EXPECT_TRUE(a.NothingArrives(-1, DRAVEX_LASER_REQ_GET_GEOM, 0.05));
}

TEST_F(PoseInterpTest, SupportQueryAndPropertiesAreTheScannersToAnswer) {
  ASSERT_TRUE(MakeLaser(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  scanner->AckEcho(DRAVEX_CAPABILITIES_REQ);
  dravex_support_req_t q{DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_FILTER};
  MessagePtr m = c.Request(served, DRAVEX_CAPABILITIES_REQ, &q, sizeof q);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetHeader()->addr.index, 1);
  // The request is found at the scanner, so the acknowledgement is its answer, and the payload
  // checked next shows that the body was relayed intact.
  ASSERT_EQ(scanner->Requests(DRAVEX_CAPABILITIES_REQ).size(), 1u);
  EXPECT_EQ(static_cast<dravex_support_req_t*>(
                scanner->Requests(DRAVEX_CAPABILITIES_REQ)[0]->GetPayload())
                ->subtype,
            DRAVEX_LASER_REQ_SET_FILTER);

  // No rule: the scanner refuses, and so the requester hears.
  dravex_prop_int_req_t prop{};
  prop.key = const_cast<char*>("scan_id");
  // Seven letters and the terminating null.
  prop.key_count = 8;
  MessagePtr p = c.Request(served, DRAVEX_GET_INTPROP_REQ, &prop, sizeof prop);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal alone would prove little, since the interpolator can refuse by itself as it does
  // before it is set up; the request recorded at the scanner shows who answered.
  EXPECT_EQ(scanner->Requests(DRAVEX_GET_INTPROP_REQ).size(), 1u);
}

TEST_F(PoseInterpTest, FailedSetupLeavesNoSubscriptionOnTheScanner) {
  ASSERT_TRUE(MakeLaser("", "unsubscribable"));
  TestClient c(h);
  // Setup subscribes to the scanner first and to the position device second, so this failure
  // strikes when the scanner already has a subscriber.
  EXPECT_NE(c.Subscribe(served), 0);
  EXPECT_EQ(diag.Count("error   : unable to subscribe to position device\n"), 1);
  EXPECT_EQ(scanner->Subscriptions(), 0);
  // A second try subscribes it once, not twice.
  EXPECT_NE(c.Subscribe(served), 0);
  // A subscription left by either attempt would be counted here.
  EXPECT_EQ(scanner->Subscriptions(), 0);
}

TEST(PoseInterpSettings, Refused) {
  // Fills the driver table for RefusalCount, which takes it as a callback because these tests run
  // without the fixture and its SetUp.
  auto reg = [] {
    laserposeinterpolator_Register(driverTable);
    driverTable->AddDriver("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    driverTable->AddDriver("scriptedposition", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
  };
  // Stops inside the last driver block: each case below adds its own requires line, its settings
  // and the closing brace.
  std::string base =
      "driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
      "driver { name = scriptedposition\n provides = [position2d:0]\n}\n"
      "driver { name = laserposeinterpolator\n provides = [laser:1]\n";
  EXPECT_EQ(dravex_test::RefusalCount(
                reg, base + " requires = [laser:0 position2d:0]\n max_scans = 0\n}\n",
                "error   : max_scans must be at least 1, not 0\n"),
            1);
  // Without odometry there is no interpolator.
  EXPECT_NE(dravex_test::RefusalCount(reg, base + " requires = [laser:0]\n}\n", "error"), -1);
  // Here -1 stands for a configuration that was accepted: max_scans = 1 is the smallest buffer
  // allowed and must pass, which pins the limit between 0 and 1.
  EXPECT_EQ(dravex_test::RefusalCount(
                reg, base + " requires = [laser:0 position2d:0]\n max_scans = 1\n}\n", "error"),
            -1);
}

}  // namespace
