// "rangertolaser" against a scripted ranger: the set configuration made of
// two ranger requests, the other requests, data conversion; and the chain
// laser -> lasertoranger -> rangertolaser.
#include <gtest/gtest.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "lasertoranger.h"
#include "rangertolaser.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// The cast is unchecked: T must be the record type that belongs to the message's subtype. The
// result points into the message, so callers keep the MessagePtr while they use it.
template <class T>
T* Body(const MessagePtr& m) {
  return static_cast<T*>(m->GetPayload());
}

// In field order: minimum and maximum angle, angular resolution, minimum range, maximum range,
// range resolution, frequency. The minimum range, 0.1, has no counterpart in the laser
// configuration.
dravex_ranger_config_t RangerConfig() {
  return dravex_ranger_config_t{-1.0, 1.0, 0.5, 0.1, 6.0, 0.01, 15.0};
}

// Sets up one scripted ranger with the driver under test on top of it. A test scripts the ranger's
// answers, calls Start, and then acts as a client of laser:1 while inspecting what reached the
// ranger.
class RangerToLaserTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("scriptedranger", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    rangertolaser_Register(driverTable);
    ASSERT_TRUE(h.Configure(
        "driver { name = scriptedranger\n  provides = [ranger:0]\n}\n"
        "driver { name = rangertolaser\n  provides = [laser:1]\n  requires = [ranger:0]\n}\n"));
    ranger = h.GetDriverAs<ScriptedDevice>(ranger_addr);
    ASSERT_TRUE(ranger);
    dravex_ranger_config_t cfg = RangerConfig();
    // Scripted before any client subscribes, because the driver's set-up asks for the
    // configuration on its own. A test may replace this answer before it calls Start.
    ranger->AckWith(DRAVEX_RANGER_REQ_GET_CONFIG, &cfg);
  }
  // Subscribes, which sets the driver up, and waits until the ranger has seen the start-up
  // request. It returns void because the ASSERT macros return without a value; Ask has to return a
  // message and so uses EXPECT.
  void Start(TestClient& c) {
    ASSERT_EQ(c.Subscribe(laser), 0);
    ASSERT_TRUE(dravex_test::WaitFor([&] {
      h.Update();
      return ranger->Requests(DRAVEX_RANGER_REQ_GET_CONFIG).size() == 1;
    }));
    // One more round, so that the answer to the start-up request is handled too and the scans have
    // their angles.
    h.Update();
  }
  MessagePtr Ask(TestClient& c, uint8_t subtype, void* body = nullptr) {
    MessagePtr m = c.Request(laser, subtype, body);
    EXPECT_TRUE(m) << "no answer to " << (int)subtype;
    return m;
  }
  // Holds both halves of the next set configuration and sends it.
  void SendSetConfig(TestClient& c, uint8_t intensity) {
    // The holds must be in place before the request goes out, or the ranger could answer at once
    // and the test would lose control of the order.
    ranger->Hold(DRAVEX_RANGER_REQ_SET_CONFIG);
    ranger->Hold(DRAVEX_RANGER_REQ_INTNS);
    // The angles, resolution and frequency are exact in binary, so their widened values can be
    // compared with plain double literals.
    dravex_laser_config_t want{-0.5f, 0.5f, 0.25f, 4.0f, 0.02f, intensity, 5.0f};
    c.SendRequest(laser, DRAVEX_LASER_REQ_SET_CONFIG, &want);
    // Both halves are forwarded without waiting for the first answer, so two requests are held
    // together. The count is exact: anything held earlier must have been released.
    ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return ranger->HeldCount() == 2; }));
  }
  // The answers to the set configuration that arrive.
  std::vector<MessagePtr> SetConfigAnswers(TestClient& c) {
    // Keeps collecting until nothing has come for the 0.2 timeout, so a surplus second answer is
    // caught as well. Message type -1 leaves the type open, which lets acknowledgements and
    // refusals both through.
    std::vector<MessagePtr> out;
    while (MessagePtr m = c.WaitFor(-1, DRAVEX_LASER_REQ_SET_CONFIG, 0.2)) out.push_back(std::move(m));
    return out;
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  // Declared after h, because members are initialised in declaration order and these addresses are
  // made by the harness.
  dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE, 1);
  dravex_devaddr_t ranger_addr = h.Addr(DRAVEX_RANGER_CODE, 0);
  ScriptedDevice* ranger = nullptr;
};

// Checks the forwarded records first, then releases the halves in the reverse of the order they
// were sent in, so the reply cannot depend on the configuration being answered first.
TEST_F(RangerToLaserTest, SetConfigurationAnsweredOnceBothHalvesAre) {
  TestClient c(h);
  Start(c);
  SendSetConfig(c, 1);
  auto cfg_sent = ranger->Requests(DRAVEX_RANGER_REQ_SET_CONFIG);
  ASSERT_EQ(cfg_sent.size(), 1u);
  auto* sent = static_cast<dravex_ranger_config_t*>(cfg_sent[0]->GetPayload());
  EXPECT_EQ(sent->min_angle, -0.5);
  EXPECT_EQ(sent->angular_res, 0.25);
  EXPECT_EQ(sent->frequency, 5.0);
  EXPECT_EQ(sent->min_range, 0);
  auto intns_sent = ranger->Requests(DRAVEX_RANGER_REQ_INTNS);
  ASSERT_EQ(intns_sent.size(), 1u);
  EXPECT_EQ(static_cast<dravex_ranger_intns_req_t*>(intns_sent[0]->GetPayload())->state, 1);

  // Intensity first, with the flag the ranger settled on, then the
  // configuration it took.
  dravex_ranger_intns_req_t echoed{0};
  // The client asked for 1 and the ranger settles on 0; the final reply must show the ranger's
  // value.
  ASSERT_TRUE(ranger->Release(DRAVEX_MSGTYPE_RESP_ACK, &echoed, DRAVEX_RANGER_REQ_INTNS));
  // With one half acknowledged the client must not hear anything yet.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_LASER_REQ_SET_CONFIG, 0.05));
  // Each of these values differs from the one requested, so the reply shows whether the ranger's
  // record or the sent one was used.
  dravex_ranger_config_t took{-0.4, 0.4, 0.2, 0, 3.0, 0.03, 7.0};
  ASSERT_TRUE(ranger->Release(DRAVEX_MSGTYPE_RESP_ACK, &took, DRAVEX_RANGER_REQ_SET_CONFIG));
  auto answers = SetConfigAnswers(c);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0]->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* got = Body<dravex_laser_config_t>(answers[0]);
  // Float literals are needed here: -0.4 narrowed to float equals -0.4f but not the double -0.4.
  EXPECT_EQ(got->min_angle, -0.4f);
  EXPECT_EQ(got->resolution, 0.2f);
  EXPECT_EQ(got->max_range, 3.0f);
  EXPECT_EQ(got->scanning_frequency, 7.0f);
  EXPECT_EQ(got->intensity, 0);
}

// Without bodies the driver has to answer from sent_config and from the intensity flag it stored
// when forwarding.
TEST_F(RangerToLaserTest, AcknowledgementsWithoutBodyKeepWhatWasSent) {
  ranger->AckEmpty(DRAVEX_RANGER_REQ_SET_CONFIG);
  ranger->AckEmpty(DRAVEX_RANGER_REQ_INTNS);
  TestClient c(h);
  Start(c);
  dravex_laser_config_t want{-0.5f, 0.5f, 0.25f, 4.0f, 0.02f, 1, 5.0f};
  c.SendRequest(laser, DRAVEX_LASER_REQ_SET_CONFIG, &want);
  auto answers = SetConfigAnswers(c);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0]->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* got = Body<dravex_laser_config_t>(answers[0]);
  EXPECT_EQ(got->min_angle, -0.5f);
  EXPECT_EQ(got->max_range, 4.0f);
  // 0.02 has no exact binary form, yet the comparison holds: widening a float to double and
  // narrowing it again gives back the same float.
  EXPECT_EQ(got->range_res, 0.02f);
  EXPECT_EQ(got->scanning_frequency, 5.0f);
  EXPECT_EQ(got->intensity, 1);
}

// Goes through refusals of either half and of both, in different orders of arrival, and expects a
// single refusal for each request.
TEST_F(RangerToLaserTest, ARefusedHalfRefusesOnce) {
  struct Case {
    const char* name;
    uint8_t config_answer, intensity_answer;
    bool config_first;
  } cases[] = {
      {"configuration refused, intensity acknowledged", DRAVEX_MSGTYPE_RESP_NACK,
       DRAVEX_MSGTYPE_RESP_ACK, true},
      {"intensity acknowledged, configuration refused", DRAVEX_MSGTYPE_RESP_NACK,
       DRAVEX_MSGTYPE_RESP_ACK, false},
      {"intensity refused, configuration acknowledged", DRAVEX_MSGTYPE_RESP_ACK,
       DRAVEX_MSGTYPE_RESP_NACK, false},
      {"both refused", DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_MSGTYPE_RESP_NACK, true},
  };
  TestClient c(h);
  Start(c);
  // All cases run against the same driver and client, so a flag or an unfinished request left by
  // one case would disturb the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SendSetConfig(c, 1);
    dravex_ranger_config_t cfg = RangerConfig();
    // Only an acknowledgement carries a configuration; a refusal is sent without a body.
    void* cfg_body = k.config_answer == DRAVEX_MSGTYPE_RESP_ACK ? &cfg : nullptr;
    if (k.config_first) {
      ASSERT_TRUE(ranger->Release(k.config_answer, cfg_body, DRAVEX_RANGER_REQ_SET_CONFIG));
      if (k.config_answer == DRAVEX_MSGTYPE_RESP_NACK) {
        // Refused at once, before the other half's answer.
        MessagePtr m = c.WaitFor(-1, DRAVEX_LASER_REQ_SET_CONFIG);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
        ASSERT_TRUE(ranger->Release(k.intensity_answer, nullptr, DRAVEX_RANGER_REQ_INTNS));
        // The late half, acknowledged or refused, must not produce a second answer.
        EXPECT_TRUE(SetConfigAnswers(c).empty());
        continue;
      }
      ASSERT_TRUE(ranger->Release(k.intensity_answer, nullptr, DRAVEX_RANGER_REQ_INTNS));
    } else {
      // With the intensity first, an acknowledgement is remembered and then cancelled by the
      // refused configuration; a refusal is answered at once, and the configuration acknowledged
      // afterwards changes nothing.
      ASSERT_TRUE(ranger->Release(k.intensity_answer, nullptr, DRAVEX_RANGER_REQ_INTNS));
      ASSERT_TRUE(ranger->Release(k.config_answer, cfg_body, DRAVEX_RANGER_REQ_SET_CONFIG));
    }
    auto answers = SetConfigAnswers(c);
    // Exactly one message: none would leave the client waiting, and two would mean that both
    // halves had been answered separately.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  // The driver still serves the next request.
  ranger->AckEmpty(DRAVEX_RANGER_REQ_POWER);
  dravex_laser_power_req_t on{1};
  // The relay handles one request at a time, so this answer also shows that the last refused set
  // configuration was finished.
  EXPECT_EQ(Ask(c, DRAVEX_LASER_REQ_POWER, &on)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
}

// Covers the support query, get configuration, geometry and power, each with the ranger's answer
// scripted just before it is needed.
TEST_F(RangerToLaserTest, OtherRequests) {
  TestClient c(h);
  Start(c);
  struct Case {
    uint32_t type, subtype;
    uint8_t answer;
  } queries[] = {{3, 255, DRAVEX_MSGTYPE_RESP_ACK}, {3, 1, DRAVEX_MSGTYPE_RESP_ACK},
                 {3, 2, DRAVEX_MSGTYPE_RESP_ACK},   {3, 3, DRAVEX_MSGTYPE_RESP_ACK},
                 {3, 4, DRAVEX_MSGTYPE_RESP_ACK},   {3, 5, DRAVEX_MSGTYPE_RESP_NACK}};
  // Only the last pair expects a refusal: ServedRequest returns false for a subtype it does not
  // list.
  for (const Case& k : queries) {
    SCOPED_TRACE(k.subtype);
    dravex_support_req_t q{k.type, k.subtype};
    EXPECT_EQ(Ask(c, DRAVEX_CAPABILITIES_REQ, &q)->GetHeader()->type, k.answer);
  }

  // Get configuration: the ranger's, narrowed.
  MessagePtr m = Ask(c, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(Body<dravex_laser_config_t>(m)->max_range, 6.0f);
  EXPECT_EQ(Body<dravex_laser_config_t>(m)->scanning_frequency, 15.0f);
  ranger->Refuse(DRAVEX_RANGER_REQ_GET_CONFIG);
  // The refusal is passed on although laser_config still holds the values of the earlier answer;
  // the driver does not serve them in its place.
  EXPECT_EQ(Ask(c, DRAVEX_LASER_REQ_GET_CONFIG)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  // Geometry: the device's pose and size; the elements are not used.
  std::vector<dravex_pose3d_t> poses{{9, 9, 9, 9, 9, 9}};
  std::vector<dravex_size3d_t> sizes{{9, 9, 9}};
  // The nines belong to the single element and would show up in the answer if its pose or size
  // were taken for the device's.
  dravex_ranger_geom_t g{{0.1, 0, 0.3, 0, 0, 0.5}, {0.05, 0.05, 0.1}, 1, poses.data(), 1,
                         sizes.data()};
  ranger->AckWith(DRAVEX_RANGER_REQ_GET_GEOM, &g);
  m = Ask(c, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* lg = Body<dravex_laser_geom_t>(m);
  // Pose and size are copied without narrowing, so these compare equal to double literals.
  EXPECT_EQ(lg->pose.x, 0.1);
  EXPECT_EQ(lg->pose.z, 0.3);
  EXPECT_EQ(lg->pose.yaw, 0.5);
  EXPECT_EQ(lg->size.height, 0.1);

  // Power: ranger request 2.
  ranger->Refuse(DRAVEX_RANGER_REQ_POWER);
  dravex_laser_power_req_t off{0};
  EXPECT_EQ(Ask(c, DRAVEX_LASER_REQ_POWER, &off)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal came from the ranger: the request did reach it, once.
  ASSERT_EQ(ranger->Requests(DRAVEX_RANGER_REQ_POWER).size(), 1u);
  // A set configuration without its record never reaches the ranger.
  EXPECT_EQ(Ask(c, DRAVEX_LASER_REQ_SET_CONFIG)->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(ranger->Requests(DRAVEX_RANGER_REQ_SET_CONFIG).empty());
}

// A refused start-up request has to be finished like an answered one, or the client's later
// request would stay queued behind it or have its answer taken for the driver's own.
TEST_F(RangerToLaserTest, RefusedStartupDoesNotSwallowTheNextAnswer) {
  ranger->Refuse(DRAVEX_RANGER_REQ_GET_CONFIG);
  TestClient c(h);
  Start(c);
  // The start-up request has no client behind it, so its refusal is not sent to anyone.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_LASER_REQ_GET_CONFIG, 0.05));
  dravex_ranger_config_t cfg = RangerConfig();
  // Changed only after Start has seen the start-up request, so the refusal hits that one and the
  // client's request is acknowledged.
  ranger->AckWith(DRAVEX_RANGER_REQ_GET_CONFIG, &cfg);
  MessagePtr m = Ask(c, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(Body<dravex_laser_config_t>(m)->min_angle, -1.0f);
}

// Publishes ranges with a pose, then intensities without one, then a bare geometry, and checks
// which kind of scan, if any, each becomes.
TEST_F(RangerToLaserTest, RangerDataBecomesScans) {
  TestClient c(h);
  Start(c);
  // Both values are exact as floats, so narrowing does not change them.
  std::vector<double> ranges{1.25, 2.5};
  std::vector<dravex_pose3d_t> poses{{0, 0, 0, 0, 0, 0}};
  dravex_ranger_data_range_pose_t rp{};
  rp.data = {2, ranges.data()};
  // The first, second and last numbers are x, y and yaw, the three that the scan's pose keeps.
  rp.geom.pose = {1, 2, 0, 0, 0, 0.7};
  rp.geom.element_poses_count = 1;
  rp.geom.element_poses = poses.data();
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGEPOSE, &rp);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, laser);
  ASSERT_TRUE(m);
  auto* sp = Body<dravex_laser_data_scanpose_t>(m);
  EXPECT_EQ(sp->pose.x, 1);
  EXPECT_EQ(sp->pose.y, 2);
  EXPECT_EQ(sp->pose.yaw, 0.7);
  ASSERT_EQ(sp->scan.ranges_count, 2u);
  EXPECT_EQ(sp->scan.ranges[1], 2.5f);
  // A range record fills only the ranges; the intensities stay empty rather than being padded to
  // the same length.
  EXPECT_EQ(sp->scan.intensity_count, 0u);
  // The angles come from the ranger's configuration.
  EXPECT_EQ(sp->scan.min_angle, -1.0f);
  EXPECT_EQ(sp->scan.resolution, 0.5f);
  EXPECT_EQ(sp->scan.max_range, 6.0f);
  EXPECT_EQ(sp->scan.id, 0u);

  // Intensities truncated, and clamped to a byte instead of wrapping.
  std::vector<double> intensities{12.9, 255.0, 300.0, -5.0, 256.5};
  dravex_ranger_data_intns_t in{(uint32_t)intensities.size(), intensities.data()};
  // No pose in this record, so a plain scan is expected instead of one with pose.
  ranger->PublishData(DRAVEX_RANGER_DATA_INTNS, &in);
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
  ASSERT_TRUE(m);
  auto* scan = Body<dravex_laser_data_t>(m);
  EXPECT_EQ(scan->ranges_count, 0u);
  ASSERT_EQ(scan->intensity_count, 5u);
  // The expected bytes follow from truncation and clamping. Wrapping would have turned 300 into 44
  // and 256.5 into 0.
  EXPECT_EQ(std::vector<uint8_t>(scan->intensity, scan->intensity + 5),
            (std::vector<uint8_t>{12, 255, 255, 0, 255}));

  // A geometry carries no scan.
  dravex_ranger_geom_t g{};
  ranger->PublishData(DRAVEX_RANGER_DATA_GEOM, &g);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.05));
}

// The chain laser -> lasertoranger -> rangertolaser, with a laser that
// refuses every request as the canned-data driver does.
TEST(RangerChain, ScansAndOneRefusalThroughTheChain) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  h.Register("refusinglaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
  lasertoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
  ASSERT_TRUE(h.Configure(
      "driver { name = refusinglaser\n  provides = [laser:0]\n}\n"
      "driver { name = lasertoranger\n  provides = [ranger:0]\n  requires = [laser:0]\n}\n"
      "driver { name = rangertolaser\n  provides = [laser:1]\n  requires = [ranger:0]\n}\n"));
  auto* source = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
  dravex_devaddr_t out = h.Addr(DRAVEX_LASER_CODE, 1);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(out), 0);
  // Waits until the middle driver has reported its own refused start-up request, so that this
  // exchange is over before data and requests are sent.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    h.Update();
    return diag.Count("LaserToRanger startup failed to get config from device") == 1;
  }));

  // 361 readings fit the angles below: from -1.5708 to 1.5708 in steps of 0.00873 is about 360
  // steps, one fewer than the readings.
  std::vector<float> ranges(361, 8.0f);
  std::vector<uint8_t> intensity(361, 1);
  dravex_laser_data_t scan{};
  scan.min_angle = -1.5708f;
  scan.max_angle = 1.5708f;
  scan.resolution = 0.00873f;
  scan.max_range = 8.0f;
  scan.ranges_count = 361;
  scan.ranges = ranges.data();
  scan.intensity_count = 361;
  scan.intensity = intensity.data();
  source->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
  // One laser scan comes out as two: the middle driver makes separate range and intensity records
  // of it, ranges first, and each record becomes a scan of its own.
  MessagePtr a = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, out);
  MessagePtr b = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, out);
  ASSERT_TRUE(a && b);
  auto* ra = Body<dravex_laser_data_t>(a);
  auto* rb = Body<dravex_laser_data_t>(b);
  ASSERT_EQ(ra->ranges_count, 361u);
  EXPECT_EQ(ra->ranges[180], 8.0f);
  ASSERT_EQ(rb->intensity_count, 361u);
  EXPECT_EQ(rb->intensity[0], 1);

  dravex_laser_config_t want{-1.0f, 1.0f, 0.01f, 8.0f, 0.01f, 1, 10.0f};
  c.SendRequest(out, DRAVEX_LASER_REQ_SET_CONFIG, &want);
  MessagePtr first = c.WaitFor(-1, DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal of the second half arrives during this wait and must be absorbed.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_LASER_REQ_SET_CONFIG, 0.2));
  // Both halves reached the laser, one after the other.
  EXPECT_EQ(source->Requests(DRAVEX_LASER_REQ_SET_CONFIG).size(), 2u);
}

// A ranger that acknowledges without bodies completes a set configuration
// through the whole chain with one acknowledgement.
TEST(RangerChain, SetConfigurationWithBodilessAcknowledgements) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  h.Register("laser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
  lasertoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
  ASSERT_TRUE(h.Configure(
      "driver { name = laser\n  provides = [laser:0]\n}\n"
      "driver { name = lasertoranger\n  provides = [ranger:0]\n  requires = [laser:0]\n}\n"
      "driver { name = rangertolaser\n  provides = [laser:1]\n  requires = [ranger:0]\n}\n"));
  auto* source = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
  // The laser takes configurations without saying which.
  source->AckEmpty(DRAVEX_LASER_REQ_SET_CONFIG);
  dravex_devaddr_t out = h.Addr(DRAVEX_LASER_CODE, 1);
  TestClient c(h);
  // Unlike the test above, this one does not wait for start-up to end. The relay asks the ranger
  // one thing at a time, so the client's request waits its turn behind the driver's own.
  ASSERT_EQ(c.Subscribe(out), 0);
  dravex_laser_config_t want{-1.0f, 1.0f, 0.5f, 8.0f, 0.01f, 1, 10.0f};
  c.SendRequest(out, DRAVEX_LASER_REQ_SET_CONFIG, &want);
  MessagePtr m = c.WaitFor(-1, DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // The requested values come back unchanged after both conversions, although the laser itself
  // named none.
  EXPECT_EQ(Body<dravex_laser_config_t>(m)->resolution, 0.5f);
  EXPECT_EQ(Body<dravex_laser_config_t>(m)->intensity, 1);
  // Two acknowledgements travelled up the chain; the client may see only the joined one.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_LASER_REQ_SET_CONFIG, 0.2));
}

}  // namespace
