// The laser transforms against a scripted laser: the configuration space of
// a disc robot, the resampling to a fixed grid, scans they drop, and the
// requests they relay whole to the input laser.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "lasercspace.h"
#include "laserrescan.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

struct InputScan {
  float min_angle;
  float resolution;
  std::vector<float> ranges;
};

class LaserTransformTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    lasercspace_Register(driverTable);
    laserrescan_Register(driverTable);
  }
  // The transform named driver with the settings given, over laser:0, its
  // output subscribed by the client.
  void Make(const std::string& driver, const std::string& settings) {
    ASSERT_TRUE(h.Configure("driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
                            "driver { name = " + driver +
                            "\n provides = [laser:1]\n requires = [laser:0]\n" + settings +
                            "}\n"));
    input = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
    ASSERT_TRUE(input);
    ASSERT_EQ(client.Subscribe(output), 0);
  }
  void Send(const InputScan& in) {
    dravex_laser_data_t scan{};
    scan.min_angle = in.min_angle;
    scan.resolution = in.resolution;
    scan.max_angle = in.min_angle + in.resolution * (in.ranges.size() - 1);
    scan.max_range = 8.0f;
    scan.ranges_count = (uint32_t)in.ranges.size();
    scan.ranges = const_cast<float*>(in.ranges.data());
    std::vector<uint8_t> intensity(in.ranges.size(), 7);
    scan.intensity_count = (uint32_t)intensity.size();
    scan.intensity = intensity.data();
    scan.id = 42;
    input->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
  }
  // The output scan of one input scan.
  MessagePtr Transform(const InputScan& in) {
    Send(in);
    return client.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, output);
  }
  static dravex_laser_data_t* Scan(const MessagePtr& m) {
    return static_cast<dravex_laser_data_t*>(m->GetPayload());
  }
  static void ExpectRanges(const MessagePtr& m, const std::vector<float>& want) {
    ASSERT_TRUE(m);
    dravex_laser_data_t* s = Scan(m);
    ASSERT_EQ(s->ranges_count, want.size());
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_NEAR(s->ranges[i], want[i], 1e-3) << "beam " << i;
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  TestClient client{h};
  dravex_devaddr_t output = h.Addr(DRAVEX_LASER_CODE, 1);
  ScriptedDevice* input = nullptr;
};

const InputScan kThreeBeams{-0.1f, 0.1f, {2.0f, 1.0f, 2.0f}};

TEST_F(LaserTransformTest, CSpaceOfADisc) {
  Make("lasercspace", " radius = 0.5\n");
  MessagePtr m = Transform(kThreeBeams);
  // The side beams pass the middle point 0.1 m off: the disc touches it
  // about 0.505 m along them.
  ExpectRanges(m, {0.505f, 0.5f, 0.505f});
  dravex_laser_data_t* s = Scan(m);
  EXPECT_EQ(s->min_angle, -0.1f);
  EXPECT_EQ(s->resolution, 0.1f);
  EXPECT_EQ(s->max_angle, kThreeBeams.min_angle + 2 * kThreeBeams.resolution);
  EXPECT_EQ(s->max_range, 8.0f);
  EXPECT_EQ(s->intensity_count, 0u);
  EXPECT_EQ(s->id, 0u);
}

TEST_F(LaserTransformTest, CSpaceTestsOnlyEveryStepthPoint) {
  Make("lasercspace", " radius = 0.5\n step = 2\n");
  ExpectRanges(Transform(kThreeBeams), {1.5f, 0.5f, 1.5f});
}

TEST_F(LaserTransformTest, CSpaceCloserThanTheRadiusIsZero) {
  Make("lasercspace", " radius = 0.5\n");
  // A point 0.3 m ahead blocks every beam passing within 0.5 m of it; the
  // beam 1.4 rad off passes about 0.3 m from it.
  ExpectRanges(Transform({0.0f, 1.4f, {0.3f, 3.0f}}), {0.0f, 0.0f});
  // Far apart beams keep their own range less the radius.
  ExpectRanges(Transform({0.0f, (float)M_PI, {2.0f, 3.0f}}), {1.5f, 2.5f});
}

TEST_F(LaserTransformTest, RescanInterpolatesOnTheGrid) {
  // min_angle and max_angle in degrees: -0.1 rad and 0.1 rad.
  Make("laserrescan", " min_angle = -5.729578\n max_angle = 5.729578\n scan_count = 3\n");
  const InputScan five{-0.2f, 0.1f, {1, 2, 3, 4, 5}};
  MessagePtr m = Transform(five);
  ExpectRanges(m, {2, 3, 4});
  EXPECT_NEAR(Scan(m)->resolution, 0.1, 1e-6);
  EXPECT_NEAR(Scan(m)->min_angle, -0.1, 1e-6);
  EXPECT_NEAR(Scan(m)->max_angle, 0.1, 1e-6);
  EXPECT_EQ(Scan(m)->max_range, 8.0f);
  EXPECT_EQ(Scan(m)->intensity_count, 0u);
}

// One harness per configuration: a table over fresh fixtures.
class RescanGrid : public LaserTransformTest,
                   public testing::WithParamInterface<std::pair<const char*, std::vector<float>>> {};

TEST_P(RescanGrid, Ranges) {
  Make("laserrescan", GetParam().first);
  ExpectRanges(Transform({-0.2f, 0.1f, {1, 2, 3, 4, 5}}), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, RescanGrid,
    testing::Values(
        // Angles in degrees: -0.15 rad and 0.15 rad.
        std::make_pair(" min_angle = -8.594367\n max_angle = 8.594367\n scan_count = 3\n",
                       std::vector<float>{1.5f, 3, 4.5f}),
        // Beyond either end of the input: the end's range.
        std::make_pair(" min_angle = -30\n max_angle = 30\n scan_count = 3\n",
                       std::vector<float>{1, 3, 5})));

TEST_F(LaserTransformTest, RescanDropsScansWithoutResolutionOrRanges) {
  Make("laserrescan", "");
  Send({-1.5f, 0.0f, {1, 2, 3}});  // a converter that has no configuration yet
  Send({-1.5f, -0.1f, {1, 2, 3}});
  Send({-1.5f, 0.1f, {}});
  Send({NAN, 0.1f, {1, 2, 3}});
  EXPECT_TRUE(client.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 0.1));
  // With its defaults: 181 beams a degree apart over the half circle.
  std::vector<float> ranges(361, 8.0f);
  MessagePtr m = Transform({(float)(-M_PI / 2), (float)(M_PI / 360), ranges});
  ASSERT_TRUE(m);
  EXPECT_EQ(Scan(m)->ranges_count, 181u);
  EXPECT_NEAR(Scan(m)->resolution, 0.017453, 1e-6);
  EXPECT_EQ(Scan(m)->ranges[180], 8.0f);
}

TEST_F(LaserTransformTest, OtherLaserDataAndEmptyMessagesAreNotTransformed) {
  Make("lasercspace", "");
  input->PublishData(DRAVEX_LASER_DATA_SCAN, nullptr);
  dravex_laser_data_scanpose_t sp{};
  input->PublishData(DRAVEX_LASER_DATA_SCANPOSE, &sp);
  EXPECT_TRUE(client.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.1));
  ExpectRanges(Transform(kThreeBeams), {0.505f, 0.5f, 0.505f});
}

TEST_F(LaserTransformTest, RequestsAreTheInputsToAnswer) {
  Make("laserrescan", "");
  // A property request, answered by the input and re-addressed.
  input->AckEcho(DRAVEX_GET_DBLPROP_REQ);
  dravex_prop_double_req_t prop{};
  prop.key = const_cast<char*>("range_res");
  prop.key_count = 10;
  prop.value = 0.25;
  MessagePtr p = client.Request(output, DRAVEX_GET_DBLPROP_REQ, &prop, sizeof prop);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(p->GetHeader()->addr.index, 1);
  EXPECT_EQ(static_cast<dravex_prop_double_req_t*>(p->GetPayload())->value, 0.25);
  // Refused by the input: the requester hears the refusal.
  MessagePtr g = client.Request(output, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(g->GetHeader()->addr.index, 1);
  EXPECT_EQ(input->Requests(DRAVEX_LASER_REQ_GET_GEOM).size(), 1u);
  // Unsubscribed, the transform refuses on its own.
  ASSERT_EQ(client.Unsubscribe(output), 0);
  input->ClearRequests();
  MessagePtr late = client.Request(output, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(input->Requests().empty());
}

// "lasercspace" whose input has a fifth of a second to answer.
class ImpatientCSpace : public LaserCSpace {
 public:
  ImpatientCSpace(ConfigFile* cf, int section) : LaserCSpace(cf, section) {
    relay.SetTimeout(0.2);
  }
  static Driver* Init(ConfigFile* cf, int section) { return new ImpatientCSpace(cf, section); }
};

TEST_F(LaserTransformTest, ASilentInputDoesNotHoldTheNextRequest) {
  h.Register("impatientcspace", ImpatientCSpace::Init);
  Make("impatientcspace", "");
  input->Hold(DRAVEX_LASER_REQ_GET_CONFIG);
  TestClient other(h);
  client.SendRequest(output, DRAVEX_LASER_REQ_GET_CONFIG);
  other.SendRequest(output, DRAVEX_LASER_REQ_GET_GEOM);
  MessagePtr refused = client.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->GetHeader()->addr.index, 1);
  // The held request went on once the first was given up.
  MessagePtr next = other.WaitFor(-1, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(next);
  EXPECT_EQ(input->Requests(DRAVEX_LASER_REQ_GET_GEOM).size(), 1u);
  // The late answer reaches nobody.
  dravex_laser_config_t late{};
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_ACK, &late));
  EXPECT_TRUE(client.NothingArrives(-1, DRAVEX_LASER_REQ_GET_CONFIG, 0.1));
}

TEST_F(LaserTransformTest, InputThatIsItselfIsRefusedAtLoad) {
  // A transform of its own output is a cycle of requirements.
  EXPECT_FALSE(h.Configure("driver { name = lasercspace\n provides = [laser:1]\n"
                           " requires = [laser:1]\n}\n"));
  EXPECT_EQ(diag.Count("the requirements form a cycle"), 1);
}

TEST(LaserTransformSetup, RefusedSettings) {
  auto reg = [] {
    driverTable->AddDriver("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    lasercspace_Register(driverTable);
    laserrescan_Register(driverTable);
  };
  const std::string laser = "driver { name = scriptedlaser\n provides = [laser:0]\n}\n";
  struct Case {
    const char* driver;
    const char* settings;
    const char* error;
  } cases[] = {
      {"lasercspace", " step = 0\n", "error   : step must be at least 1, not 0\n"},
      {"laserrescan", " scan_count = 1\n", "error   : scan_count must be at least 2, not 1\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.driver);
    EXPECT_EQ(dravex_test::RefusalCount(reg,
                                        laser + "driver { name = " + k.driver +
                                            "\n provides = [laser:1]\n requires = [laser:0]\n" +
                                            k.settings + "}\n",
                                        k.error),
              1);
  }
}

}  // namespace
