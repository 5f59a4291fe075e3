// "laserbar" on synthetic scans of a scripted laser: posts found and
// rejected, what it prints, and the geometry request answered from lasers
// of the main loop, threaded ones, refusing and silent ones.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "laserbar.h"
#include "finder_fixture.h"
#include "scanbuilder.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;
using fiducial_test::Post;
using fiducial_test::ScanBuilder;

const double kDeg = M_PI / 180;

// One reading a degree over the half plane in front of the laser; reading
// 90 looks straight ahead.
ScanBuilder Scan() { return ScanBuilder(-M_PI / 2, kDeg, 181); }

// A reflective post of 0.08 m whose nearest surface lies 1 m away at the
// bearing of reading i: five readings fall on it.
Post PostAt(uint32_t i) {
  // Reading 90 has bearing 0, and the centre lies one radius of 0.04 m behind the surface. Seen
  // from 1.04 m the post spans asin(0.04 / 1.04), about 2.2 degrees, to either side, which takes
  // in the readings from i - 2 to i + 2.
  double b = (i - 90.0) * kDeg;
  return Post{1.04 * cos(b), 1.04 * sin(b), 0.04, true};
}

// Five reflective readings ahead, their ranges alternating between near and
// far.
void ReflectiveRun(ScanBuilder& b, float near, float far) {
  // Three readings get near and two get far, so the variance of the ranges is 6/25 of the squared
  // difference: 0.0096 for 1.0 and 1.2, 0.0024 for 1.0 and 1.1.
  for (int k = 0; k < 5; k++) {
    b.ranges[88 + k] = k % 2 ? far : near;
    b.intensity[88 + k] = 1;
  }
}

// ExpectLaserGeometry repeats these numbers, so the two have to change together. The fields not
// set here stay zero.
dravex_laser_geom_t LaserGeom() {
  dravex_laser_geom_t g{};
  g.pose.x = 0.1;
  g.pose.z = 0.2;
  g.size.width = 0.15;
  g.size.length = 0.15;
  g.size.height = 0.1;
  return g;
}

// A laser with a thread of its own that answers its geometry.
class ThreadedLaser : public ThreadedDriver {
 public:
  ThreadedLaser(ConfigFile* cf, int section)
      : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {}
  static Driver* Init(ConfigFile* cf, int section) { return new ThreadedLaser(cf, section); }

  // Requests are answered on this thread, not in the main loop. The loop has no exit of its own.
  void Main() override {
    for (;;) {
      Wait();
      ProcessMessages();
    }
  }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void*) override {
    // Geometry is the one request this laser knows; other messages are left unhandled.
    if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM,
                               provided_addr))
      return -1;
    dravex_laser_geom_t g = LaserGeom();
    Publish(provided_addr, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM, &g, sizeof g);
    return 0;
  }
};

class LaserBarTest : public fiducial_test::FinderTest {
 protected:
  // Both lasers can be chosen by name because the threaded one is registered here regardless. The
  // expected results below rest on this width and tol: they limit the variance of a run's ranges
  // to 0.06 * 0.06 = 0.0036 m2.
  bool Make(const char* laser_driver = "scriptedlaser") {
    h.Register("threadedlaser", ThreadedLaser::Init);
    laserbar_Register(driverTable);
    return Configure(laser_driver, "  name = laserbar\n  width = 0.08\n  tol = 0.5\n");
  }

  // Expects an acknowledgement in each case, since the driver acknowledges even when its laser
  // does not give a geometry. The result is null when no answer came, so callers assert it before
  // they read the payload.
  MessagePtr AskGeometry(TestClient& c, double timeout = 5.0) {
    MessagePtr m = c.Request(fiducial, DRAVEX_FIDUCIAL_REQ_GET_GEOM, nullptr, 0, timeout);
    EXPECT_TRUE(m) << "no geometry answer";
    if (m) {
      EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    }
    return m;
  }

  // The geometry of LaserGeom with the posts' size.
  static void ExpectLaserGeometry(const MessagePtr& m) {
    // Compared exactly: the driver copies these values and computes nothing from them.
    auto* g = static_cast<dravex_fiducial_geom_t*>(m->GetPayload());
    EXPECT_EQ(g->pose.x, 0.1);
    EXPECT_EQ(g->pose.y, 0);
    EXPECT_EQ(g->pose.z, 0.2);
    EXPECT_EQ(g->size.width, 0.15);
    EXPECT_EQ(g->size.length, 0.15);
    EXPECT_EQ(g->size.height, 0.1);
    EXPECT_EQ(g->fiducial_size.width, 0.08);
    EXPECT_EQ(g->fiducial_size.length, 0.08);
  }

  static void ExpectNoGeometry(const MessagePtr& m) {
    auto* g = static_cast<dravex_fiducial_geom_t*>(m->GetPayload());
    // The laser's part must be zero in each byte, while the post size is still filled in because
    // it comes from the configuration.
    dravex_pose3d_t zero_pose{};
    dravex_size3d_t zero_size{};
    EXPECT_EQ(memcmp(&g->pose, &zero_pose, sizeof zero_pose), 0);
    EXPECT_EQ(memcmp(&g->size, &zero_size, sizeof zero_size), 0);
    EXPECT_EQ(g->fiducial_size.width, 0.08);
    EXPECT_EQ(g->fiducial_size.length, 0.08);
  }
};

TEST_F(LaserBarTest, FindsAPostHalfAWidthBeyondItsNearestReading) {
  ASSERT_TRUE(Make());
  // The scan is stamped 100 and the clock then moves to 300 before the wait, which tells the
  // scan's own time from the time the fiducials are published.
  dravex_test::ManualClock clock(100.0);
  dravex_test::ScopedGlobalClock use(&clock);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);

  ScanBuilder b = Scan();
  b.Add(PostAt(90));
  b.Build();
  // Checks the synthetic scan itself first, so that a wrong builder does not look like a fault of
  // the driver.
  ASSERT_EQ(b.FirstReflective(), 88u);
  ASSERT_EQ(b.LastReflective(), 92u);
  ASSERT_FLOAT_EQ(b.ranges[90], 1.0f);
  dravex_laser_data_t d = b.Data();
  // Capturing starts before the scan is published, so that the count line cannot slip out ahead of
  // it.
  testing::internal::CaptureStdout();
  laser->PublishData(DRAVEX_LASER_DATA_SCAN, &d);  // stamped 100
  clock.Set(300.0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, fiducial);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Count[1]\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->timestamp, 100.0);
  dravex_fiducial_data_t* list = List(m);
  ASSERT_EQ(list->fiducials_count, 1u);
  const dravex_fiducial_item_t& f = list->fiducials[0];
  EXPECT_EQ(f.id, -1);
  // Nearest reading 1.00 m plus half of the width 0.08 gives 1.04 m, and readings 88 to 92 average
  // to reading 90, straight ahead.
  EXPECT_NEAR(hypot(f.pose.x, f.pose.y), 1.04, 0.01);
  EXPECT_NEAR(atan2(f.pose.y, f.pose.x), 0.0, 1e-6);
  EXPECT_EQ(f.pose.yaw, 0);

  // Three posts: the list grows to hold them, in scan order.
  ScanBuilder three = Scan();
  // Readings 30, 90 and 150 look at -60, 0 and 60 degrees, and matt readings between the posts
  // close each run.
  three.Add(PostAt(30)).Add(PostAt(90)).Add(PostAt(150));
  three.Build();
  std::string out;
  m = Feed(c, three.Data(), &out);
  ASSERT_TRUE(m);
  EXPECT_EQ(out, "Count[3]\n");
  list = List(m);
  ASSERT_EQ(list->fiducials_count, 3u);
  EXPECT_NEAR(atan2(list->fiducials[0].pose.y, list->fiducials[0].pose.x), -60 * kDeg, 1e-6);
  EXPECT_NEAR(atan2(list->fiducials[2].pose.y, list->fiducials[2].pose.x), 60 * kDeg, 1e-6);
}

TEST_F(LaserBarTest, RunsThatAreNoPost) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  // Each change gets a freshly built scan and its data record: it can alter readings through the
  // builder or counts through the record.
  struct Case {
    const char* name;
    void (*change)(ScanBuilder&, dravex_laser_data_t*);
    uint32_t items;
  } cases[] = {
      {"no reflective readings", [](ScanBuilder&, dravex_laser_data_t*) {}, 0},
      {"a single reflective reading",
       [](ScanBuilder& b, dravex_laser_data_t*) { b.intensity[60] = 1; }, 0},
      {"a post at the end of the scan",
       [](ScanBuilder& b, dravex_laser_data_t*) {
         // The post's run reaches reading 180, the last one, so no matt reading follows to close
         // it.
         b.Add(PostAt(180));
         b.Build();
       },
       0},
      {"ranges varying by 0.0096 m2",
       [](ScanBuilder& b, dravex_laser_data_t*) { ReflectiveRun(b, 1.0f, 1.2f); },
       0},
      {"ranges varying by 0.0024 m2",
       [](ScanBuilder& b, dravex_laser_data_t*) { ReflectiveRun(b, 1.0f, 1.1f); },
       1},
      {"a range that is no number",
       [](ScanBuilder& b, dravex_laser_data_t*) {
         b.Add(PostAt(90));
         b.Build();
         // The sums of the run become NaN, and so does its variance, which fails the comparison
         // with the limit.
         b.ranges[90] = NAN;
       },
       0},
      {"a reflective wall, too wide",
       [](ScanBuilder& b, dravex_laser_data_t*) {
         // Twenty readings a degree apart have a bearing variance of 399 / 12, about 33 square
         // degrees, whereas five have 2.
         for (int k = 80; k < 100; k++) b.intensity[k] = 1;
       },
       0},
      {"no intensities",
       [](ScanBuilder& b, dravex_laser_data_t* d) {
         b.Add(PostAt(90));
         b.Build();
         // The post's readings are still in the scan, but without intensities none of them counts
         // as reflective.
         d->intensity_count = 0;
       },
       0},
      {"no readings",
       [](ScanBuilder&, dravex_laser_data_t* d) {
         d->ranges_count = 0;
         d->intensity_count = 0;
       },
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScanBuilder b = Scan();
    b.Build();
    dravex_laser_data_t d = b.Data();
    k.change(b, &d);
    // A change may have moved the builder's arrays, so the pointers are taken again. The counts
    // stay as the change left them, which the last two cases depend on.
    d.ranges = b.ranges.data();
    d.intensity = b.intensity.data();
    std::string out;
    MessagePtr m = Feed(c, d, &out);
    ASSERT_TRUE(m);
    // A list arrives in the empty cases too: a scan without posts is published and counted as 0.
    EXPECT_EQ(List(m)->fiducials_count, k.items);
    EXPECT_EQ(out, "Count[" + std::to_string(k.items) + "]\n");
  }
}

TEST_F(LaserBarTest, ScansItMustNotTrust) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);

  // Intensities end inside the post's run: the readings without one are
  // matt, so the run is the two before them; nothing past the array is read.
  ScanBuilder b = Scan();
  b.Add(PostAt(90));
  b.Build();
  // Intensities remain for readings 0 to 89, so readings 88 and 89 are left of the post. Two is
  // the shortest run that can pass, and their mean bearing is (-2 - 1) / 2 = -1.5 degrees.
  b.intensity.resize(90);
  // Asks for the spare capacity to be given back, so that a read past reading 89 would leave the
  // allocation, where a memory checker can notice it.
  b.intensity.shrink_to_fit();
  MessagePtr m = Feed(c, b.Data());
  ASSERT_TRUE(m);
  ASSERT_EQ(List(m)->fiducials_count, 1u);
  const dravex_fiducial_item_t& f = List(m)->fiducials[0];
  EXPECT_NEAR(atan2(f.pose.y, f.pose.x), -1.5 * kDeg, 1e-6);

  // A scan of another address in the driver's queue: nothing published.
  ScanBuilder other = Scan();
  other.Add(PostAt(90));
  // Put straight into the driver's queue under the address of laser 1, to which the driver is not
  // subscribed.
  ASSERT_TRUE(fiducial_test::Deliver(h.GetDriver(fiducial), h.Addr(DRAVEX_LASER_CODE, 1), other));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN));
}

TEST_F(LaserBarTest, GeometryOfAnAnsweringLaser) {
  ASSERT_TRUE(Make());
  dravex_laser_geom_t lg = LaserGeom();
  laser->AckWith(DRAVEX_LASER_REQ_GET_GEOM, &lg);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  MessagePtr m = AskGeometry(c);
  ASSERT_TRUE(m);
  ExpectLaserGeometry(m);
  // One client request costs the laser one request; the driver does not repeat it.
  EXPECT_EQ(laser->Requests(DRAVEX_LASER_REQ_GET_GEOM).size(), 1u);
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

// The answer has to come from another thread while the driver waits in the main loop.
TEST_F(LaserBarTest, GeometryOfAThreadedLaser) {
  ASSERT_TRUE(Make("threadedlaser"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  MessagePtr m = AskGeometry(c);
  ASSERT_TRUE(m);
  ExpectLaserGeometry(m);
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

TEST_F(LaserBarTest, GeometryOfARefusingLaser) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  // A refusal, and an acknowledgement without the geometry record.
  laser->Refuse(DRAVEX_LASER_REQ_GET_GEOM);
  MessagePtr m = AskGeometry(c);
  ASSERT_TRUE(m);
  ExpectNoGeometry(m);
  // Warnings add up over the test, so the second failure below expects a count of 2.
  EXPECT_EQ(diag.Count("warning : failed to get laer geometry\n"), 1);

  laser->AckEmpty(DRAVEX_LASER_REQ_GET_GEOM);
  m = AskGeometry(c);
  ASSERT_TRUE(m);
  ExpectNoGeometry(m);
  EXPECT_EQ(diag.Count("warning : failed to get laer geometry\n"), 2);
}

// The one slow test: the request gives up only after its full wait.
TEST_F(LaserBarTest, GeometryOfASilentLaserAfterTheWait) {
  ASSERT_TRUE(Make());
  laser->Hold(DRAVEX_LASER_REQ_GET_GEOM);
  // Prepared now for the power request at the end, which shows that the laser is served again
  // after the wait.
  laser->AckEmpty(DRAVEX_LASER_REQ_POWER);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  auto start = std::chrono::steady_clock::now();
  // The client's 10 s must outlast the driver's own wait; otherwise the client would give up first
  // and no answer could be checked.
  MessagePtr m = AskGeometry(c, 10.0);
  double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(m);
  EXPECT_GE(waited, 4.9);
  ExpectNoGeometry(m);
  EXPECT_EQ(diag.Count("warning : failed to get laer geometry\n"), 1);

  // The devices are served again: the laser answers, the finder publishes.
  dravex_laser_power_req_t on{1};
  // The unanswered geometry request must not block later requests to the same laser.
  m = c.Request(laser_addr, DRAVEX_LASER_REQ_POWER, &on, sizeof on);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ScanBuilder b = Scan();
  b.Add(PostAt(90));
  b.Build();
  m = Feed(c, b.Data());
  ASSERT_TRUE(m);
  EXPECT_EQ(List(m)->fiducials_count, 1u);
}

TEST(LaserBarConfig, NoLaserCreatesNoDriver) {
  dravex_test::CapturedDiagnostics d;
  DriverHarness h;
  laserbar_Register(driverTable);
  // Without a requires line the constructor finds no laser address and sets its error, which makes
  // the whole configuration fail.
  EXPECT_FALSE(h.Configure("driver {\n  name = laserbar\n  provides = [fiducial:0]\n}\n"));
  EXPECT_EQ(h.GetDriver(h.Addr(DRAVEX_FIDUCIAL_CODE, 0)), nullptr);
}

}  // namespace
