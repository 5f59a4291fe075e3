// "laserbarcode" on synthetic scans of a scripted laser: decoding beacons,
// the width window, suppressed and undecided beacons, scans it must not
// trust, and the footprint coverage of a stripe.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "laserbarcode.h"
#include "finder_fixture.h"
#include "scanbuilder.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;
using fiducial_test::ScanBuilder;

// The stripes of a code, bit 0 first; each stripe written twice with
// doubled, so that a test can change half a stripe.
std::string Pattern(int code, int bits, bool doubled = false) {
  std::string p;
  for (int j = 0; j < bits; j++) {
    char c = (code >> j) & 1 ? '1' : '0';
    p += c;
    if (doubled) p += c;
  }
  return p;
}

// Readings every 0.25 degrees over the half plane in front of the laser.
ScanBuilder Scan() { return ScanBuilder(-M_PI / 2, M_PI / 720, 721); }

double AngleDiff(double a, double b) { return fabs(atan2(sin(a - b), cos(a - b))); }

class LaserBarcodeTest : public fiducial_test::FinderTest {
 protected:
  bool Make(const std::string& keys = "") {
    laserbarcode_Register(driverTable);
    return Configure("scriptedlaser", "  name = laserbarcode\n" + keys);
  }
};

TEST_F(LaserBarcodeTest, DecodesABeaconFacingTheLaser) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  EXPECT_EQ(diag.Count("laserbarcode device: bitcount [8] bitwidth [0.050000m]\n"), 1);

  ScanBuilder b = Scan();
  b.Add(b.Facing(2.0, -0.2, 0.05, Pattern(181, 8)));
  MessagePtr m = Feed(c, b);
  ASSERT_TRUE(m);
  dravex_fiducial_data_t* list = List(m);
  ASSERT_EQ(list->fiducials_count, 1u);
  const dravex_fiducial_item_t& f = list->fiducials[0];
  EXPECT_EQ(f.id, 181);
  uint32_t first = b.FirstReflective(), last = b.LastReflective();
  EXPECT_NEAR(f.pose.x, (b.X(first) + b.X(last)) / 2, 0.01);
  EXPECT_NEAR(f.pose.y, (b.Y(first) + b.Y(last)) / 2, 0.01);
  EXPECT_LT(AngleDiff(f.pose.yaw, M_PI), 0.05) << f.pose.yaw;
  EXPECT_EQ(f.pose.z, 0);
  EXPECT_EQ(f.uncertainty.x, 0);

  // Two beacons in one scan: the list grows to hold both, in scan order.
  ScanBuilder two = Scan();
  two.Add(two.Facing(2.0, -0.9, 0.05, Pattern(181, 8)));
  two.Add(two.Facing(2.0, 0.3, 0.05, Pattern(0x99, 8)));
  m = Feed(c, two);
  ASSERT_TRUE(m);
  list = List(m);
  ASSERT_EQ(list->fiducials_count, 2u);
  EXPECT_EQ(list->fiducials[0].id, 181);
  EXPECT_EQ(list->fiducials[1].id, 0x99);

  ASSERT_EQ(c.Unsubscribe(fiducial), 0);
  EXPECT_EQ(diag.Count("laserbarcode device: shutdown\n"), 1);
}

TEST_F(LaserBarcodeTest, UndecidedSuppressedAndEmptyScans) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);

  // The fourth stripe half reflective, half matt: neither a one nor a zero.
  std::string half = Pattern(181, 8, true);
  half[6] = '1';
  half[7] = '0';
  ScanBuilder b = Scan();
  b.Add(b.Facing(2.0, -0.2, 0.025, half));
  MessagePtr m = Feed(c, b);
  ASSERT_TRUE(m);
  ASSERT_EQ(List(m)->fiducials_count, 1u);
  const dravex_fiducial_item_t& f = List(m)->fiducials[0];
  EXPECT_EQ(f.id, -1);
  uint32_t first = b.FirstReflective(), last = b.LastReflective();
  EXPECT_NEAR(f.pose.x, (b.X(first) + b.X(last)) / 2, 0.01);
  EXPECT_NEAR(f.pose.y, (b.Y(first) + b.Y(last)) / 2, 0.01);

  // One reading of the beacon 0.06 m behind its line suppresses it.
  ScanBuilder off = Scan();
  off.Add(off.Facing(2.0, -0.2, 0.05, Pattern(181, 8)));
  off.Build();
  uint32_t mid = (off.FirstReflective() + off.LastReflective()) / 2;
  off.ranges[mid] = (float)(2.06 / cos(off.Bearing(mid)));
  m = Feed(c, off.Data());
  ASSERT_TRUE(m);
  EXPECT_EQ(List(m)->fiducials_count, 0u);

  struct Case {
    const char* name;
    void (*change)(dravex_laser_data_t*);
  } cases[] = {
      {"no intensities", [](dravex_laser_data_t* d) { d->intensity_count = 0; }},
      {"no readings",
       [](dravex_laser_data_t* d) {
         d->ranges_count = 0;
         d->intensity_count = 0;
       }},
      {"a last reflective reading that is no number",
       [](dravex_laser_data_t* d) {
         uint32_t last = 0;
         for (uint32_t i = 0; i < d->intensity_count; i++)
           if (d->intensity[i]) last = i;
         d->ranges[last] = NAN;
       }},
      {"no reflective readings",
       [](dravex_laser_data_t* d) { memset(d->intensity, 0, d->intensity_count); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScanBuilder s = Scan();
    s.Add(s.Facing(2.0, -0.2, 0.05, Pattern(181, 8)));
    s.Build();
    dravex_laser_data_t d = s.Data();
    k.change(&d);
    m = Feed(c, d);
    ASSERT_TRUE(m);
    EXPECT_EQ(List(m)->fiducials_count, 0u);
  }
}

TEST_F(LaserBarcodeTest, OnlyRunsAsWideAsABeaconAreIdentified) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);
  struct Case {
    double apart;
    uint32_t items;
  } cases[] = {{0.36, 1}, {0.44, 1}, {0.34, 0}, {0.46, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.apart << " m");
    // A matt wall 2 m ahead with a run of reflective readings on it whose
    // end points lie as near as the readings allow to the distance asked.
    ScanBuilder b = Scan();
    b.Add(fiducial_test::Beacon{2.0, -3.0, M_PI / 2, 6.0, "0"});
    b.Build();
    uint32_t first = b.FirstReadingAt(2.0, -0.2), last = first;
    auto apart = [&](uint32_t i) { return hypot(b.X(i) - b.X(first), b.Y(i) - b.Y(first)); };
    while (fabs(apart(last + 1) - k.apart) < fabs(apart(last) - k.apart)) last++;
    ASSERT_NEAR(apart(last), k.apart, 0.005);
    for (uint32_t i = first; i <= last; i++) b.intensity[i] = 1;
    MessagePtr m = Feed(c, b.Data());
    ASSERT_TRUE(m);
    EXPECT_EQ(List(m)->fiducials_count, k.items);
  }
}

TEST_F(LaserBarcodeTest, ScansItMustNotTrust) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);

  // Intensities for only part of the readings (some lasers send fewer):
  // the rest count as matt, and nothing past the array is read.
  ScanBuilder b = Scan();
  b.Add(b.Facing(2.0, -0.2, 0.05, Pattern(181, 8)));
  b.Build();
  b.intensity.resize(b.FirstReflective() + 20);
  b.intensity.shrink_to_fit();
  MessagePtr m = Feed(c, b.Data());
  ASSERT_TRUE(m);
  EXPECT_EQ(List(m)->fiducials_count, 0u);

  // A scan of another address reaching the driver's queue is not its
  // laser's: nothing is published.
  ScanBuilder other = Scan();
  other.Add(other.Facing(2.0, -0.2, 0.05, Pattern(181, 8)));
  ASSERT_TRUE(fiducial_test::Deliver(h.GetDriver(fiducial), h.Addr(DRAVEX_LASER_CODE, 1), other));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN));
}

TEST_F(LaserBarcodeTest, ListsCarryTheCurrentTimeAndGeometryIsRefused) {
  ASSERT_TRUE(Make());
  dravex_test::ManualClock clock(100.0);
  dravex_test::ScopedGlobalClock use(&clock);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(fiducial), 0);

  ScanBuilder b = Scan();
  b.Build();
  dravex_laser_data_t d = b.Data();
  laser->PublishData(DRAVEX_LASER_DATA_SCAN, &d);  // stamped 100
  clock.Set(250.0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, fiducial);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->timestamp, 250.0);

  m = c.Request(fiducial, DRAVEX_FIDUCIAL_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(laser->Requests().empty());
}

TEST(LaserBarcodeConfig, BadConfigurationsCreateNoDriver) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"no laser",
       "driver {\n  name = laserbarcode\n  provides = [fiducial:0]\n}\n", nullptr},
      {"nine stripes",
       "driver {\n  name = laserbarcode\n  provides = [fiducial:0]\n"
       "  requires = [laser:0]\n  bit_count = 9\n}\n",
       "laserbarcode bit_count 9 is not between 1 and 8"},
      {"no stripes",
       "driver {\n  name = laserbarcode\n  provides = [fiducial:0]\n"
       "  requires = [laser:0]\n  bit_count = 0\n}\n",
       "laserbarcode bit_count 0 is not between 1 and 8"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dravex_test::CapturedDiagnostics d;
    DriverHarness one;
    one.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    laserbarcode_Register(driverTable);
    EXPECT_FALSE(one.Configure("driver { name = scriptedlaser\n  provides = [laser:0]\n}\n" +
                               k.text));
    EXPECT_EQ(one.GetDriver(one.Addr(DRAVEX_FIDUCIAL_CODE, 0)), nullptr);
    if (k.error) {
      EXPECT_EQ(d.Count(k.error), 1);
    }
  }
}

TEST(LaserBarcodeCoverage, ShareOfTheFootprintOnAStripe) {
  struct Case {
    double ax, bx, expect;
  } cases[] = {
      {-1, 3, 1},            // covers the stripe [0, 2]
      {0.5, 1.5, 1},         // inside it
      {2.5, 3, 0},           // after it
      {-2, -0.5, 0},         // before it
      {-1, 1, 0.5},          // starts before, ends inside
      {1, 3, 0.5},           // starts inside, ends after
      {0, 1, 1},             // starts on the stripe's start
      {1, 2, 1},             // ends on its end
      {-2, 0, 0},            // ends on its start
      {0, 2, 1},             // ends on both boundaries
      {1.5, 0.5, 1},         // reversed, inside
      {3, 1, 0.5},           // reversed, half on it
      {1, 1, 0},             // no width
      {INFINITY, 1, 0},      // an end at infinity
      {NAN, 1, 0},           // an end that is no number
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.ax << " .. " << k.bx);
    EXPECT_NEAR(LaserBarcodeCoverage(k.ax, k.bx, 0, 2), k.expect, 1e-12);
  }
}

}  // namespace
