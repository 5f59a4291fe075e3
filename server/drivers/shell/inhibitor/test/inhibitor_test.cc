// "inhibitor" against a scripted comm device and a scripted switch source:
// the request table, the switch and what it lets through, the command
// interval on a manual clock, and the configuration and set-up errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "inhibitor.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Most configurations in these tests start with these two drivers. They take position2d:0 and
// dio:1, which leaves position2d:1 and dio:0 free for the inhibitor to provide.
const char* kScripted =
    "driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
    "driver { name = scripteddio\n  provides = [dio:1]\n}\n";

// The order of the members matters: copy and kSwitch are computed from h, so h has to be declared
// before them. The three driver pointers stay null until Make has returned true.
class InhibitorTest : public testing::Test {
 protected:
  // The names have to be registered before Make, because the configuration refers to the drivers
  // by them.
  InhibitorTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    inhibitor_Register(driverTable);
  }
  // The inhibitor over position2d:0, serving position2d:1 and dio:0.
  bool Make(const std::string& extra, const std::string& requires = "comm:position2d:0") {
    // The text in extra goes in just before the closing brace of the inhibitor's section, so each
    // key in it needs its own line end.
    if (!h.Configure(std::string(kScripted) +
                     "driver {\n  name = inhibitor\n"
                     "  provides = [switch:dio:0, comm:position2d:1]\n  requires = [" +
                     requires + "]\n" + extra + "}\n"))
      return false;
    // The scripted drivers are looked up by the address they provide, the inhibitor by its copy. A
    // null result makes Make false, so a test stops at its ASSERT_TRUE instead of using a null
    // pointer.
    comm = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    source = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 1));
    inhibitor = h.GetDriverAs<Inhibitor>(copy);
    return comm && source && inhibitor;
  }
  // Runs every driver twice: a message passed on is then also taken.
  void Settle() {
    h.Update();
    h.Update();
  }
  // The next switch word published on dio:0.
  bool NextSwitch(TestClient& c, uint32_t* bits) {
    // Waiting for the address kSwitch keeps out dio data of other devices. When nothing comes, the
    // result is false and *bits keeps its old value.
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, kSwitch);
    if (!m) return false;
    auto* d = static_cast<dravex_dio_data_t*>(m->GetPayload());
    EXPECT_EQ(d->count, 1u);
    *bits = d->bits;
    return true;
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t copy = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  const dravex_devaddr_t kSwitch = h.Addr(DRAVEX_DIO_CODE, 0);
  ScriptedDevice* comm = nullptr;
  ScriptedDevice* source = nullptr;
  Inhibitor* inhibitor = nullptr;
};

// The fixture for the request table. A client of its own, owner, holds the subscription, so the
// tests' other clients can send requests without subscribing, and a test can shut the driver down
// by releasing owner alone.
class InhibitorRequests : public InhibitorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Make(""));
    ASSERT_EQ(owner.Subscribe(copy), 0);
    // Held requests stay unanswered until a test calls Release, which lets it look at the table
    // while a request is in flight.
    comm->Hold(DRAVEX_POSITION2D_REQ_GET_GEOM);
    comm->Hold(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  }
  TestClient owner{h};
};

// Two clients send one request each, of different subtypes, so that every answer can be traced to
// its sender.
TEST_F(InhibitorRequests, ASecondRequestWaitsForTheFirstAnswer) {
  TestClient a(h), b(h);
  a.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  b.SendRequest(copy, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_TRUE(RunUntil(h, [&] { return comm->HeldCount() == 1; }));
  // The extra rounds give the second request the chance to reach the device; without them the
  // count of 1 would prove little.
  Settle();
  ASSERT_EQ(comm->Requests().size(), 1u);
  // The request was sent to index 1 and arrives at index 0: the inhibitor puts the address of its
  // comm device in the header.
  EXPECT_EQ(comm->Requests()[0]->GetHeader()->addr.index, 0);
  EXPECT_TRUE(b.NothingArrives(-1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, 0.1));

  dravex_position2d_geom_t geom{};
  // The value 0.5 is exact in binary, so it can be compared for equality after the trip.
  geom.size.length = 0.5;
  ASSERT_TRUE(comm->Release(DRAVEX_MSGTYPE_RESP_ACK, &geom));
  MessagePtr first = a.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetHeader()->addr.index, 1);  // from the copy
  EXPECT_EQ(static_cast<dravex_position2d_geom_t*>(first->GetPayload())->size.length, 0.5);

  // Only now does the second go on.
  ASSERT_TRUE(RunUntil(h, [&] { return comm->Requests().size() == 2; }));
  // A refusal by the device has to reach the client as a refusal, just as the ACK did above.
  ASSERT_TRUE(comm->Release(DRAVEX_MSGTYPE_RESP_NACK));
  EXPECT_TRUE(b.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_POSITION2D_REQ_MOTOR_POWER));
  // InFlight gives the slot of the request that waits for its answer, and -1 when there is none.
  EXPECT_EQ(inhibitor->Requests().InFlight(), -1);
}

// The table has ten slots, and the request already passed to the device still occupies one. Of
// eleven requests one is in flight, nine wait and the last is refused.
TEST_F(InhibitorRequests, TheEleventhRequestIsRefusedAtOnce) {
  TestClient c(h);
  for (int i = 0; i < 11; i++) c.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  MessagePtr refused = c.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(refused);
  EXPECT_EQ(inhibitor->Requests().Held(), 10);
  // Exactly one request may be refused; the others have to stay silent until the device answers.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.1));
  EXPECT_EQ(comm->Requests().size(), 1u);
  // The ten go on one after the other.
  for (int i = 0; i < 10; i++) {
    // In each round one request is held by the device, because the next is passed on only after
    // the answer to the one before.
    ASSERT_TRUE(RunUntil(h, [&] { return comm->HeldCount() == 1; })) << i;
    comm->Release(DRAVEX_MSGTYPE_RESP_ACK);
    ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM)) << i;
  }
  // Ten and not eleven: the refused request never got to the device.
  EXPECT_EQ(comm->Requests().size(), 10u);
}

TEST_F(InhibitorRequests, AnAnswerOfAnotherSubtypeLeavesTheRequestInFlight) {
  TestClient c(h);
  c.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(RunUntil(h, [&] { return comm->HeldCount() == 1; }));
  // The forged answer goes straight into the inhibitor's queue under the address of the comm
  // device, with a subtype nobody asked for.
  comm->Publish(h.Addr(DRAVEX_POSITION2D_CODE, 0), inhibitor->incoming_queue,
                DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_SET_ODOM);
  // Waiting for the diagnostic shows that the forged answer has been processed. Otherwise the
  // silence checked next could just mean that it was still queued.
  ASSERT_TRUE(
      RunUntil(h, [&] { return diag.Count("error   : ACK/NACK subtype does not match\n"); }));
  EXPECT_TRUE(c.NothingArrives(-1, -1, 0.1));
  // Slot 0 is still in flight, so the real answer released below can find its request.
  EXPECT_EQ(inhibitor->Requests().InFlight(), 0);
  comm->Release(DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM));
}

TEST_F(InhibitorRequests, AnUnansweredRequestIsRefusedAfterTheTimeOut) {
  // The short time-out lets the refusal come while the test waits for it.
  inhibitor->Requests().SetTimeout(0.2);
  TestClient c(h);
  c.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  c.SendRequest(copy, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_POSITION2D_REQ_GET_GEOM));
  // The time-out frees the way: the second request is passed on although the device never answered
  // the first.
  ASSERT_TRUE(RunUntil(h, [&] { return comm->Requests().size() == 2; }));
  // The late answer of the first is dropped; the second gets its own.
  comm->Release(DRAVEX_MSGTYPE_RESP_ACK, nullptr, DRAVEX_POSITION2D_REQ_GET_GEOM);
  // The late answer is reported with another text than an answer of the wrong subtype, and it has
  // to leave the second request alone.
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("error   : last_rq < 0\n") == 1; }));
  EXPECT_EQ(inhibitor->Requests().InFlight(), 1);  // the second took slot 1
  // The subtype picks which of the held requests is answered.
  comm->Release(DRAVEX_MSGTYPE_RESP_ACK, nullptr, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_MOTOR_POWER));
  // The first request was already answered with a NACK, so an ACK for it would be a second answer.
  EXPECT_FALSE(c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.1));
}

// One request is in flight and one waits when the last subscription goes. Both are forgotten, and
// neither client request gets an answer.
TEST_F(InhibitorRequests, AnAnswerAfterShutdownIsDropped) {
  TestClient c(h);
  c.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  c.SendRequest(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(RunUntil(h, [&] { return comm->HeldCount() == 1; }));
  ASSERT_EQ(owner.Unsubscribe(copy), 0);
  // The table is already empty when Unsubscribe returns; no further round of the drivers is
  // needed.
  EXPECT_EQ(inhibitor->Requests().InFlight(), -1);
  EXPECT_EQ(inhibitor->Requests().Held(), 0);
  // The device still holds the first request, so its answer now meets an empty table.
  comm->Release(DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("error   : last_rq < 0\n") == 1; }));
  EXPECT_TRUE(c.NothingArrives(-1, -1, 0.1));
}

// Nobody subscribes here, so the inhibitor is configured but not set up. The request still gets an
// answer, which spares the client a wait.
TEST_F(InhibitorTest, WhileNotSetUpRequestsAreRefusedAndCommandsDropped) {
  ASSERT_TRUE(Make(""));
  TestClient c(h);
  MessagePtr m = c.Request(copy, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  dravex_position2d_cmd_vel_t v{};
  c.Command(copy, DRAVEX_POSITION2D_CMD_VEL, &v);
  // The command needs these rounds to be processed before the empty lists below mean anything.
  Settle();
  EXPECT_TRUE(comm->Requests().empty());
  EXPECT_TRUE(comm->Commands().empty());
}

TEST_F(InhibitorTest, CommandsAreSpacedByTheIntervalOnTheClock) {
  dravex_test::ManualClock clock(0.3);
  // The manual clock has to be in place before Make creates the driver. As scoped is declared
  // after clock, it is also destroyed first.
  dravex_test::ScopedGlobalClock scoped(&clock);
  ASSERT_TRUE(Make("  msg_interval = 0.5\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(copy), 0);
  dravex_position2d_cmd_vel_t v{};
  // Sent at 0.3 (dropped: not yet 0.5 s since 0), then every 0.1 s.
  std::vector<double> passed;
  // Thirteen commands go out from 0.3 to 1.5. A gap of exactly 0.5 is not enough: 0.5 is dropped
  // and 0.6 passes, then 1.1 is dropped and 1.2 passes. A third could pass only after 1.7.
  for (int i = 0; i <= 12; i++) {
    size_t before = comm->Commands().size();
    c.Command(copy, DRAVEX_POSITION2D_CMD_VEL, &v);
    Settle();
    if (comm->Commands().size() > before) passed.push_back(clock.Now());
    clock.Advance(0.1);
  }
  ASSERT_EQ(passed.size(), 2u);
  // The tolerance covers the rounding from adding 0.1 repeatedly.
  EXPECT_NEAR(passed[0], 0.6, 1e-9);
  EXPECT_NEAR(passed[1], 1.2, 1e-9);
  EXPECT_EQ(comm->Commands()[0]->GetHeader()->addr.index, 0);
}

// The rightmost character of the mask stands for bit 0. The default mask looks at bit 0 alone:
// bits 2 (binary 10) give 0, bits 3 give 1. With "10", bits 2 give 1 and bits 1 give 0. With
// "101", bits 4 are enough, so one chosen line turns the switch on.
TEST(InhibitorSwitch, TheBitmaskChoosesTheLines) {
  struct Case {
    const char* bitmask;  // NULL: the default
    uint32_t count, bits, state;
  } cases[] = {
      {NULL, 2, 2, 0}, {NULL, 2, 3, 1}, {"10", 2, 2, 1}, {"10", 1, 1, 0},
      {"101", 3, 4, 1}, {NULL, 0, 1, 0},  // a count of 0 changes nothing
  };
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics d;
    DriverHarness hh;
    hh.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    hh.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    inhibitor_Register(driverTable);
    // For NULL the key is left out altogether, so the driver's own default applies.
    std::string mask = k.bitmask ? std::string("  bitmask = ") + k.bitmask + "\n" : "";
    ASSERT_TRUE(hh.Configure(std::string(kScripted) +
                             "driver {\n  name = inhibitor\n"
                             "  provides = [switch:dio:0, comm:position2d:1]\n"
                             "  requires = [comm:position2d:0, switch:dio:1]\n"
                             "  init_state = 0\n" + mask + "}\n"));
    EXPECT_EQ(d.Count("warning : switch dio device will be subscribed\n"), 1);
    auto* src = hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_DIO_CODE, 1));
    TestClient c(hh);
    dravex_devaddr_t sw = hh.Addr(DRAVEX_DIO_CODE, 0);
    ASSERT_EQ(c.Subscribe(sw), 0);
    // Subscribing the switch makes the inhibitor subscribe to dio:1. Without that the word
    // published next would not reach it.
    ASSERT_EQ(src->Subscriptions(), 1);
    dravex_dio_data_t word{k.count, k.bits};
    src->PublishData(DRAVEX_DIO_DATA_VALUES, &word);
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, sw);
    ASSERT_TRUE(m) << (k.bitmask ? k.bitmask : "default") << " " << k.bits;
    EXPECT_EQ(static_cast<dravex_dio_data_t*>(m->GetPayload())->bits, k.state)
        << (k.bitmask ? k.bitmask : "default") << " " << k.count << "/" << k.bits;
    // A word without body says nothing: no switch is published.
    src->PublishData(DRAVEX_DIO_DATA_VALUES, nullptr);
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.05));
  }
}

// All eight combinations of the three settings are run. Commands pass only when the switch is
// open; data are held back only when it is closed and block_data is 1, which is two of the eight.
TEST(InhibitorSwitch, TheSwitchGatesCommandsAndWithBlockDataData) {
  for (int state = 0; state <= 1; state++) {
    for (int neg = 0; neg <= 1; neg++) {
      for (int block = 0; block <= 1; block++) {
        SCOPED_TRACE("state " + std::to_string(state) + " neg " + std::to_string(neg) +
                     " block_data " + std::to_string(block));
        dravex_test::CapturedDiagnostics d;
        DriverHarness hh;
        hh.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
        hh.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
        inhibitor_Register(driverTable);
        ASSERT_TRUE(hh.Configure(
            std::string(kScripted) +
            "driver {\n  name = inhibitor\n"
            "  provides = [switch:dio:0, comm:position2d:1]\n"
            "  requires = [comm:position2d:0]\n  init_state = " + std::to_string(state) +
            "\n  neg = " + std::to_string(neg) + "\n  block_data = " + std::to_string(block) +
            "\n}\n"));
        auto* dev = hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_POSITION2D_CODE, 0));
        dravex_devaddr_t cp = hh.Addr(DRAVEX_POSITION2D_CODE, 1);
        TestClient c(hh);
        ASSERT_EQ(c.Subscribe(cp), 0);
        // An exclusive or: neg reverses the switch, so state 1 with neg 1 is closed and state 0
        // with neg 1 is open.
        bool open = (state != 0) != (neg != 0);

        dravex_position2d_cmd_vel_t v{};
        v.velocity.x = 0.25;
        c.Command(cp, DRAVEX_POSITION2D_CMD_VEL, &v);
        // The first round may only pass the command on; the second lets the device take it.
        hh.Update();
        hh.Update();
        ASSERT_EQ(dev->Commands().size(), open ? 1u : 0u);
        if (open) {
          auto* sent = static_cast<dravex_position2d_cmd_vel_t*>(
              dev->Commands()[0]->GetPayload());
          EXPECT_EQ(sent->velocity.x, 0.25);
        }

        dravex_position2d_data_t pos{};
        pos.position.x = 2.0;
        dev->PublishData(DRAVEX_POSITION2D_DATA_STATE, &pos);
        // A long wait where data must come, as it ends on arrival; a short one where none may
        // come, as it is then spent in full.
        MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, cp,
                                 open || !block ? 5.0 : 0.1);
        EXPECT_EQ(m != nullptr, open || !block);
        if (m) {
          EXPECT_EQ(static_cast<dravex_position2d_data_t*>(m->GetPayload())->position.x, 2.0);
        }
      }
    }
  }
}

TEST_F(InhibitorTest, DioCommandsSetTheSwitchAndDataWithoutBodyPassOn) {
  ASSERT_TRUE(Make("  init_state = 0\n"));
  EXPECT_EQ(diag.Count("warning : switch dio device not required\n"), 1);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(copy), 0);
  ASSERT_EQ(c.Subscribe(kSwitch), 0);
  // The start value 9 is no valid switch state, so a word that was never written would show.
  uint32_t bits = 9;
  // Comm data publish the switch first: off, as configured.
  comm->PublishData(DRAVEX_POSITION2D_DATA_STATE, nullptr);
  ASSERT_TRUE(NextSwitch(c, &bits));
  EXPECT_EQ(bits, 0u);
  MessagePtr bare = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, copy);
  ASSERT_TRUE(bare);
  // Data without a body are passed on as they are, not dropped.
  EXPECT_EQ(bare->GetPayload(), nullptr);

  // If this command published a word, the next NextSwitch would read 0 instead of the 1 set below.
  c.Command(kSwitch, DRAVEX_DIO_CMD_VALUES, nullptr);  // ignored
  dravex_dio_cmd_t on{1, 1};
  c.Command(kSwitch, DRAVEX_DIO_CMD_VALUES, &on);
  ASSERT_TRUE(NextSwitch(c, &bits));
  EXPECT_EQ(bits, 1u);
  dravex_position2d_cmd_vel_t v{};
  c.Command(copy, DRAVEX_POSITION2D_CMD_VEL, &v);
  // The driver started with the switch off, so the command gets through only because the dio
  // command turned it on.
  ASSERT_TRUE(RunUntil(h, [&] { return comm->Commands().size() == 1; }));
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// The four cases cover both inputs, comm and switch, each required from either of the driver's own
// outputs. The error text labels a failing case; the diagnostic counted is the one about the
// cycle.
TEST(InhibitorSwitch, SetUpRefusesToSubscribeToItself) {
  struct Case {
    const char* provides;
    const char* requires;
    const char* error;
  } cases[] = {
      {"switch:dio:0, comm:position2d:1", "comm:position2d:1",
       "error   : attempt to subscribe to self (comm->comm)\n"},
      {"switch:dio:0, comm:dio:2", "comm:dio:0",
       "error   : attempt to subscribe to self (comm->switch)\n"},
      {"switch:dio:0, comm:dio:2", "comm:dio:1, switch:dio:2",
       "error   : attempt to subscribe to self (switch->comm)\n"},
      {"switch:dio:0, comm:position2d:1", "comm:position2d:0, switch:dio:0",
       "error   : attempt to subscribe to self (switch->switch)\n"},
  };
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics d;
    DriverHarness hh;
    hh.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    hh.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    inhibitor_Register(driverTable);
    // Refused with the configuration: the driver would wait for itself.
    EXPECT_FALSE(hh.Configure(std::string(kScripted) + "driver {\n  name = inhibitor\n" +
                              "  provides = [" + k.provides + "]\n  requires = [" +
                              k.requires + "]\n}\n"))
        << k.error;
    EXPECT_EQ(d.Count("the requirements form a cycle: inhibitor"), 1) << k.error;
    // Each case provides dio:0, so a null driver there shows that the refused inhibitor was not
    // left in place.
    EXPECT_EQ(hh.GetDriver(hh.Addr(DRAVEX_DIO_CODE, 0)), nullptr) << k.error;
  }
}

// Each case is a complete section with a single mistake, so the expected error can only come from
// that. The mask of 33 characters is one longer than a 32-bit word, and 102 contains a digit that
// is not binary.
TEST(InhibitorConfig, RefusedSettings) {
  struct Case {
    std::string keys, error;
  } cases[] = {
      {"  provides = [comm:position2d:1]\n  requires = [comm:position2d:0]\n",
       "error   : cannot provide switch interface\n"},
      {"  provides = [switch:dio:0]\n  requires = [comm:position2d:0]\n",
       "error   : cannot provide comm interface\n"},
      {"  provides = [switch:dio:0, comm:position2d:1]\n  requires = [comm:laser:0]\n",
       "error   : cannot require configured comm device\n"},
      {"  provides = [switch:dio:0, comm:position2d:1]\n  requires = [comm:position2d:0]\n"
       "  bitmask = " + std::string(33, '0') + "\n",
       "error   : invalid length of bitmask string\n"},
      {"  provides = [switch:dio:0, comm:position2d:1]\n  requires = [comm:position2d:0]\n"
       "  bitmask = 102\n",
       "error   : invalid bitmask string\n"},
      {"  provides = [switch:dio:0, comm:position2d:1]\n  requires = [comm:position2d:0]\n"
       "  msg_interval = -0.1\n",
       "error   : invalid msg_interval\n"},
  };
  // The count of 1 demands that the error is printed, and that it is printed once.
  for (const Case& k : cases)
    EXPECT_EQ(dravex_test::RefusalCount([] { inhibitor_Register(driverTable); },
                                        "driver {\n  name = inhibitor\n" + k.keys + "}\n",
                                        k.error),
              1)
        << k.error;
}

}  // namespace
