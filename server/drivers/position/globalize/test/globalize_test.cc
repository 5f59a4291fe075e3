// "globalize" between a scripted base and a scripted pose source, its rate
// limit on a manual clock: the commands that reach the base and when, the
// requests relayed one at a time, the pose joined with the base's stall
// flag, and the refused configurations.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex_test/base_commands.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "globalize.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Places the driver between two scripted devices, one acting as the base and one as the pose
// source, and checks what each side receives. Messages move only when the main loop is run, so the
// tests step it with At or RunUntil and then look at the base's record or a client's queue. The
// rate limit reads a manual clock and so depends on the times given to At, not on how fast the
// test runs. Holding requests at the base lets a test see the queue behind the one being answered.
const uint8_t kOdom = DRAVEX_POSITION2D_REQ_SET_ODOM;

class GlobalizeTest : public testing::Test {
 protected:
  GlobalizeTest() {
    // Both drivers must be in the table before Start loads a configuration that names them.
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    globalize_Register(driverTable);
  }

  // The base on position2d:0, the pose source on position2d:1, the joined
  // device on position2d:2, subscribed by c.
  bool Start(const std::string& keys = "") {
    if (!h.Configure("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                     "driver { name = scriptedposition2d\n  provides = [position2d:1]\n}\n"
                     "driver {\n  name = globalize\n  provides = [position2d:2]\n"
                     "  requires = [local:position2d:0 global:position2d:1]\n" +
                     keys + "}\n"))
      return false;
    base = h.GetDriverAs<ScriptedDevice>(kBase);
    source = h.GetDriverAs<ScriptedDevice>(kSource);
    glob = h.GetDriverAs<Globalize>(kGlob);
    if (!base || !source || !glob) return false;
    // Set before the subscription, so that every command is timed on the manual clock from the
    // start.
    glob->SetClock(&clock);
    return c.Subscribe(kGlob) == 0;
  }

  // At time t: a velocity command vx (when given), then a few passes of the
  // main loop.
  void At(double t, const double* vx = nullptr) {
    clock.Set(t);
    if (vx) {
      dravex_position2d_cmd_vel_t v{};
      v.velocity.x = *vx;
      // A zero speed is sent with state 0, which makes it a stop.
      v.state = *vx != 0;
      c.Command(kGlob, DRAVEX_POSITION2D_CMD_VEL, &v, sizeof v);
    }
    // A command passes through two queues, that of the joined device and then that of the base, so
    // one pass may not be enough.
    for (int i = 0; i < 3; i++) h.Update();
  }
  // Lets a test give a plain number; the pointer is to the parameter, which lives until the other
  // overload returns.
  void At(double t, double vx) { At(t, &vx); }
  // The forward speeds the base received, oldest first.
  std::vector<double> Received() {
    std::vector<double> out;
    for (const dravex_position2d_cmd_vel_t& v : dravex_test::VelocityCommands(*base))
      out.push_back(v.velocity.x);
    return out;
  }

  void AskOdom(TestClient& who, double x) {
    dravex_position2d_set_odom_req_t r{};
    r.pose.x = x;
    who.SendRequest(kGlob, kOdom, &r, sizeof r);
  }
  // The answer to a requester, whatever its type; NULL when none comes.
  MessagePtr AnswerTo(TestClient& who, int subtype = kOdom) {
    MessagePtr m;
    RunUntil(h, [&] {
      // The wait is kept very short because nothing moves while the client waits; RunUntil has to
      // get back to the main loop.
      m = who.WaitFor(-1, subtype, kGlob, 0.001);
      // The type is left open so that a refusal is found as well as an acknowledgement; pose data
      // do not count as an answer.
      return m && m->GetHeader()->type != DRAVEX_MSGTYPE_DATA;
    });
    return m;
  }
  double OdomX(Message* m) {
    return static_cast<dravex_position2d_set_odom_req_t*>(m->GetPayload())->pose.x;
  }

  // Declared before the harness and so destroyed after it, because the driver keeps a pointer to
  // this clock.
  dravex_test::ManualClock clock{100.0};
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  // The addresses and the client are initialised from h, so they have to stay below it.
  const dravex_devaddr_t kBase = h.Addr(DRAVEX_POSITION2D_CODE, 0);
  const dravex_devaddr_t kSource = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  const dravex_devaddr_t kGlob = h.Addr(DRAVEX_POSITION2D_CODE, 2);
  TestClient c{h};
  ScriptedDevice* base = nullptr;
  ScriptedDevice* source = nullptr;
  Globalize* glob = nullptr;
};

TEST_F(GlobalizeTest, TheRateLimitHoldsTheNewestCommandUntilItsTurn) {
  ASSERT_TRUE(Start("  cmd_interval = 0.5\n"));
  const double T = 100;
  At(T, 1);
  // Only 0.2 s after the first command, so this one is held.
  At(T + 0.2, 2);
  EXPECT_EQ(Received(), (std::vector<double>{1}));
  // 0.6 s have passed, so 3 goes at once and the held 2 is discarded rather than sent after it.
  At(T + 0.6, 3);
  At(T + 0.9, 4);
  EXPECT_EQ(Received(), (std::vector<double>{1, 3}));
  // 0.45 s after the last command sent at T + 0.6: the 4 is not due yet.
  At(T + 1.05);
  EXPECT_EQ(Received(), (std::vector<double>{1, 3}));
  // The interval is over, so Update sends the held 4 without any new command arriving.
  At(T + 1.1);
  EXPECT_EQ(Received(), (std::vector<double>{1, 3, 4}));
  // Sent once only.
  At(T + 5);
  EXPECT_EQ(Received().size(), 3u);
}

TEST_F(GlobalizeTest, AStopInsideTheIntervalStillReachesTheBase) {
  ASSERT_TRUE(Start("  cmd_interval = 0.5\n"));
  At(100, 0.4);
  At(100.2, 0.0);
  // The stop is held, and 0.45 s are still short of the interval.
  At(100.45);
  EXPECT_EQ(Received(), (std::vector<double>{0.4}));
  // Exactly 0.5 s after the first command; the limit holds back only what is below the interval.
  At(100.5);
  ASSERT_EQ(Received(), (std::vector<double>{0.4, 0}));
  EXPECT_EQ(dravex_test::Stops(*base), 1);
}

TEST_F(GlobalizeTest, WithoutALimitEveryCommandGoesAtOnce) {
  ASSERT_TRUE(Start());
  // The interval stays at its default of -1, which switches the limit off, so three commands at
  // the same instant all pass.
  for (double vx : {0.1, 0.2, 0.3}) At(100, vx);
  EXPECT_EQ(Received(), (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST_F(GlobalizeTest, RequestsReachTheBaseOneAtATimeEachAnsweredToItsOwnRequester) {
  ASSERT_TRUE(Start());
  // The base keeps each such request unanswered until Release, so the others have to queue in the
  // driver.
  base->Hold(kOdom);
  TestClient r1(h), r2(h), r3(h);
  AskOdom(r1, 1);
  AskOdom(r2, 2);
  AskOdom(r3, 3);
  TestClient* who[] = {&r1, &r2, &r3};
  // The second is refused by the base: a refusal stays a refusal.
  uint8_t answers[] = {DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MSGTYPE_RESP_NACK,
                       DRAVEX_MSGTYPE_RESP_ACK};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
    // Only the one being answered has gone to the base.
    ASSERT_EQ(base->Requests(kOdom).size(), (size_t)i + 1);
    EXPECT_EQ(OdomX(base->Requests(kOdom)[i]), i + 1);
    ASSERT_TRUE(base->Release(answers[i]));
    MessagePtr m = AnswerTo(*who[i]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, answers[i]);
    // The answer must come from the joined device that was asked, not from the base behind it.
    EXPECT_TRUE(Device::MatchDeviceAddress(m->GetHeader()->addr, kGlob));
  }
  // One answer each and no more: nobody receives a second one or that of another requester.
  for (TestClient* t : who) EXPECT_TRUE(t->NothingArrives(-1, -1, 0.05));
}

TEST_F(GlobalizeTest, TenRequestsWaitAndAnEleventhIsRefused) {
  ASSERT_TRUE(Start());
  base->Hold(kOdom);
  // This request is acknowledged as soon as it reaches the base, so it needs no Release in its
  // turn.
  base->AckEcho(DRAVEX_SET_STRINGPROP_REQ);
  TestClient r(h);
  AskOdom(r, 0);
  // Waiting behind the first: its key and value must outlive the message
  // that brought them.
  {
    std::string key = "colour", value = "red";
    // The sizes include the terminating zero, and the pointers lead into strings that are gone
    // when the block ends, long before the base gets the request.
    dravex_prop_string_req_t p{(uint32_t)key.size() + 1, &key[0], (uint32_t)value.size() + 1,
                               &value[0]};
    r.SendRequest(kGlob, DRAVEX_SET_STRINGPROP_REQ, &p, sizeof p);
  }
  // Request 0 is at the base and the property waits behind it; these eight bring the total to ten.
  for (int i = 2; i < 10; i++) AskOdom(r, i);
  AskOdom(r, 10);
  // The first answer to arrive is the refusal, since the ten accepted requests are all still open.
  MessagePtr refused = AnswerTo(r);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK));
  MessagePtr first = AnswerTo(r);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  MessagePtr prop = AnswerTo(r, DRAVEX_SET_STRINGPROP_REQ);
  ASSERT_TRUE(prop);
  ASSERT_EQ(base->Requests(DRAVEX_SET_STRINGPROP_REQ).size(), 1u);
  auto* got = static_cast<dravex_prop_string_req_t*>(
      base->Requests(DRAVEX_SET_STRINGPROP_REQ)[0]->GetPayload());
  EXPECT_STREQ(got->key, "colour");
  EXPECT_STREQ(got->value, "red");
  // The other eight, in the order they came.
  for (int i = 2; i < 10; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
    EXPECT_EQ(OdomX(base->Requests(kOdom).back()), i);
    ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK));
    MessagePtr m = AnswerTo(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  }
  // The first request and the eight after the property; the refused one never reached the base.
  EXPECT_EQ(base->Requests(kOdom).size(), 9u);
}

TEST_F(GlobalizeTest, AnAnswerToNoRequestIsDroppedAndTheWaitingOneStillGetsItsOwn) {
  ASSERT_TRUE(Start());
  // Nothing asked yet.
  base->Publish(kBase, glob->incoming_queue, DRAVEX_MSGTYPE_RESP_ACK, kOdom);
  At(100);
  // With no request outstanding the answer is reported as an error instead of being passed to
  // anyone.
  EXPECT_EQ(diag.Count("error   : last_rq < 0\n"), 1);

  base->Hold(kOdom);
  TestClient r(h);
  AskOdom(r, 5);
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  // An answer of another subtype than the one outstanding.
  base->Publish(kBase, glob->incoming_queue, DRAVEX_MSGTYPE_RESP_ACK,
                DRAVEX_POSITION2D_REQ_GET_GEOM);
  At(100);
  // Now a request is outstanding, so the stray answer takes the other path and is dropped with a
  // message.
  EXPECT_EQ(diag.Count("answers no request waiting for it; dropped"), 1);
  EXPECT_TRUE(r.NothingArrives(-1, -1, 0.05));
  // The dropped answer did not use up the waiting request, which is still completed by the real
  // one.
  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK));
  MessagePtr m = AnswerTo(r);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
}

TEST_F(GlobalizeTest, ShutdownRefusesTheWaitingRequestsAndTheLateAnswerGoesNowhere) {
  ASSERT_TRUE(Start());
  base->Hold(kOdom);
  TestClient r(h);
  AskOdom(r, 1);
  AskOdom(r, 2);
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  ASSERT_EQ(c.Unsubscribe(kGlob), 0);
  // Both are refused, the one already at the base and the one still waiting in the driver.
  for (int i = 0; i < 2; i++) {
    MessagePtr m = AnswerTo(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  // Set up again: the late answer of the first is not taken for the next.
  ASSERT_EQ(c.Subscribe(kGlob), 0);
  // The base still holds the first request from before the shutdown, so this answer comes after
  // its requester has been refused.
  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK));
  At(100);
  EXPECT_TRUE(r.NothingArrives(-1, -1, 0.05));
  base->AckEmpty(DRAVEX_POSITION2D_REQ_RESET_ODOM);
  // A new request goes through, so the late answer has not blocked the relay or been matched to
  // the wrong request.
  r.SendRequest(kGlob, DRAVEX_POSITION2D_REQ_RESET_ODOM);
  MessagePtr m = AnswerTo(r, DRAVEX_POSITION2D_REQ_RESET_ODOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
}

TEST_F(GlobalizeTest, ASilentBaseHasItsRequestRefusedAndTheNextGoesOn) {
  ASSERT_TRUE(Start());
  base->Hold(kOdom);
  TestClient r(h);
  AskOdom(r, 1);
  AskOdom(r, 2);
  MessagePtr m;
  ASSERT_TRUE(RunUntil(
      h,
      [&] {
        // The base never answers, so whatever arrives here was produced by the timeout check in
        // Update.
        m = r.WaitFor(-1, kOdom, kGlob, 0.001);
        return m != nullptr;
      },
      8.0));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal frees the relay, and the second request is sent although the base is still silent.
  EXPECT_TRUE(RunUntil(h, [&] { return base->Requests(kOdom).size() == 2; }));
}

TEST_F(GlobalizeTest, TheGlobalPoseCarriesTheStallOfTheBase) {
  ASSERT_TRUE(Start());
  dravex_position2d_data_t local{};
  // Values unlike those of the global pose, so that a mix-up of the two sources would show.
  local.position = {9, 9, 9};
  local.stall = 1;
  base->PublishData(DRAVEX_POSITION2D_DATA_STATE, &local);
  // The base's report must have been handled before the pose is sent, because the driver joins the
  // pose with the flag it has at that moment.
  At(100);
  // The base's own data are never published.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.05));

  dravex_position2d_data_t world{};
  world.position = {3, 4, 1};
  world.velocity = {0.5, 0, 0.1};
  // Given by hand so that a timestamp made anew by the driver would be noticed.
  double stamp = 42.5;
  source->Publish(kSource, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &world, 0, &stamp);
  MessagePtr m;
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, kGlob, 0.001);
    return m != nullptr;
  }));
  auto* d = static_cast<dravex_position2d_data_t*>(m->GetPayload());
  EXPECT_EQ(d->position.x, 3);
  EXPECT_EQ(d->position.y, 4);
  EXPECT_EQ(d->position.yaw, 1);
  EXPECT_EQ(d->velocity.x, 0.5);
  EXPECT_EQ(d->stall, 1);
  EXPECT_EQ(m->GetHeader()->timestamp, 42.5);
}

TEST(GlobalizeConfig, RefusedSettings) {
  // No local device, no global device, and a first device without the key that names its role.
  const char* cases[] = {
      "  requires = [global:position2d:1]\n",
      "  requires = [local:position2d:0]\n",
      "  requires = [position2d:0 global:position2d:1]\n",
  };
  for (const char* keys : cases) {
    SCOPED_TRACE(keys);
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("scriptedposition2d",
                                 ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
          globalize_Register(driverTable);
        },
        std::string("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                    "driver { name = scriptedposition2d\n  provides = [position2d:1]\n}\n"
                    "driver {\n  name = globalize\n  provides = [position2d:2]\n") +
            keys + "}\n",
        "error   : ");
    // Reading stops at the first device that is missing, so each configuration gives one error and
    // not several.
    EXPECT_EQ(n, 1);
  }
}

TEST(GlobalizeConfig, ItsOwnDeviceAsEitherInputFailsTheSetUp) {
  // Position2d:2 is the device the driver itself provides; it is tried as the base and then as the
  // pose source.
  for (const char* requires : {"local:position2d:2 global:position2d:1",
                               "local:position2d:0 global:position2d:2"}) {
    SCOPED_TRACE(requires);
    EXPECT_EQ(dravex_test::SelfSubscriptionErrors(
                  Globalize_Init,
                  std::string("driver {\n  name = globalize\n  provides = [position2d:2]\n"
                              "  requires = [") +
                      requires + "]\n}\n",
                  DRAVEX_POSITION2D_CODE, 2),
              1);
  }
}

}  // namespace
