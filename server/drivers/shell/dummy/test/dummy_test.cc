/*
 * Runs the dummy driver inside the test harness and looks at it as a client would. Each test
 * configures one provided interface through Provide, and most then subscribe, which starts the
 * publishing, and check the records or refusals that come back. The last test stays with the
 * configuration and checks the reported errors instead.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dummy.h"

using dravex_test::DriverHarness;
using dravex_test::TestClient;

namespace {

struct DummyTest : ::testing::Test {
  DriverHarness h;
  void SetUp() override { dummy_Register(driverTable); }
  // Returns whether the configuration was accepted, so tests of bad rates expect false. The rate
  // is written with six decimals, as 100.000000 for the default.
  bool Provide(const std::string& what, double rate = 100) {
    return h.Configure("driver {\n  name = dummy\n  provides = [" + what +
                       "]\n  rate = " + std::to_string(rate) + "\n}\n");
  }
};

TEST_F(DummyTest, CannedScansAtItsRate) {
  ASSERT_TRUE(Provide("laser:0", 50));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_LASER_CODE)), 0);
  // Several scans in a row show that the record is repeated, not sent once.
  for (int i = 0; i < 3; i++) {
    auto m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN);
    ASSERT_NE(m, nullptr);
    auto* s = (dravex_laser_data_t*)m->GetPayload();
    ASSERT_EQ(s->ranges_count, 361u);
    ASSERT_EQ(s->intensity_count, 361u);
    EXPECT_FLOAT_EQ(s->ranges[360], 8.0f);
    EXPECT_EQ(s->intensity[0], 1);
    EXPECT_FLOAT_EQ(s->max_angle, (float)(M_PI / 2));
    EXPECT_EQ(s->id, 1u);
  }
}

// Requests of any subtype come back refused with their own subtype and body.
TEST_F(DummyTest, RefusesEveryRequestWithItsOwnBody) {
  ASSERT_TRUE(Provide("ranger:0"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_RANGER_CODE)), 0);
  dravex_ranger_config_t cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.max_range = 12.5;
  // Covers a request without a body and one with a body, as the refusal has to work for both.
  for (uint8_t subtype : {DRAVEX_RANGER_REQ_GET_GEOM, DRAVEX_RANGER_REQ_SET_CONFIG}) {
    auto reply = c.Request(h.Addr(DRAVEX_RANGER_CODE), subtype,
                           subtype == DRAVEX_RANGER_REQ_SET_CONFIG ? &cfg : nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    EXPECT_EQ(reply->GetHeader()->subtype, subtype);
    if (subtype == DRAVEX_RANGER_REQ_SET_CONFIG) {
      ASSERT_NE(reply->GetPayload(), nullptr);
      EXPECT_EQ(((dravex_ranger_config_t*)reply->GetPayload())->max_range, 12.5);
    }
  }
}

// An interface with nothing canned publishes nothing but still refuses.
TEST_F(DummyTest, UncannedInterfacePublishesNothing) {
  ASSERT_TRUE(Provide("sonar:0"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_SONAR_CODE)), 0);
  // At 100 Hz about twenty records would fall into these 0.2 s, so silence means that nothing is
  // published.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.2));
  auto reply = c.Request(h.Addr(DRAVEX_SONAR_CODE), DRAVEX_SONAR_REQ_GET_GEOM);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(DummyTest, CameraGreyLevelWrapsAfter256Frames) {
  // At 2000 Hz the 257 frames take only about 0.13 s.
  ASSERT_TRUE(Provide("camera:0", 2000));
  TestClient c(h, false, 2048);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_CAMERA_CODE)), 0);
  // Frame 255 carries the highest level and frame 256 must be back at 0. The comparison by number
  // also fails if a single frame is lost.
  for (int frame = 0; frame <= 256; frame++) {
    auto m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
    ASSERT_NE(m, nullptr) << frame;
    auto* img = (dravex_camera_data_t*)m->GetPayload();
    ASSERT_EQ(img->image_count, 230400u);
    EXPECT_EQ(img->bpp, 24u);
    EXPECT_EQ(img->image[0], (uint8_t)(frame % 256)) << frame;
    EXPECT_EQ(img->image[230399], img->image[0]);
  }
}

TEST_F(DummyTest, RateMustBePositiveAndBounded) {
  dravex_test::CapturedDiagnostics diag;
  // Zero fails the check for a positive rate and 2e6 the upper limit, each with its own message;
  // 1e6, the limit itself, must be accepted.
  EXPECT_FALSE(Provide("laser:0", 0));
  EXPECT_EQ(diag.Count("error   : dummy: rate must be a positive number of Hz, not 0"), 1);
  EXPECT_EQ(diag.Count("failed to initialise: rate is not a positive number of Hz"), 1);
  EXPECT_FALSE(Provide("laser:1", 2e6));
  EXPECT_EQ(diag.Count("error   : dummy: rate 2e+06 Hz is above the highest, 1e+06 Hz"), 1);
  EXPECT_TRUE(Provide("laser:2", 1e6));
}

}  // namespace
