// "bumper2laser" against a scripted bumper: the scans of each resolution and
// range resolution, bumper records of other sizes, and the configuration and
// geometry requests.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "bumper2laser.h"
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

const double kDeg = M_PI / 180.0;

// The worker subscribes to the bumper once it runs.
bool Subscribed(DriverHarness& h, ScriptedDevice* bumper) {
  // Polls through the harness until the bumper counts one subscriber. A state published before
  // that would not reach the driver, and the test would wait for a scan in vain.
  return RunUntil(h, [&] {
    return bumper->Subscriptions() == 1;
  });
}

class Bumper2LaserTest : public testing::Test {
 protected:
  // Both driver names have to be registered before Make configures them.
  Bumper2LaserTest() {
    h.Register("scriptedbumper", ScriptedDevice::Factory<DRAVEX_BUMPER_CODE>);
    bumper2laser_Register(driverTable);
  }
  // Adds keys to the laser's section of the configuration, then subscribes and waits for the
  // worker. The bumper pointer is null until this has run, so Press needs a successful Make first.
  bool Make(const std::string& keys) {
    if (!h.Configure("driver { name = scriptedbumper\n  provides = [bumper:0]\n}\n"
                     "driver {\n  name = bumper2laser\n  provides = [laser:0]\n"
                     "  requires = [bumper:0]\n" + keys + "}\n"))
      return false;
    bumper = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_BUMPER_CODE, 0));
    return c.Subscribe(laser) == 0 && Subscribed(h, bumper);
  }

  // n is the count the record claims; the third entry exists so that a count of 3 still points at
  // real bytes.
  void Press(uint32_t n, uint8_t b0, uint8_t b1) {
    uint8_t pressed[3] = {b0, b1, 0};
    dravex_bumper_data_t d{n, pressed};
    bumper->PublishData(DRAVEX_BUMPER_DATA_STATE, &d);
  }
  MessagePtr Scan(double timeout = 5.0) {
    return c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, timeout);
  }
  // The result points into the message, so the MessagePtr must outlive its use.
  static dravex_laser_data_t* Body(const MessagePtr& m) {
    return static_cast<dravex_laser_data_t*>(m->GetPayload());
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE, 0);
  ScriptedDevice* bumper = nullptr;
  // Built from h and therefore declared after it, which also means that the client is destroyed
  // before the harness.
  TestClient c{h};
};

TEST_F(Bumper2LaserTest, EachHalfShowsItsBumper) {
  ASSERT_TRUE(Make(""));
  // Bumper 0 is free and bumper 1 pressed, so the lower beam indices must be the short ones.
  Press(2, 0, 1);
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  dravex_laser_data_t* s = Body(m);
  ASSERT_EQ(s->ranges_count, 361u);
  ASSERT_EQ(s->intensity_count, 361u);
  EXPECT_NEAR(s->min_angle, -M_PI / 2, 1e-6);
  EXPECT_NEAR(s->max_angle, M_PI / 2, 1e-6);
  EXPECT_NEAR(s->resolution, 0.5 * kDeg, 1e-7);
  EXPECT_EQ(s->max_range, 8.0f);
  for (uint32_t i = 0; i < 361; i++) {
    // 361 / 2 is 180 in integers, so the middle beam, number 180, belongs to bumper 0.
    EXPECT_EQ(s->ranges[i], i < 180 ? 0.01f : 8.0f) << i;
    EXPECT_EQ(s->intensity[i], 255) << i;
  }
  EXPECT_EQ(s->id, 0u);
  // The swapped state must swap the two halves, and the id must go up by one.
  Press(2, 1, 0);
  m = Scan();
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->id, 1u);
  EXPECT_EQ(Body(m)->ranges[0], 8.0f);
  EXPECT_EQ(Body(m)->ranges[360], 0.01f);
}

TEST_F(Bumper2LaserTest, OtherBumperCountsGiveNoScan) {
  ASSERT_TRUE(Make(""));
  // All three are pressed, so a driver that merely used the first two would be caught publishing a
  // scan.
  Press(3, 1, 1);
  bumper->PublishData(DRAVEX_BUMPER_DATA_STATE, nullptr);  // ignored
  EXPECT_FALSE(Scan(0.2));
  Press(2, 0, 0);
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  // The id is still 0: the records before this one did not use up a scan number.
  EXPECT_EQ(Body(m)->id, 0u);
  // Records that give no scan still count as handled.
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// Not built on the fixture, because each case needs its own harness and a driver constructed with
// its own keys.
TEST(Bumper2LaserKeys, ResolutionsAndRangeResolutions) {
  struct Case {
    std::string keys;
    double min_deg, max_deg, max_range, free_beam, pressed_beam;
    const char* error;
  } cases[] = {
      {"  resolution = 25\n", -90, 0, 8, 8, 0.01, nullptr},
      {"  resolution = 100\n", -90, 270, 8, 8, 0.01, nullptr},
      {"  resolution = 30\n", -90, 90, 8, 8, 0.01,
       "error   : Invalid angular resolution 30. Defaulting to 50 (0.5 degree)\n"},
      {"  range_res = 10\n", -90, 90, 80, 800, 0.1, nullptr},
      {"  range_res = 100\n", -90, 90, 150, 15000, 1, nullptr},
      {"  range_res = 7\n", -90, 90, 8, 56, 0.07, "warning : Invalid range_res!\n"},
      {"  occupied_value = 0.5\n", -90, 90, 8, 8, 0.5, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    // Has to exist before Configure, since the complaint about a bad resolution comes from the
    // driver's constructor.
    dravex_test::CapturedDiagnostics d;
    DriverHarness h;
    h.Register("scriptedbumper", ScriptedDevice::Factory<DRAVEX_BUMPER_CODE>);
    bumper2laser_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver { name = scriptedbumper\n  provides = [bumper:0]\n}\n"
                            "driver {\n  name = bumper2laser\n  provides = [laser:0]\n"
                            "  requires = [bumper:0]\n" + k.keys + "}\n"));
    TestClient c(h);
    dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE, 0);
    ASSERT_EQ(c.Subscribe(laser), 0);
    auto* bumper = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_BUMPER_CODE, 0));
    ASSERT_TRUE(Subscribed(h, bumper));
    uint8_t pressed[2] = {1, 0};
    dravex_bumper_data_t b{2, pressed};
    bumper->PublishData(DRAVEX_BUMPER_DATA_STATE, &b);
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
    ASSERT_TRUE(m);
    auto* s = static_cast<dravex_laser_data_t*>(m->GetPayload());
    // The resolution changes the angle covered, not the number of beams: 25 spans 360 * 0.25 = 90
    // degrees, from -90 to 0.
    EXPECT_EQ(s->ranges_count, 361u);
    EXPECT_NEAR(s->min_angle, k.min_deg * kDeg, 1e-5);
    EXPECT_NEAR(s->max_angle, k.max_deg * kDeg, 1e-5);
    EXPECT_FLOAT_EQ(s->max_range, (float)k.max_range);
    EXPECT_FLOAT_EQ(s->ranges[0], (float)k.free_beam);       // bumper 1 is free
    EXPECT_FLOAT_EQ(s->ranges[360], (float)k.pressed_beam);  // bumper 0 is pressed
    if (k.error) {
      // At least one rather than exactly one: the range_res warning comes with each computation of
      // the maximum range.
      EXPECT_GE(d.Count(k.error), 1);
    }
  }
}

TEST_F(Bumper2LaserTest, ConfigurationAndGeometryRequests) {
  ASSERT_TRUE(Make("  pose = [0.1, -0.2, 90]\n"));
  MessagePtr m = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* cfg = static_cast<dravex_laser_config_t*>(m->GetPayload());
  // The configuration is available before any bumper state has arrived, since it comes from the
  // driver's settings and not from a scan.
  EXPECT_NEAR(cfg->min_angle, -M_PI / 2, 1e-6);
  EXPECT_NEAR(cfg->max_angle, M_PI / 2, 1e-6);
  EXPECT_NEAR(cfg->resolution, 0.5 * kDeg, 1e-7);
  EXPECT_EQ(cfg->max_range, 8.0f);
  EXPECT_FLOAT_EQ(cfg->range_res, 0.001f);
  EXPECT_EQ(cfg->intensity, 0);
  EXPECT_EQ(cfg->scanning_frequency, 0);

  m = c.Request(laser, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  auto* g = static_cast<dravex_laser_geom_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(g->pose.x, 0.1);
  EXPECT_DOUBLE_EQ(g->pose.y, -0.2);
  EXPECT_EQ(g->pose.z, 0);
  EXPECT_EQ(g->size.width, 0.15);
  EXPECT_EQ(g->size.length, 0.15);
  EXPECT_EQ(g->size.height, 0);

  // A set configuration comes back as it went; later scans follow it.
  dravex_laser_config_t want{(float)(-90 * kDeg), (float)(90 * kDeg), (float)(1 * kDeg),
                             8.0f, 0.01f, 1, 5.0f};
  m = c.Request(laser, DRAVEX_LASER_REQ_SET_CONFIG, &want);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* echo = static_cast<dravex_laser_config_t*>(m->GetPayload());
  // Exact comparison is right here, because the acknowledgement returns the request's record and
  // not values converted back from hundredths of a degree.
  EXPECT_EQ(echo->resolution, want.resolution);
  EXPECT_EQ(echo->scanning_frequency, 5.0f);
  m = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(m);
  cfg = static_cast<dravex_laser_config_t*>(m->GetPayload());
  // This answer, in contrast, has been through the stored integers, hence the tolerance.
  EXPECT_NEAR(cfg->resolution, 1 * kDeg, 1e-7);
  EXPECT_FLOAT_EQ(cfg->range_res, 0.01f);
  EXPECT_EQ(cfg->intensity, 1);
  // The 8 m in the request is not kept: the maximum follows from the range resolution, and 10 mm
  // stands for 80 m.
  EXPECT_EQ(cfg->max_range, 80.0f);
  Press(2, 0, 0);
  MessagePtr s = Scan();
  ASSERT_TRUE(s);
  EXPECT_NEAR(Body(s)->min_angle, -90 * kDeg, 1e-5);
  // 361 beams one degree apart cover 360 degrees, so a scan starting at -90 ends at 270.
  EXPECT_NEAR(Body(s)->max_angle, 270 * kDeg, 1e-5);
  EXPECT_FLOAT_EQ(Body(s)->ranges[0], 800.0f);

  // Refused: a set configuration without body, and the support query.
  m = c.Request(laser, DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  dravex_support_req_t q{DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM};
  m = c.Request(laser, DRAVEX_CAPABILITIES_REQ, &q);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST(Bumper2LaserConfig, MissingAddressesFailTheDriver) {
  // Each string leaves out one of the two addresses, so the two cases reach different error
  // returns in the constructor.
  for (const char* keys : {"  requires = [bumper:0]\n", "  provides = [laser:0]\n"}) {
    dravex_test::CapturedDiagnostics d;
    DriverHarness h;
    bumper2laser_Register(driverTable);
    EXPECT_FALSE(h.Configure(std::string("driver {\n  name = bumper2laser\n") + keys + "}\n"))
        << keys;
  }
}

}  // namespace
