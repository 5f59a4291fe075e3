/*
 * Tests what the driver base does for its subclasses: taking messages from the queue, refusing
 * what ProcessMessage leaves unhandled, publishing to subscribers, and answering property
 * requests. Small drivers are entered in a DriverHarness, and TestClient objects send to them and
 * collect the replies. Where a test sends without waiting, h.Update() or the client's wait runs
 * the driver before the reply is read. Captured diagnostics show whether a warning was written.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"

namespace {

using dravex_test::CapturedDiagnostics;
using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Handles data and commands of subtype 1 only; while `feed` is set every
// message handled queues a new one, as if more kept arriving.
class Sink : public Driver {
 public:
  explicit Sink(dravex_devaddr_t addr) : Driver(nullptr, 0, false, 64) {
    if (AddInterface(addr) != 0) SetError(-1);
    own = addr;
  }
  // The -1 hands the message back to the base, which writes a warning and, for a request, sends
  // the refusal.
  int ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void*) override {
    if (hdr->subtype != 1 || (hdr->type != DRAVEX_MSGTYPE_CMD && hdr->type != DRAVEX_MSGTYPE_DATA))
      return -1;
    handled++;
    if (feed) Feed();
    return 0;
  }
  // Pushes straight into the driver's own queue without a reply queue. Called from ProcessMessage
  // it refills the queue while that is being worked off.
  void Feed() {
    dravex_msghdr_t h;
    memset(&h, 0, sizeof h);
    h.addr = own;
    h.type = DRAVEX_MSGTYPE_CMD;
    h.subtype = 1;
    Message m(h, nullptr, false);
    incoming_queue->Push(m);
  }
  int handled = 0;
  bool feed = false;
  dravex_devaddr_t own;
};

// Member order matters: diag is built before the harness and destroyed after it, so it covers the
// harness's whole life, and addr is computed from h.
class DriverTest : public ::testing::Test {
 protected:
  CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t addr = h.Addr(DRAVEX_LASER_CODE, 0);
};

// With feed set, each handled message leaves a new one behind, so a loop that ran until the queue
// was empty would never end. The first call takes the 3 queued and leaves 3 new ones. A limit of 2
// brings handled to 5 and the queue stays at 3. With feed off, -1 takes these 3, which makes 8;
// neither 0 nor -1 acts as a limit.
TEST_F(DriverTest, ProcessMessagesTakesOnlyWhatWasQueuedWhenCalled) {
  auto* d = new Sink(addr);
  for (int i = 0; i < 3; i++) d->Feed();
  d->feed = true;
  d->ProcessMessages(0);
  EXPECT_EQ(d->handled, 3);
  EXPECT_EQ(d->incoming_queue->GetLength(), 3);
  d->ProcessMessages(2);
  EXPECT_EQ(d->handled, 5);
  d->feed = false;
  d->ProcessMessages(-1);
  EXPECT_EQ(d->handled, 8);
  EXPECT_TRUE(d->incoming_queue->Empty());
}

TEST_F(DriverTest, UnhandledRequestGetsOneRefusalAndACommandNone) {
  new Sink(addr);
  TestClient c(h);
  dravex_support_req_t support = {DRAVEX_MSGTYPE_DATA, 1};
  struct Case {
    uint8_t type, subtype;
    void* body;
  } cases[] = {
      {DRAVEX_MSGTYPE_REQ, 7, nullptr},
      {DRAVEX_MSGTYPE_REQ, DRAVEX_CAPABILITIES_REQ, &support},  // not answered by the base
      {DRAVEX_MSGTYPE_CMD, 7, nullptr},
  };
  // All three messages cause one warning, but just the two requests get a reply: a refusal with
  // the request's own subtype, the device's address and no body. A command has no one waiting, so
  // its sender must receive nothing.
  for (const Case& k : cases) {
    diag.Clear();
    Device* dev = h.GetDevice(addr);
    dev->PutMsg(c.Queue(), k.type, k.subtype, k.body, 0, nullptr);
    h.Update();
    EXPECT_EQ(diag.Count("warning : Unhandled message for driver device="), 1);
    std::vector<MessagePtr> got = c.Drain();
    if (k.type == DRAVEX_MSGTYPE_REQ) {
      ASSERT_EQ(got.size(), 1u);
      dravex_msghdr_t* r = got[0]->GetHeader();
      EXPECT_EQ(r->type, DRAVEX_MSGTYPE_RESP_NACK);
      EXPECT_EQ(r->subtype, k.subtype);
      EXPECT_TRUE(Device::MatchDeviceAddress(r->addr, addr));
      EXPECT_EQ(got[0]->GetPayload(), nullptr);
      EXPECT_EQ(r->size, 0u);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(DriverTest, UnhandledWarningNamesTheDevice) {
  new Sink(addr);
  TestClient c(h);
  c.SendRequest(addr, 7);
  h.Update();
  // The host appears as the plain decimal value of the 32-bit field, not in dotted form, and the
  // text ends in two newlines.
  std::string expect = "warning : Unhandled message for driver device=" +
                       std::to_string(addr.host) + ":6665:laser:0 type=request subtype=7 len=0\n\n";
  EXPECT_EQ(diag.Count(expect), 1);
}

TEST_F(DriverTest, BroadcastReachesSubscribersAndNothingElse) {
  Sink* d = new Sink(addr);
  TestClient a(h), b(h), outside(h);
  ASSERT_EQ(a.Subscribe(addr), 0);
  ASSERT_EQ(b.Subscribe(addr), 0);
  dravex_laser_data_t body;
  memset(&body, 0, sizeof body);
  float ranges[3] = {1, 2, 3};
  body.ranges_count = 3;
  body.ranges = ranges;
  d->Publish(addr, DRAVEX_MSGTYPE_DATA, 1, &body);
  for (TestClient* c : {&a, &b}) {
    MessagePtr m = c->WaitFor(DRAVEX_MSGTYPE_DATA, 1, addr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->GetDataSize(), sizeof(dravex_laser_data_t));
    auto* scan = (dravex_laser_data_t*)m->GetPayload();
    EXPECT_EQ(scan->ranges[2], 3.0f);
    // The array behind the pointer must be copied too, not just the struct: the publisher's ranges
    // live on the stack and may change or vanish before a subscriber reads them.
    EXPECT_NE(scan->ranges, ranges);
  }
  EXPECT_TRUE(outside.Drain().empty());

  // No device of that address, or a device without subscribers: silence,
  // and a handed-over payload is still released.
  a.Unsubscribe(addr);
  b.Unsubscribe(addr);
  diag.Clear();
  // Struct and array are allocated separately on the heap because the false in the Publish below
  // gives both away. The test must neither use nor free taken after that call, even though no
  // device has index 5.
  auto* taken = (dravex_laser_data_t*)calloc(1, sizeof(dravex_laser_data_t));
  taken->ranges_count = 1;
  taken->ranges = (float*)malloc(sizeof(float));
  taken->ranges[0] = 9;
  d->Publish(h.Addr(DRAVEX_LASER_CODE, 5), DRAVEX_MSGTYPE_DATA, 1, taken, 0, nullptr, false);
  d->Publish(addr, DRAVEX_MSGTYPE_DATA, 1, &body);
  EXPECT_TRUE(diag.Lines().empty());
  EXPECT_TRUE(a.Drain().empty());
}

TEST_F(DriverTest, MultiInterfaceDriverWithoutDevicesIsFine) {
  // Without an interface code the driver enters no device, so the table never comes to own it and
  // it can live on the stack. For the same reason its provided_addr names no interface and
  // Unsubscribe has nothing to find.
  struct Bare : Driver {
    Bare() : Driver(nullptr, 0) {}
  } bare;
  EXPECT_EQ(bare.GetError(), 0);
  EXPECT_EQ(bare.provided_addr.interf, DRAVEX_NOINTERF_CODE);
  EXPECT_EQ(deviceTable->Size(), 0);
  EXPECT_FALSE(bare.HasSubscriptions());
  EXPECT_EQ(bare.Unsubscribe(bare.provided_addr), -1);
}

// A laser driver with an integer and a string property.
class Mirror : public Driver {
 public:
  Mirror(ConfigFile* cf, int section)
      : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE),
        mirror("mirror", 0, false),
        label("label", "none", false),
        fixed("fixed", 3, true) {
    // Registering also reads the value from the section: mirror becomes 1 with the configuration
    // used below, while fixed is absent there and keeps its default of 3. The base gets the
    // address of a member, so the property lives as long as the driver.
    RegisterProperty(&mirror, cf, section);
    RegisterProperty(&label, cf, section);
    RegisterProperty(&fixed, cf, section);
  }
  IntProperty mirror;
  StringProperty label;
  // The true given to its constructor makes it read-only for clients.
  IntProperty fixed;
};

Driver* Mirror_Init(ConfigFile* cf, int section) { return new Mirror(cf, section); }

class PropertyRequestTest : public ::testing::Test {
 protected:
  // In GoogleTest a failed ASSERT in SetUp keeps the test body from running, so the tests can use
  // driver without checking it.
  void SetUp() override {
    h.Register("mirror", Mirror_Init);
    ASSERT_TRUE(h.Configure("driver {\n"
                            "  name = mirror\n"
                            "  provides = [laser:0]\n"
                            "  mirror = 1\n"
                            "}\n"));
    driver = h.GetDriverAs<Mirror>(addr);
    ASSERT_NE(driver, nullptr);
  }
  CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t addr = h.Addr(DRAVEX_LASER_CODE, 0);
  Mirror* driver = nullptr;
};

TEST_F(PropertyRequestTest, GetIntegerEchoesTheKeyWithTheConfiguredValue) {
  TestClient c(h);
  char key[] = "mirror";
  // The count includes the terminating zero: sizeof key is 7 for six letters. The refusal test
  // below shows that a key without its zero is not accepted.
  dravex_prop_int_req_t req = {sizeof key, key, 0};
  MessagePtr ack = c.Request(addr, DRAVEX_GET_INTPROP_REQ, &req);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // The reply carries the subtype of the request. Writing the number out makes the test notice if
  // the value of the constant changes.
  EXPECT_EQ(ack->GetHeader()->subtype, 254);
  ASSERT_EQ(ack->GetDataSize(), sizeof(dravex_prop_int_req_t));
  auto* body = (dravex_prop_int_req_t*)ack->GetPayload();
  EXPECT_EQ(body->key_count, sizeof key);
  EXPECT_STREQ(body->key, "mirror");
  EXPECT_EQ(body->value, 1);
}

TEST_F(PropertyRequestTest, SetsChangeTheValueAndAreAcknowledgedWithoutBody) {
  TestClient c(h);
  char ikey[] = "mirror", skey[] = "label", text[] = "front";
  dravex_prop_int_req_t iset = {sizeof ikey, ikey, -2};
  dravex_prop_string_req_t sset = {sizeof skey, skey, sizeof text, text};
  // The first pair is spelled out to give the list its element type, since a bare braced pair
  // cannot be deduced.
  for (auto [subtype, body] : {std::pair<uint8_t, void*>{DRAVEX_SET_INTPROP_REQ, &iset},
                               {DRAVEX_SET_STRINGPROP_REQ, &sset}}) {
    MessagePtr ack = c.Request(addr, subtype, body);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    EXPECT_EQ(ack->GetPayload(), nullptr);
  }
  EXPECT_EQ(driver->mirror.GetValue(), -2);
  EXPECT_STREQ(driver->label.GetValue(), "front");

  // A get leaves the value empty, with count 0 and a null pointer; the reply brings the text that
  // the set stored.
  dravex_prop_string_req_t sget = {sizeof skey, skey, 0, nullptr};
  MessagePtr got = c.Request(addr, DRAVEX_GET_STRINGPROP_REQ, &sget);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_STREQ(((dravex_prop_string_req_t*)got->GetPayload())->value, "front");
}

// Each case breaks one condition: the property's type, a known key, a terminated key, a body, or
// write access. The key "mirror" exists, so the first four cases fail on the type and not on the
// lookup.
TEST_F(PropertyRequestTest, RequestsThatDoNotFitThePropertyAreRefused) {
  TestClient c(h);
  char mirror[] = "mirror", unknown[] = "nosuch", fixed[] = "fixed";
  // Three bytes without a zero. The key has to be checked within its count, as a string comparison
  // could read past the array.
  char unterminated[3] = {'m', 'i', 'r'};
  dravex_prop_string_req_t as_string = {sizeof mirror, mirror, 0, nullptr};
  dravex_prop_double_req_t as_double = {sizeof mirror, mirror, 0.0};
  dravex_prop_bool_req_t as_bool = {sizeof mirror, mirror, 1};
  dravex_prop_int_req_t no_key = {sizeof unknown, unknown, 0};
  dravex_prop_int_req_t no_zero = {sizeof unterminated, unterminated, 0};
  dravex_prop_int_req_t read_only = {sizeof fixed, fixed, 9};
  struct Case {
    const char* what;
    uint8_t subtype;
    void* body;
  } cases[] = {
      {"string get of an integer", DRAVEX_GET_STRINGPROP_REQ, &as_string},
      {"string set of an integer", DRAVEX_SET_STRINGPROP_REQ, &as_string},
      {"double get of an integer", DRAVEX_GET_DBLPROP_REQ, &as_double},
      {"boolean set of an integer", DRAVEX_SET_BOOLPROP_REQ, &as_bool},
      {"unknown key", DRAVEX_GET_INTPROP_REQ, &no_key},
      {"key without its zero", DRAVEX_GET_INTPROP_REQ, &no_zero},
      {"no body", DRAVEX_GET_INTPROP_REQ, nullptr},
      {"set of a read-only property", DRAVEX_SET_INTPROP_REQ, &read_only},
  };
  for (const Case& k : cases) {
    diag.Clear();
    MessagePtr r = c.Request(addr, k.subtype, k.body);
    ASSERT_NE(r, nullptr) << k.what;
    EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK) << k.what;
    EXPECT_EQ(r->GetPayload(), nullptr) << k.what;
    // A refused property request takes the same way as any unhandled message, so it also leaves
    // one warning.
    EXPECT_EQ(diag.Count("warning : Unhandled message for driver device="), 1) << k.what;
  }
  // The refused sets carried other values, such as 9 for fixed, and none may have been stored. The
  // empty queue below shows that no request was answered twice.
  EXPECT_EQ(driver->mirror.GetValue(), 1);
  EXPECT_EQ(driver->fixed.GetValue(), 3);
  EXPECT_TRUE(c.Drain().empty());
}

TEST_F(PropertyRequestTest, RegisteringAKeyTwiceIsRefused) {
  IntProperty again("mirror", 5, false);
  // The constructor of Mirror has already taken this key, so the newcomer is turned away.
  EXPECT_FALSE(driver->RegisterProperty(&again, nullptr, 0));
  IntProperty renamed("other", 5, false);
  // The name given here is the one it is registered under, while the configuration is searched for
  // the property's own key "other". That is missing, so the value stays 5.
  EXPECT_TRUE(driver->RegisterProperty("alias", &renamed, h.Config(), 1));
  EXPECT_EQ(renamed.GetValue(), 5);  // reads its own key, absent here
}

// The stamp is taken when a message is published, not when it is read. The data goes out at
// 1234.5; the clock then moves by 0.25, so the refusal carries 1234.75, although both are
// collected afterwards. The clock is declared before the scope that installs it and so outlives
// it.
TEST_F(DriverTest, MessagesAreStampedFromTheGlobalClock) {
  dravex_test::ManualClock clock(1234.5);
  dravex_test::ScopedGlobalClock use(&clock);
  Sink* d = new Sink(addr);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(addr), 0);
  d->Publish(addr, DRAVEX_MSGTYPE_DATA, 2);
  clock.Advance(0.25);
  c.SendRequest(addr, 9);  // refused, stamped now
  MessagePtr data = c.WaitFor(DRAVEX_MSGTYPE_DATA, 2);
  MessagePtr nack = c.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, 9);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(nack, nullptr);
  EXPECT_EQ(data->GetHeader()->timestamp, 1234.5);
  EXPECT_EQ(nack->GetHeader()->timestamp, 1234.75);
  double given = 7.0;
  // A timestamp passed by pointer takes the place of the clock, so the message carries 7.0 and not
  // 1234.75.
  d->Publish(addr, DRAVEX_MSGTYPE_DATA, 3, nullptr, 0, &given);
  MessagePtr stamped = c.WaitFor(DRAVEX_MSGTYPE_DATA, 3);
  ASSERT_NE(stamped, nullptr);
  EXPECT_EQ(stamped->GetHeader()->timestamp, 7.0);
}

}  // namespace
