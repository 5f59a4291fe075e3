// The request relay of composition drivers: one request at a time to the
// input, each answer to its own requester, whole relays re-addressed, and
// what happens when the input does not answer or goes away.
#include <gtest/gtest.h>

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// A ranger that serves every request by the same request to its input
// ranger, and the integer property requests by relaying them whole.
class Relayer : public Driver {
 public:
  // The handler runs for a request submitted with Submit. It has to end in a forward, or in Reply
  // and Finish: returning without either leaves the request in flight, and the relay busy, until
  // CheckTimeout gives it up.
  Relayer(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_RANGER_CODE),
        relay(this,
              [this](QueuePointer&, dravex_msghdr_t* hdr, void* data) {
                // Power requests wait for something that never comes.
                if (hdr->subtype == DRAVEX_RANGER_REQ_POWER) return;
                // When nothing could be forwarded no answer will come, so the requester is refused
                // at once instead of waiting out the time-out, and Finish lets the next request
                // have its turn.
                if (!relay.Forward(hdr->subtype, data)) {
                  relay.Reply(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
                  relay.Finish();
                }
              },
              cf->ReadFloat(section, "timeout", 5.0)) {
    cf->ReadDeviceAddr(&input_addr, section, "requires", DRAVEX_RANGER_CODE, -1, NULL);
  }
  // Subscribing the driver's own queue is what brings the input's answers to ProcessMessage. The
  // relay gets the input only after the subscription succeeded, so a failed Setup leaves it
  // without one.
  int Setup() override {
    Device* d = deviceTable->GetDevice(input_addr, true);
    if (!d || d->Subscribe(incoming_queue) != 0) return -1;
    relay.Attach(d);
    return 0;
  }
  int Shutdown() override {
    // The pointer is fetched before Detach takes the input from the relay, because the
    // unsubscription still needs it. It is null if no input was attached.
    Device* d = relay.Input();
    relay.Detach();
    if (d) d->Unsubscribe(incoming_queue);
    return 0;
  }
  void Update() override {
    // Time-outs are noticed only here, so a request is given up at the first Update after its time
    // has passed, not at the exact moment.
    relay.CheckTimeout();
    Driver::Update();
  }
  // Two kinds of message are told apart: requests to the address this driver provides go into the
  // relay, everything else is offered to it as an answer from the input. Only what the relay does
  // not recognise returns -1 as unhandled.
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, provided_addr)) {
      if (hdr->subtype == DRAVEX_GET_INTPROP_REQ)
        relay.SubmitWhole(q, hdr, data);
      else
        relay.Submit(q, hdr, data);
      return 0;
    }
    switch (relay.HandleAnswer(hdr, data)) {
      case RequestRelay::kNotAnswer:
        return -1;
      case RequestRelay::kAnswer:
        // The input's own type is passed on, so a NACK stays a NACK. Reply comes before Finish
        // because Finish closes the request whose requester is being answered.
        relay.Reply(hdr->type, hdr->subtype, data);
        relay.Finish();
        return 0;
      // The relay has dealt with the message itself, so there is nothing to pass on; returning 0
      // keeps it from counting as unhandled.
      default:
        return 0;
    }
  }

  dravex_devaddr_t input_addr{};
  RequestRelay relay;
};

Driver* Relayer_Init(ConfigFile* cf, int section) { return new Relayer(cf, section); }

class RelayTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("relayer", Relayer_Init);
    h.Register("scripted", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    // The 0.3 s time-out replaces the default of 5 s. It is longer than the 0.1 s silences the
    // tests check while a request is in flight, and far shorter than the 3 s wait for a refusal.
    ASSERT_TRUE(h.Configure(
        "driver { name = scripted\n  provides = [ranger:1]\n}\n"
        "driver { name = relayer\n  provides = [ranger:0]\n  requires = [ranger:1]\n  timeout = 0.3\n}\n"));
    input = h.GetDriverAs<ScriptedDevice>(in);
    relayer = h.GetDriverAs<Relayer>(out);
    ASSERT_TRUE(input && relayer);
  }

  // The angle serves as a tag that tells one message from another; the other fields stay zero.
  static dravex_ranger_config_t Config(double min_angle) {
    dravex_ranger_config_t c{};
    c.min_angle = min_angle;
    return c;
  }
  static double MinAngle(const MessagePtr& m) {
    return static_cast<dravex_ranger_config_t*>(m->GetPayload())->min_angle;
  }

  // Members are destroyed in reverse order, so the capture outlives the harness and its drivers.
  // The harness in turn must precede the two addresses, whose initialisers call it.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t out = h.Addr(DRAVEX_RANGER_CODE, 0);
  dravex_devaddr_t in = h.Addr(DRAVEX_RANGER_CODE, 1);
  ScriptedDevice* input = nullptr;
  Relayer* relayer = nullptr;
};

TEST_F(RelayTest, OverlappingRequestsEachGetTheirOwnAnswer) {
  // Only the first client subscribes, which is enough to set the driver up; the second shows that
  // a requester need not be a subscriber.
  TestClient a(h), b(h);
  ASSERT_EQ(a.Subscribe(out), 0);
  input->Hold(DRAVEX_RANGER_REQ_SET_CONFIG);
  dravex_ranger_config_t ca = Config(1), cb = Config(2);
  a.SendRequest(out, DRAVEX_RANGER_REQ_SET_CONFIG, &ca);
  b.SendRequest(out, DRAVEX_RANGER_REQ_SET_CONFIG, &cb);
  // Reached when the first request is held by the input and the second by the relay.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    h.Update();
    return input->HeldCount() == 1 && relayer->relay.Held() == 1;
  }));
  // The second waits until the first is answered.
  EXPECT_TRUE(b.NothingArrives(-1, -1, 0.1));
  EXPECT_EQ(input->Requests().size(), 1u);

  // The value 10 differs from the 1 that was sent, so the check below proves that the input's
  // payload arrived and not an echo of the request.
  dravex_ranger_config_t answer_a = Config(10);
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_ACK, &answer_a));
  MessagePtr ra = a.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_SET_CONFIG);
  ASSERT_TRUE(ra);
  EXPECT_EQ(MinAngle(ra), 10);
  EXPECT_TRUE(Device::MatchDeviceAddress(ra->GetHeader()->addr, out));

  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return input->HeldCount() == 1; }));
  ASSERT_EQ(input->Requests().size(), 2u);
  // The value 2 shows that the waiting request kept its own payload until its turn.
  auto* sent_b = static_cast<dravex_ranger_config_t*>(input->Requests()[1]->GetPayload());
  EXPECT_EQ(sent_b->min_angle, 2);
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_NACK));
  // Any type is accepted here, so a wrong one fails the check below instead of running into the
  // wait's limit.
  MessagePtr rb = b.WaitFor(-1, DRAVEX_RANGER_REQ_SET_CONFIG);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(a.NothingArrives(-1, -1, 0.1));
  EXPECT_FALSE(relayer->relay.Busy());
}

TEST_F(RelayTest, WholeRelaysComeBackReaddressed) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(out), 0);
  input->AckEcho(DRAVEX_GET_INTPROP_REQ);
  char key[] = "gain";
  // The key's size includes the terminating zero: 5 for "gain". The string comparison below relies
  // on it coming back.
  dravex_prop_int_req_t req{sizeof key, key, 0};
  MessagePtr r = c.Request(out, DRAVEX_GET_INTPROP_REQ, &req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(Device::MatchDeviceAddress(r->GetHeader()->addr, out));
  EXPECT_STREQ(static_cast<dravex_prop_int_req_t*>(r->GetPayload())->key, "gain");
  ASSERT_EQ(input->Requests(DRAVEX_GET_INTPROP_REQ).size(), 1u);
  // The input saw its own address while the client saw the relayer's, so the address is rewritten
  // in both directions.
  Message* got = input->Requests(DRAVEX_GET_INTPROP_REQ)[0];
  EXPECT_TRUE(Device::MatchDeviceAddress(got->GetHeader()->addr, in));
}

TEST_F(RelayTest, AnInputThatDoesNotAnswerIsGivenUp) {
  TestClient a(h), b(h);
  ASSERT_EQ(a.Subscribe(out), 0);
  input->Hold(DRAVEX_RANGER_REQ_GET_CONFIG);
  a.SendRequest(out, DRAVEX_RANGER_REQ_GET_CONFIG);
  b.SendRequest(out, DRAVEX_RANGER_REQ_GET_CONFIG);
  MessagePtr ra = a.WaitFor(-1, DRAVEX_RANGER_REQ_GET_CONFIG, 3.0);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("no answer from ranger:1 to request 5"), 1);

  // The late answer to the first is not taken for the second's.
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return input->HeldCount() == 2; }));
  dravex_ranger_config_t late = Config(7), right = Config(8);
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_ACK, &late));
  EXPECT_TRUE(b.NothingArrives(-1, -1, 0.1));
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_ACK, &right));
  MessagePtr rb = b.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_CONFIG);
  ASSERT_TRUE(rb);
  EXPECT_EQ(MinAngle(rb), 8);
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// A request that forwarded nothing still times out.
TEST_F(RelayTest, ARequestThatForwardedNothingTimesOut) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(out), 0);
  // The handler returns without forwarding a power request, so the NACK can only come from the
  // time-out.
  MessagePtr r = c.Request(out, DRAVEX_RANGER_REQ_POWER);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("no answer from ranger:1 to request 2"), 1);
  EXPECT_FALSE(relayer->relay.Busy());
}

// The input drops a request: the answer to the next of the same subtype is
// first taken for the dropped one's, then given to its own request when that
// would time out. Nothing after it times out.
TEST_F(RelayTest, ADroppedRequestDoesNotMakeTheNextTimeOut) {
  TestClient a(h), b(h);
  ASSERT_EQ(a.Subscribe(out), 0);
  input->Hold(DRAVEX_RANGER_REQ_GET_CONFIG);  // and never released
  MessagePtr ra = a.Request(out, DRAVEX_RANGER_REQ_GET_CONFIG);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  dravex_ranger_config_t right = Config(8);
  // From here on the input answers at once; the request it held before stays unanswered.
  input->AckWith(DRAVEX_RANGER_REQ_GET_CONFIG, &right);
  // Each request waits for its answer before the next is sent, so none overlap. The count of 1
  // after the loop is the first client's time-out alone.
  for (int i = 0; i < 3; i++) {
    MessagePtr rb = b.Request(out, DRAVEX_RANGER_REQ_GET_CONFIG);
    ASSERT_TRUE(rb) << i;
    EXPECT_EQ(rb->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK) << i;
    EXPECT_EQ(MinAngle(rb), 8) << i;
  }
  EXPECT_EQ(diag.Count("no answer from ranger:1 to request 5"), 1);
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

TEST_F(RelayTest, HeldRequestsAreBounded) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(out), 0);
  input->Hold(DRAVEX_RANGER_REQ_GET_GEOM);
  // One in flight and a queue's worth held; the next is refused.
  const int accepted = 1 + DRAVEX_MSGQUEUE_DEFAULT_MAXLEN;
  for (int i = 0; i < accepted; i++) {
    c.SendRequest(out, DRAVEX_RANGER_REQ_GET_GEOM);
    // Updating along the way drains the driver's queue, whose limit is the same constant: all the
    // requests sent in one go would be one more than it takes. The update at i = 0 also puts the
    // first request in flight early.
    if (i % 100 == 0) h.Update();
  }
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    h.Update();
    return relayer->relay.Held() == (size_t)DRAVEX_MSGQUEUE_DEFAULT_MAXLEN;
  }));
  // Silence shows that none of the accepted requests was refused; the one sent next is the first
  // over the limit.
  EXPECT_TRUE(c.NothingArrives(-1, -1, 0.05));
  MessagePtr m = c.Request(out, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("requests wait for ranger:1; request 1 refused"), 1);
}

TEST_F(RelayTest, WithoutInputRequestsAreRefused) {
  TestClient a(h), b(h);
  // Not set up: nobody subscribed, so there is no input to ask.
  MessagePtr r = a.Request(out, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(input->Requests().empty());

  // Shutdown refuses what is in flight and what waits.
  ASSERT_EQ(a.Subscribe(out), 0);
  input->Hold(DRAVEX_RANGER_REQ_GET_GEOM);
  a.SendRequest(out, DRAVEX_RANGER_REQ_GET_GEOM);
  b.SendRequest(out, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_TRUE(dravex_test::WaitFor([&] { h.Update(); return relayer->relay.Held() == 1; }));
  // The only subscriber leaves, so the driver's Shutdown runs and detaches the relay with one
  // request in flight and one waiting.
  ASSERT_EQ(a.Unsubscribe(out), 0);
  for (TestClient* c : {&a, &b}) {
    MessagePtr m = c->WaitFor(-1, DRAVEX_RANGER_REQ_GET_GEOM);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  // Shutdown also gave up the driver's own subscription to the input.
  EXPECT_EQ(input->Subscriptions(), 0);
  // The answer still owed arrives after the driver let go: dropped quietly.
  ASSERT_TRUE(input->Release(DRAVEX_MSGTYPE_RESP_ACK));
  h.Update();
  h.Update();
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

}  // namespace
