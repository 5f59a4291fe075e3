// "sonartoranger" against a scripted sonar: the geometry learned at set-up,
// the requests it serves or refuses, and sonar data as ranger data.
#include <gtest/gtest.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "sonartoranger.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Make has to run before a test subscribes: the set-up that a subscription starts asks the sonar
// for its geometry, and the scripted answer must be waiting by then. After that a test works from
// both ends, as a client of the ranger and through the scripted sonar.
class SonarToRangerTest : public testing::Test {
 protected:
  // extra goes into the sonartoranger section as it stands, so it needs whole lines, each ending
  // in a newline. A failed ASSERT leaves only this function, and the calling test goes on.
  void Make(const std::string& extra, std::vector<dravex_pose3d_t> poses) {
    h.Register("scriptedsonar", ScriptedDevice::Factory<DRAVEX_SONAR_CODE>);
    sonartoranger_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver { name = scriptedsonar\n  provides = [sonar:0]\n}\n"
                            "driver {\n  name = sonartoranger\n  provides = [ranger:0]\n"
                            "  requires = [sonar:0]\n" + extra + "}\n"));
    sonar = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_SONAR_CODE, 0));
    ASSERT_TRUE(sonar);
    poses_ = poses;
    // g points into poses_, the fixture's copy, so the array it names outlives this call.
    dravex_sonar_geom_t g{(uint32_t)poses_.size(), poses_.data()};
    sonar->AckWith(DRAVEX_SONAR_REQ_GET_GEOM, &g);
  }
  // Without body the request carries no payload. A missing answer is noted with EXPECT, since
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  MessagePtr Ask(TestClient& c, uint8_t subtype, void* body = nullptr) {
    MessagePtr m = c.Request(ranger, subtype, body);
    EXPECT_TRUE(m) << "no answer to " << (int)subtype;
    return m;
  }

  // Members are built in this order and destroyed in reverse: diag is there before the harness and
  // still there while the harness goes down, and ranger needs h for its address.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t ranger = h.Addr(DRAVEX_RANGER_CODE, 0);
  ScriptedDevice* sonar = nullptr;
  std::vector<dravex_pose3d_t> poses_;
};

const std::vector<dravex_pose3d_t> kThree = {
    {0.1, 0.2, 0, 0, 0, 0}, {-0.1, 0.2, 0, 0.1, 0.2, 1.5}, {0, -0.3, 0.1, 0, 0, 3}};

TEST_F(SonarToRangerTest, GeometryFromTheSonarsPoses) {
  Make("", kThree);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ranger), 0);
  // The set-up's geometry answer goes to nobody.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_RANGER_REQ_GET_GEOM, 0.1));
  ASSERT_EQ(sonar->Requests(DRAVEX_SONAR_REQ_GET_GEOM).size(), 1u);

  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* g = static_cast<dravex_ranger_geom_t*>(m->GetPayload());
  ASSERT_EQ(g->element_poses_count, 3u);
  ASSERT_EQ(g->element_sizes_count, 3u);
  EXPECT_EQ(g->element_poses[1].x, -0.1);
  EXPECT_EQ(g->element_poses[1].pitch, 0.2);
  EXPECT_EQ(g->element_poses[2].z, 0.1);
  EXPECT_EQ(g->element_sizes[0].width, 0);
  // The size is the span of the poses on each axis: x from -0.1 to 0.1 gives 0.2, y from -0.3 to
  // 0.2 gives 0.5, z from 0 to 0.1 gives 0.1. These are computed, hence the tolerance, while the
  // element poses above pass through unchanged and compare exactly.
  EXPECT_NEAR(g->size.width, 0.2, 1e-12);
  EXPECT_NEAR(g->size.length, 0.5, 1e-12);
  EXPECT_NEAR(g->size.height, 0.1, 1e-12);
  EXPECT_EQ(g->pose.x, 0);
  EXPECT_EQ(g->pose.yaw, 0);
}

TEST_F(SonarToRangerTest, BuggyGeomZeroesElementsButNotTheExtents) {
  // The origin counts: two sonars at x 0.2 and 0.3 span 0.3.
  Make("  buggy_geom = 1\n", {{0.2, 0, 0.4, 0.1, 0.2, 1}, {0.3, 0, 0, 0, 0, 2}});
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ranger), 0);
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_GEOM);
  auto* g = static_cast<dravex_ranger_geom_t*>(m->GetPayload());
  ASSERT_EQ(g->element_poses_count, 2u);
  EXPECT_EQ(g->element_poses[0].z, 0);
  EXPECT_EQ(g->element_poses[0].roll, 0);
  EXPECT_EQ(g->element_poses[0].pitch, 0);
  EXPECT_EQ(g->element_poses[0].yaw, 1);
  EXPECT_NEAR(g->size.width, 0.3, 1e-12);
  // The first sonar's z of 0.4 still counts here although its element reports 0, so the extents
  // have to come from the poses as the sonar sent them.
  EXPECT_NEAR(g->size.height, 0.4, 1e-12);
}

TEST_F(SonarToRangerTest, RequestsItServesAndRefuses) {
  Make("", kThree);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ranger), 0);
  sonar->AckEmpty(DRAVEX_SONAR_REQ_POWER);
  struct Case {
    uint32_t type, subtype;
    uint8_t answer;
  } queries[] = {{3, 255, DRAVEX_MSGTYPE_RESP_ACK}, {3, 1, DRAVEX_MSGTYPE_RESP_ACK},
                 {3, 2, DRAVEX_MSGTYPE_RESP_ACK},   {3, 3, DRAVEX_MSGTYPE_RESP_NACK},
                 {3, 4, DRAVEX_MSGTYPE_RESP_NACK},  {3, 5, DRAVEX_MSGTYPE_RESP_NACK}};
  for (const Case& k : queries) {
    SCOPED_TRACE(k.subtype);
    dravex_support_req_t q{k.type, k.subtype};
    EXPECT_EQ(Ask(c, DRAVEX_CAPABILITIES_REQ, &q)->GetHeader()->type, k.answer);
  }

  dravex_ranger_power_req_t power{0};
  EXPECT_EQ(Ask(c, DRAVEX_RANGER_REQ_POWER, &power)->GetHeader()->type,
            DRAVEX_MSGTYPE_RESP_ACK);
  auto sent = sonar->Requests(DRAVEX_SONAR_REQ_POWER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(static_cast<dravex_sonar_power_req_t*>(sent[0]->GetPayload())->state, 0);
  // The same request without a payload is refused.
  EXPECT_EQ(Ask(c, DRAVEX_RANGER_REQ_POWER)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  // No configuration of its own: seven zeros, even though the support
  // query says otherwise.
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_CONFIG);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* cfg = static_cast<dravex_ranger_config_t*>(m->GetPayload());
  EXPECT_EQ(cfg->max_range, 0);
  EXPECT_EQ(cfg->frequency, 0);

  // Both requests carry a payload, so the refusals below cannot come from a missing body, as the
  // one for power did.
  dravex_ranger_intns_req_t intns{1};
  dravex_ranger_config_t set{};
  EXPECT_EQ(Ask(c, DRAVEX_RANGER_REQ_INTNS, &intns)->GetHeader()->type,
            DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(Ask(c, DRAVEX_RANGER_REQ_SET_CONFIG, &set)->GetHeader()->type,
            DRAVEX_MSGTYPE_RESP_NACK);

  // The geometry request is passed on to the sonar: once the sonar refuses, the ranger refuses
  // too, though set-up had already learned a geometry.
  sonar->Refuse(DRAVEX_SONAR_REQ_GET_GEOM);
  EXPECT_EQ(Ask(c, DRAVEX_RANGER_REQ_GET_GEOM)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(SonarToRangerTest, SonarDataBecomesRangerData) {
  Make("", kThree);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ranger), 0);
  std::vector<float> ranges{1.5f, 2.25f, 3.0f};
  dravex_sonar_data_t d{3, ranges.data()};
  sonar->PublishData(DRAVEX_SONAR_DATA_RANGES, &d);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, ranger);
  ASSERT_TRUE(m);
  auto* r = static_cast<dravex_ranger_data_range_t*>(m->GetPayload());
  ASSERT_EQ(r->ranges_count, 3u);
  EXPECT_EQ(r->ranges[1], 2.25);

  // No readings and a null array still make a message, with a count of 0.
  dravex_sonar_data_t none{0, nullptr};
  sonar->PublishData(DRAVEX_SONAR_DATA_RANGES, &none);
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, ranger);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_ranger_data_range_t*>(m->GetPayload())->ranges_count, 0u);

  std::vector<dravex_pose3d_t> two{{0.5, 0, 0, 0, 0, 0}, {0, 0.5, 0, 0, 0, 1}};
  dravex_sonar_geom_t g{2, two.data()};
  sonar->PublishData(DRAVEX_SONAR_DATA_GEOM, &g);
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_GEOM, ranger);
  ASSERT_TRUE(m);
  auto* rg = static_cast<dravex_ranger_geom_t*>(m->GetPayload());
  ASSERT_EQ(rg->element_poses_count, 2u);
  EXPECT_EQ(rg->element_poses[1].yaw, 1);
  // x runs from 0 to 0.5. Geometry that the sonar publishes unasked is translated as well, with
  // its own two elements and not the three from set-up.
  EXPECT_NEAR(rg->size.width, 0.5, 1e-12);
}

}  // namespace
