// "AioToSonar" against a scripted aio device: the sensor keys, ranges from
// voltages, the geometry and power requests, running without an input, and
// the pause of its cycle.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "aiotosonar.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// The fixture configures an AioToSonar driver fed by a scripted aio device that the tests publish
// voltages through. A test calls Make once and asserts on it, so aio and driver are not null in
// the lines that follow.
class AioToSonarTest : public testing::Test {
 protected:
  AioToSonarTest() {
    h.Register("scriptedaio", ScriptedDevice::Factory<DRAVEX_AIO_CODE>);
    AioToSonar_Register(driverTable);
  }
  // Writes two driver sections, the aio device first, and puts keys into the second. Passing ""
  // for requires leaves the sonar driver without an input. False means that the configuration
  // failed or that a driver was not found under its expected type.
  bool Make(const std::string& keys, const char* requires = "  requires = [aio:0]\n") {
    if (!h.Configure("driver { name = scriptedaio\n  provides = [aio:0]\n}\n"
                     "driver {\n  name = AioToSonar\n  provides = [sonar:0]\n" +
                     std::string(requires) + keys + "}\n"))
      return false;
    aio = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_AIO_CODE, 0));
    driver = h.GetDriverAs<AioToSonar>(sonar);
    return aio && driver;
  }

  // Members are built in this order and destroyed in reverse, so diag outlives the harness, and h
  // exists before sonar asks it for an address.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t sonar = h.Addr(DRAVEX_SONAR_CODE, 0);
  ScriptedDevice* aio = nullptr;
  AioToSonar* driver = nullptr;
};

TEST_F(AioToSonarTest, SensorKeysAreReadUpToTheFirstGap) {
  // Port -1 is refused with an error, but sonar02 after it is still read. The missing sonar03 ends
  // the list, so sonar04 is never reached and ports 0 and 4 remain.
  ASSERT_TRUE(Make("  sonar00 = [0, 0.1, 0.2, 0.3, 0, 0, 90]\n"
                   "  sonar01 = [-1, 0, 0, 0, 0, 0, 0]\n"
                   "  sonar02 = [4, 0, 0, 0, 0, 0, 0]\n"
                   "  sonar04 = [5, 0, 0, 0, 0, 0, 0]\n"));
  EXPECT_EQ(diag.Count("error   : Could not read the port configuration of sensor sonar01.\n"),
            1);
  const auto& s = driver->Sensors();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].port, 0);
  EXPECT_DOUBLE_EQ(s[0].pose.z, 0.3);
  // The last value of a key is in degrees and the pose holds radians: 90 becomes pi / 2.
  EXPECT_NEAR(s[0].pose.yaw, M_PI / 2, 1e-12);
  EXPECT_EQ(s[1].port, 4);
  EXPECT_EQ(driver->SamplingPeriod(), 20000);
}

TEST_F(AioToSonarTest, ASensorKeyOfSixValuesEndsTheList) {
  // A key needs seven values. The short sonar00 hides the complete sonar01, yet the driver loads
  // and answers with no poses.
  ASSERT_TRUE(Make("  sonar00 = [0, 0, 0, 0, 0, 0]\n  sonar01 = [1, 0, 0, 0, 0, 0, 0]\n"));
  EXPECT_TRUE(driver->Sensors().empty());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(sonar), 0);
  MessagePtr m = c.Request(sonar, DRAVEX_SONAR_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(static_cast<dravex_sonar_geom_t*>(m->GetPayload())->poses_count, 0u);
}

TEST_F(AioToSonarTest, VoltagesBecomeRanges) {
  ASSERT_TRUE(Make("  sonar00 = [0, 0.1, 0, 0, 0, 0, 0]\n  sonar01 = [5, 0, 0.2, 0, 0, 0, 0]\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(sonar), 0);
  // Data published before the driver has subscribed to the aio device could go unseen, so wait for
  // that first.
  ASSERT_TRUE(RunUntil(h, [&] {
    return aio->Subscriptions() == 1;
  }));
  float v[3] = {1.5f, 2, 3};
  dravex_aio_data_t d{3, v};
  aio->PublishData(DRAVEX_AIO_DATA_STATE, &d);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_SONAR_DATA_RANGES, sonar);
  ASSERT_TRUE(m);
  auto* r = static_cast<dravex_sonar_data_t*>(m->GetPayload());
  ASSERT_EQ(r->ranges_count, 2u);
  // Port 0 reads 1.5 V, which gives 1.5 * 2.5918 = 3.8877. A port beyond the voltages gives 0, so
  // that ranges stay aligned with the sensors.
  EXPECT_FLOAT_EQ(r->ranges[0], 1.5f * 2.5918f);
  EXPECT_EQ(r->ranges[1], 0.0f);  // port 5 of three voltages

  // A message without a payload yields no ranges, and the driver goes on to answer the requests
  // below.
  aio->PublishData(DRAVEX_AIO_DATA_STATE, nullptr);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_SONAR_DATA_RANGES, 0.2));

  m = c.Request(sonar, DRAVEX_SONAR_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  auto* g = static_cast<dravex_sonar_geom_t*>(m->GetPayload());
  ASSERT_EQ(g->poses_count, 2u);
  EXPECT_DOUBLE_EQ(g->poses[0].x, 0.1);
  EXPECT_DOUBLE_EQ(g->poses[1].y, 0.2);
  dravex_sonar_power_req_t on{1};
  m = c.Request(sonar, DRAVEX_SONAR_REQ_POWER, &on);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(AioToSonarTest, WithoutAnInputItRunsAndPublishesNothing) {
  // A samplingperiod of 0 is replaced by the default of 20000.
  ASSERT_TRUE(Make("  sonar00 = [0, 0, 0, 0, 0, 0, 0]\n  samplingperiod = 0\n", ""));
  EXPECT_EQ(
      diag.Count("error   : Could not read the address of the AIO device from the config file.\n"),
      1);
  EXPECT_EQ(driver->SamplingPeriod(), 20000);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(sonar), 0);
  // Waiting, rather than counting at once, keeps the test independent of whether this is logged
  // before Subscribe returns.
  ASSERT_TRUE(diag.WaitFor("error   : Could not find the aio device\n"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.2));
  // Still serving requests.
  MessagePtr m = c.Request(sonar, DRAVEX_SONAR_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_sonar_geom_t*>(m->GetPayload())->poses_count, 1u);
}

TEST_F(AioToSonarTest, ThePauseMakesUpForTheCycleTime) {
  // The expected values fit correction = 0.6 * old + 0.4 * (20000 - cycle) and pause = 20000 -
  // work + correction. A 25000 cycle gives 0.4 * -5000 = -2000, hence a pause of 18000
  // microseconds.
  ASSERT_TRUE(Make(""));
  // Times in seconds: previous start, this start, now; the correction
  // before the call and after it (microseconds), and the pause.
  struct Case {
    double prev, start, now, correction, after;
    int64_t sec, nsec;
  } cases[] = {
      // The first cycle: no time since the previous start.
      {10.0, 10.0, 10.001, 20000 * -0.4 / 0.6, 0.0, 0, 19000000},
      // Cycles of exactly the period keep the correction at 0.
      {10.0, 10.02, 10.025, 0.0, 0.0, 0, 15000000},
      // A cycle 5 ms too long: the next pause is 2 ms shorter.
      {10.0, 10.025, 10.025, 0.0, -2000.0, 0, 18000000},
      // Work that outlasts the period: a negative pause, no sleep.
      {10.0, 10.02, 10.05, 0.0, 0.0, 0, -10000000},
      // Far behind: whole seconds, negative.
      {0.0, 0.02, 2.52, 0.0, 0.0, -2, -480000000},
  };
  for (const Case& k : cases) {
    // The correction carries over from call to call, so it is set for each case to keep the cases
    // independent.
    driver->SetSleepCorrection(k.correction);
    AioToSonar::Pause p = driver->ComputeSleepDuration(k.prev, k.start, k.now);
    EXPECT_NEAR(driver->SleepCorrection(), k.after, 1e-6) << k.start << " " << k.now;
    EXPECT_EQ(p.sec, k.sec) << k.start << " " << k.now;
    EXPECT_EQ(p.nsec, k.nsec) << k.start << " " << k.now;
  }
}

}  // namespace
