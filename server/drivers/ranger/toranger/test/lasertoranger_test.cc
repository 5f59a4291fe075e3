// "lasertoranger" against a scripted laser: start-up, the support query,
// the translated requests and answers, data conversion, and requests of
// several clients at once.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "lasertoranger.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// All values but range_res are exact in a float, so they can be compared with EXPECT_EQ after
// widening to double; 0.001f is not, and has to be compared with the widened float rather than
// with 0.001.
dravex_laser_config_t LaserConfig() {
  dravex_laser_config_t c{};
  c.min_angle = -1.5f;
  c.max_angle = 1.5f;
  c.resolution = 0.25f;
  c.max_range = 8.0f;
  c.range_res = 0.001f;
  c.intensity = 1;
  c.scanning_frequency = 10.0f;
  return c;
}

// The cast is unchecked: the caller has to pick T to match the subtype of the message, and the
// pointer is null when the message has no body.
template <class T>
T* Body(const MessagePtr& m) {
  return static_cast<T*>(m->GetPayload());
}

class LaserToRangerTest : public testing::Test {
 protected:
  // The laser answers its configuration unless a test says otherwise.
  bool Make(const std::string& extra = "") {
    h.Register("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    lasertoranger_Register(driverTable);
    // Both drivers must be registered before the configuration naming them is loaded. The text in
    // extra lands inside the lasertoranger block, before its closing brace, so each setting in it
    // needs its own newline.
    if (!h.Configure("driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
                     "driver {\n  name = lasertoranger\n  provides = [ranger:0]\n"
                     "  requires = [laser:0]\n" + extra + "}\n"))
      return false;
    laser = h.GetDriverAs<ScriptedDevice>(laser_addr);
    dravex_laser_config_t cfg = LaserConfig();
    // Scripted before any client subscribes, because the driver asks for the configuration during
    // its set-up.
    laser->AckWith(DRAVEX_LASER_REQ_GET_CONFIG, &cfg);
    return laser != nullptr;
  }

  // Subscribes c and waits for the start-up exchange to end.
  void Start(TestClient& c) {
    ASSERT_EQ(c.Subscribe(ranger), 0);
    // The fragment is the common beginning of the success and the failure message, so this also
    // returns when the laser refuses the start-up request.
    ASSERT_TRUE(Updated("LaserToRanger startup"));
  }

  // Runs the drivers until a diagnostic holds fragment.
  bool Updated(const char* fragment) {
    // The drivers advance only through Update, so each poll has to run them before it looks at the
    // diagnostics.
    return dravex_test::WaitFor([&] {
      h.Update();
      return diag.Count(fragment) > 0;
    });
  }

  // ASSERT macros need a function returning void, so a missing answer is recorded with EXPECT and
  // the null message goes back to the caller, which must test it before use if it is to fail
  // cleanly.
  MessagePtr Ask(TestClient& c, uint8_t subtype, void* body = nullptr) {
    MessagePtr m = c.Request(ranger, subtype, body);
    EXPECT_TRUE(m) << "no answer to " << (int)subtype;
    return m;
  }

  // Members are built in this order and destroyed in reverse: the capture is in place before the
  // harness exists and outlasts it, and the two addresses can be taken from h because it precedes
  // them.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t ranger = h.Addr(DRAVEX_RANGER_CODE, 0);
  dravex_devaddr_t laser_addr = h.Addr(DRAVEX_LASER_CODE, 0);
  ScriptedDevice* laser = nullptr;
};

// The client never subscribes, so the queries have to be answered without set-up. That is also why
// the laser's request list can be expected to be completely empty at the end, without even the
// start-up request.
TEST_F(LaserToRangerTest, SupportQueries) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  // Each row is a queried type and subtype with the expected answer. Under type 3, subtypes 1 to 5
  // and 255 are acknowledged while 6 and 247 are refused; subtype 1 under type 1 is refused too,
  // so both fields have to be looked at.
  struct Case {
    uint32_t type, subtype;
    uint8_t answer;
  } cases[] = {
      {3, 255, DRAVEX_MSGTYPE_RESP_ACK}, {3, 1, DRAVEX_MSGTYPE_RESP_ACK},
      {3, 2, DRAVEX_MSGTYPE_RESP_ACK},   {3, 3, DRAVEX_MSGTYPE_RESP_ACK},
      {3, 4, DRAVEX_MSGTYPE_RESP_ACK},   {3, 5, DRAVEX_MSGTYPE_RESP_ACK},
      {3, 6, DRAVEX_MSGTYPE_RESP_NACK},  {1, 1, DRAVEX_MSGTYPE_RESP_NACK},
      {3, 247, DRAVEX_MSGTYPE_RESP_NACK},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.type << "/" << k.subtype);
    dravex_support_req_t q{k.type, k.subtype};
    MessagePtr m = Ask(c, DRAVEX_CAPABILITIES_REQ, &q);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, k.answer);
    EXPECT_EQ(m->GetDataSize(), 0u);
  }
  // A query without its record is refused; none reached the laser.
  MessagePtr m = Ask(c, DRAVEX_CAPABILITIES_REQ);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(laser->Requests().empty());
}

TEST_F(LaserToRangerTest, StartupLearnsTheConfiguration) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  Start(c);
  EXPECT_EQ(diag.Count("LaserToRanger startup complete\n"), 1);
  ASSERT_EQ(laser->Requests(DRAVEX_LASER_REQ_GET_CONFIG).size(), 1u);
  // The driver sent the start-up request on its own behalf, so the laser's acknowledgement must
  // not show up at the client that happened to subscribe.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_RESP_ACK, -1, 0.05));

  // A later get configuration: the laser's values as doubles, no minimum
  // range.
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_CONFIG);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* cfg = Body<dravex_ranger_config_t>(m);
  EXPECT_EQ(cfg->min_angle, -1.5);
  EXPECT_EQ(cfg->max_angle, 1.5);
  EXPECT_EQ(cfg->angular_res, 0.25);
  EXPECT_EQ(cfg->max_range, 8.0);
  EXPECT_EQ(cfg->range_res, (double)0.001f);
  EXPECT_EQ(cfg->frequency, 10.0);
  EXPECT_EQ(cfg->min_range, 0);
}

TEST_F(LaserToRangerTest, RefusedStartupIsReportedAndAnswersNobody) {
  ASSERT_TRUE(Make());
  // Replaces the answer scripted by Make, and must come before Start, since subscribing sets off
  // the request.
  laser->Refuse(DRAVEX_LASER_REQ_GET_CONFIG);
  TestClient c(h);
  Start(c);
  EXPECT_EQ(diag.Count("LaserToRanger startup failed to get config from device\n"), 1);
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_RANGER_REQ_GET_CONFIG, 0.05));
  // The next client's request gets its own answer.
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_CONFIG);
  // The laser still refuses, so a refusal is right here too; what matters is that the client gets
  // one, after the start-up's refusal went to nobody.
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(LaserToRangerTest, ForcedConfiguration) {
  // The forced range of 4.0 differs from the laser's 8.0, so the answer shows which of the two
  // won.
  ASSERT_TRUE(Make("  force_config = [-90, 90, 0.5, 4.0, 0.01]\n"));
  TestClient c(h);
  Start(c);
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_GET_CONFIG);
  auto* cfg = Body<dravex_ranger_config_t>(m);
  // The setting is in degrees and the answer in radians: -90 becomes about -1.570796 and the 0.5
  // step about 0.008727. The values pass through floats on the way, hence the tolerance.
  EXPECT_NEAR(cfg->min_angle, -M_PI / 2, 1e-6);
  EXPECT_NEAR(cfg->max_angle, M_PI / 2, 1e-6);
  EXPECT_NEAR(cfg->angular_res, 0.5 * M_PI / 180, 1e-6);
  EXPECT_EQ(cfg->max_range, 4.0);
  EXPECT_NEAR(cfg->range_res, 0.01, 1e-6);
  EXPECT_EQ(cfg->frequency, 10.0);  // the laser's
}

TEST_F(LaserToRangerTest, ForcedConfigurationNeedsFiveValues) {
  // Three values instead of five make loading fail. Make then returns before it looks up the
  // laser, so the laser pointer is still null and must not be used here.
  EXPECT_FALSE(Make("  force_config = [-90, 90, 0.5]\n"));
  EXPECT_EQ(diag.Count("error   : Invalid number of forced settings\n"), 1);
}

// The steps build on each other: the intensity flag cleared by the second request is expected
// again in the third, so their order matters.
TEST_F(LaserToRangerTest, RequestsBecomeLaserRequests) {
  ASSERT_TRUE(Make("  buggy_geom = 1\n"));
  TestClient c(h);
  Start(c);
  laser->AckEmpty(DRAVEX_LASER_REQ_POWER);
  laser->AckEcho(DRAVEX_LASER_REQ_SET_CONFIG);
  // Every number is different, so a swapped field would show. The pose runs x, y, z, roll, pitch,
  // yaw, which makes 0.3, 0.4 and 0.5 the values that buggy_geom has to zero.
  dravex_laser_geom_t geom{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {0.05, 0.06, 0.07}};
  laser->AckWith(DRAVEX_LASER_REQ_GET_GEOM, &geom);

  dravex_ranger_power_req_t power{1};
  MessagePtr m = Ask(c, DRAVEX_RANGER_REQ_POWER, &power);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(laser->Requests(DRAVEX_LASER_REQ_POWER).size(), 1u);
  EXPECT_EQ(static_cast<dravex_laser_power_req_t*>(
                laser->Requests(DRAVEX_LASER_REQ_POWER)[0]->GetPayload())->state, 1);

  // Intensity: a set configuration carrying the configuration learned, with
  // the flag changed; answered without body.
  dravex_ranger_intns_req_t intns{0};
  m = Ask(c, DRAVEX_RANGER_REQ_INTNS, &intns);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetDataSize(), 0u);
  auto sets = laser->Requests(DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_EQ(sets.size(), 1u);
  auto* sent = static_cast<dravex_laser_config_t*>(sets[0]->GetPayload());
  EXPECT_EQ(sent->intensity, 0);
  // The intensity request carries no resolution, so 0.25 can only come from the configuration
  // learned at start-up.
  EXPECT_EQ(sent->resolution, 0.25f);

  // Set configuration: rebuilt from the request, the intensity flag kept;
  // answered with the laser's reply.
  dravex_ranger_config_t want{-1.0, 1.0, 0.5, 0.3, 4.0, 0.02, 5.0};
  m = Ask(c, DRAVEX_RANGER_REQ_SET_CONFIG, &want);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // Fetched again because the list is cumulative: entry 0 is the intensity request from before and
  // entry 1 is this one.
  sets = laser->Requests(DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_EQ(sets.size(), 2u);
  sent = static_cast<dravex_laser_config_t*>(sets[1]->GetPayload());
  EXPECT_EQ(sent->min_angle, -1.0f);
  EXPECT_EQ(sent->resolution, 0.5f);
  EXPECT_EQ(sent->max_range, 4.0f);
  EXPECT_EQ(sent->range_res, 0.02f);
  EXPECT_EQ(sent->scanning_frequency, 5.0f);
  // The ranger configuration has no intensity flag, so this 0 is what the earlier intensity
  // request left behind.
  EXPECT_EQ(sent->intensity, 0);
  auto* got = Body<dravex_ranger_config_t>(m);
  EXPECT_EQ(got->max_range, 4.0);
  EXPECT_EQ(got->min_range, 0);

  // A laser that acknowledges without body took what was sent.
  laser->AckEmpty(DRAVEX_LASER_REQ_SET_CONFIG);
  // Differs from the previous request in every value checked, so an answer built from older
  // settings would be noticed.
  dravex_ranger_config_t again{-0.5, 0.5, 0.125, 0, 2.0, 0.01, 20.0};
  m = Ask(c, DRAVEX_RANGER_REQ_SET_CONFIG, &again);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_NE(m->GetPayload(), nullptr);
  got = Body<dravex_ranger_config_t>(m);
  EXPECT_EQ(got->min_angle, -0.5);
  EXPECT_EQ(got->angular_res, 0.125);
  EXPECT_EQ(got->frequency, 20.0);

  // Geometry: the laser's pose (z, roll, pitch zeroed) as the one element.
  m = Ask(c, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* g = Body<dravex_ranger_geom_t>(m);
  EXPECT_EQ(g->pose.x, 0.1);
  EXPECT_EQ(g->pose.z, 0);
  EXPECT_EQ(g->pose.pitch, 0);
  EXPECT_EQ(g->pose.yaw, 0.6);
  EXPECT_EQ(g->size.height, 0.07);
  ASSERT_EQ(g->element_poses_count, 1u);
  ASSERT_EQ(g->element_sizes_count, 1u);
  EXPECT_EQ(g->element_poses[0].yaw, 0.6);
  EXPECT_EQ(g->element_sizes[0].width, 0.05);
}

TEST_F(LaserToRangerTest, RefusalsAndShortRequests) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  Start(c);
  // Drops the start-up request, so that the count after the loop covers the five requests of the
  // table alone.
  laser->ClearRequests();
  // Needed only for this request, as Make scripted an answer to it; the other four have none
  // scripted and are expected to be refused as well.
  laser->Refuse(DRAVEX_LASER_REQ_GET_CONFIG);
  dravex_ranger_config_t cfg{};
  dravex_ranger_power_req_t power{1};
  dravex_ranger_intns_req_t intns{1};
  struct Case {
    uint8_t subtype;
    void* body;
  } cases[] = {{DRAVEX_RANGER_REQ_GET_GEOM, nullptr}, {DRAVEX_RANGER_REQ_POWER, &power},
               {DRAVEX_RANGER_REQ_INTNS, &intns},     {DRAVEX_RANGER_REQ_SET_CONFIG, &cfg},
               {DRAVEX_RANGER_REQ_GET_CONFIG, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE((int)k.subtype);
    MessagePtr m = Ask(c, k.subtype, k.body);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  // One request per row reached the laser, which shows that the refusals came from there and not
  // from the driver.
  EXPECT_EQ(laser->Requests().size(), 5u);

  // Requests without the record they need never reach the laser.
  laser->ClearRequests();
  // Geometry and get-configuration requests are left out because they carry no record that could
  // be missing.
  for (int subtype : {DRAVEX_RANGER_REQ_POWER, DRAVEX_RANGER_REQ_INTNS,
                      DRAVEX_RANGER_REQ_SET_CONFIG}) {
    MessagePtr m = Ask(c, subtype);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  EXPECT_TRUE(laser->Requests().empty());
}

TEST_F(LaserToRangerTest, NotSetUpRefusesWhatNeedsTheLaser) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  // Without a subscription the driver is not set up. The laser would acknowledge a configuration
  // request, so a refusal with no request recorded must be the driver's own.
  for (int subtype : {DRAVEX_RANGER_REQ_GET_GEOM, DRAVEX_RANGER_REQ_GET_CONFIG,
                      DRAVEX_GET_INTPROP_REQ}) {
    MessagePtr m = Ask(c, subtype);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  EXPECT_TRUE(laser->Requests().empty());
}

TEST_F(LaserToRangerTest, PropertyRequestsReachTheLaser) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  Start(c);
  char key[] = "mirror";
  dravex_prop_int_req_t answer{sizeof key, key, 7};
  laser->AckWith(DRAVEX_GET_INTPROP_REQ, &answer);
  // The request carries 0 and the scripted answer 7, so the value checked below can only be the
  // laser's. The key's length includes the terminating zero.
  dravex_prop_int_req_t req{sizeof key, key, 0};
  MessagePtr m = Ask(c, DRAVEX_GET_INTPROP_REQ, &req);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // The client must see the answer come from the ranger it asked, not from the laser that supplied
  // it.
  EXPECT_TRUE(Device::MatchDeviceAddress(m->GetHeader()->addr, ranger));
  EXPECT_EQ(Body<dravex_prop_int_req_t>(m)->value, 7);
  auto got = laser->Requests(DRAVEX_GET_INTPROP_REQ);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(static_cast<dravex_prop_int_req_t*>(got[0]->GetPayload())->key, "mirror");
  // Boolean properties are the driver's own, and it has none.
  dravex_prop_bool_req_t b{sizeof key, key, 0};
  m = Ask(c, DRAVEX_GET_BOOLPROP_REQ, &b);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(laser->Requests(DRAVEX_GET_BOOLPROP_REQ).empty());
}

// Three requests compete for the laser: the start-up's, a's and b's. They are released one by one,
// and each answer must reach its own requester or, for the start-up, no client at all.
TEST_F(LaserToRangerTest, OverlappingClientsEachGetTheirOwnAnswer) {
  ASSERT_TRUE(Make());
  TestClient a(h), b(h);
  // The start-up request is still unanswered when a client asks.
  laser->Hold(DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_EQ(a.Subscribe(ranger), 0);
  a.SendRequest(ranger, DRAVEX_RANGER_REQ_GET_CONFIG);
  laser->Hold(DRAVEX_LASER_REQ_SET_CONFIG);
  dravex_ranger_config_t want{-1.0, 1.0, 0.5, 0, 4.0, 0.02, 5.0};
  b.SendRequest(ranger, DRAVEX_RANGER_REQ_SET_CONFIG, &want);
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return laser->HeldCount() == 1; }));
  h.Update();
  // By now a and b have asked too, yet only the start-up request may have reached the laser.
  EXPECT_EQ(laser->Requests().size(), 1u);  // one at a time

  dravex_laser_config_t cfg = LaserConfig();
  ASSERT_TRUE(laser->Release(DRAVEX_MSGTYPE_RESP_ACK, &cfg));  // the start-up's
  ASSERT_TRUE(Updated("LaserToRanger startup complete"));
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return laser->HeldCount() == 1; }));
  // Changed from 8 to 30, so that a's answer is told apart from the configuration learned a moment
  // earlier.
  cfg.max_range = 30;
  ASSERT_TRUE(laser->Release(DRAVEX_MSGTYPE_RESP_ACK, &cfg));  // a's
  MessagePtr ra = a.WaitFor(-1, DRAVEX_RANGER_REQ_GET_CONFIG);
  ASSERT_TRUE(ra);
  EXPECT_EQ(Body<dravex_ranger_config_t>(ra)->max_range, 30);

  // b's request may go out only once a's has been answered, so the laser again holds exactly one.
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return laser->HeldCount() == 1; }));
  ASSERT_TRUE(laser->Release(DRAVEX_MSGTYPE_RESP_NACK));  // b's
  MessagePtr rb = b.WaitFor(-1, DRAVEX_RANGER_REQ_SET_CONFIG);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The clients used different subtypes, so an answer sent to the wrong one would be caught by
  // these two checks.
  EXPECT_TRUE(a.NothingArrives(-1, DRAVEX_RANGER_REQ_SET_CONFIG, 0.05));
  EXPECT_TRUE(b.NothingArrives(-1, DRAVEX_RANGER_REQ_GET_CONFIG, 0.05));
}

// The record points into the vectors beside it, so a Scan has to stay alive while rec is in use,
// and a copy's record would still point into the original.
struct Scan {
  std::vector<float> ranges;
  std::vector<uint8_t> intensity;
  dravex_laser_data_t rec{};
  Scan(size_t n, float range, size_t ni, uint8_t value) : ranges(n, range), intensity(ni, value) {
    rec.min_angle = -0.5f;
    rec.max_angle = 0.5f;
    rec.resolution = 0.01f;
    rec.max_range = 9.0f;
    rec.ranges_count = (uint32_t)n;
    rec.ranges = ranges.data();
    rec.intensity_count = (uint32_t)ni;
    rec.intensity = intensity.data();
  }
};

TEST_F(LaserToRangerTest, ScansBecomeRangerData) {
  ASSERT_TRUE(Make());
  TestClient c(h);
  Start(c);

  // An intensity of 200 exceeds the range of a signed byte and would arrive as -56 if the sign
  // were mistaken. Index 360 is the last of the 361 ranges.
  Scan plain(361, 8.0f, 361, 200);
  laser->PublishData(DRAVEX_LASER_DATA_SCAN, &plain.rec);
  MessagePtr r = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, ranger);
  ASSERT_TRUE(r);
  auto* range = Body<dravex_ranger_data_range_t>(r);
  ASSERT_EQ(range->ranges_count, 361u);
  EXPECT_EQ(range->ranges[360], 8.0);
  MessagePtr i = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNS, ranger);
  ASSERT_TRUE(i);
  auto* intns = Body<dravex_ranger_data_intns_t>(i);
  ASSERT_EQ(intns->intensities_count, 361u);
  EXPECT_EQ(intns->intensities[0], 200.0);

  // With the robot's pose: the geometry travels with the data.
  Scan posed(181, 2.5f, 0, 0);
  dravex_laser_data_scanpose_t sp{};
  sp.scan = posed.rec;
  sp.pose = {1.0, 2.0, 0.7};
  laser->PublishData(DRAVEX_LASER_DATA_SCANPOSE, &sp);
  r = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGEPOSE, ranger);
  ASSERT_TRUE(r);
  auto* rp = Body<dravex_ranger_data_range_pose_t>(r);
  ASSERT_EQ(rp->data.ranges_count, 181u);
  EXPECT_EQ(rp->data.ranges[0], 2.5);
  EXPECT_EQ(rp->have_geom, 1);
  EXPECT_EQ(rp->have_config, 0);
  EXPECT_EQ(rp->geom.pose.x, 1.0);
  EXPECT_EQ(rp->geom.pose.y, 2.0);
  EXPECT_EQ(rp->geom.pose.yaw, 0.7);
  EXPECT_EQ(rp->geom.pose.z, 0);
  ASSERT_EQ(rp->geom.element_poses_count, 1u);
  EXPECT_EQ(rp->geom.element_poses[0].yaw, 0.7);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNSPOSE, 0.05));

  // The scan's angles are what a get configuration tells from now on.
  laser->Refuse(DRAVEX_LASER_REQ_GET_CONFIG);
  laser->AckEmpty(DRAVEX_LASER_REQ_SET_CONFIG);
  dravex_ranger_intns_req_t on{1};
  ASSERT_EQ(Ask(c, DRAVEX_RANGER_REQ_INTNS, &on)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto sets = laser->Requests(DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(static_cast<dravex_laser_config_t*>(sets[0]->GetPayload())->min_angle, -0.5f);

  // Neither ranges nor intensities: nothing published.
  Scan empty(0, 0, 0, 0);
  laser->PublishData(DRAVEX_LASER_DATA_SCAN, &empty.rec);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.05));
}

// Make is not used, as no scripted laser is wanted. Loading the configuration succeeds, and the
// missing laser is noticed only when the first subscription sets the driver up.
TEST_F(LaserToRangerTest, SetUpFailsWithoutLaser) {
  lasertoranger_Register(driverTable);
  // A laser of another server (one of this server's own would be refused
  // when the configuration is loaded), which no remote driver can reach here.
  ASSERT_TRUE(h.Configure("driver { name = lasertoranger\n  provides = [ranger:0]\n"
                          "  requires = [localhost:6666:laser:5]\n}\n"));
  TestClient c(h);
  EXPECT_NE(c.Subscribe(ranger), 0);
  EXPECT_EQ(diag.Count("error   : Could not find input laser device\n"), 1);
}

}  // namespace
