// The example plug-ins in the server program: the eginterf interface and
// its driver loaded from their library, the example driver from its own,
// and the eginterf client proxy against them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/dravexc.h"
#include "dravex/eginterf.h"
#include "dravex/eginterf_client.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

#ifndef DRAVEX_EXAMPLE_PLUGIN_DIR
#error "DRAVEX_EXAMPLE_PLUGIN_DIR names the directory of the example plug-ins"
#endif

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The largest int32_t, 2^31 - 1. The request test also waits for this number as text in the
// server's output, so the two must change together.
const int32_t kAnswer = 2147483647;

// One server serves the whole suite, so its output and its state carry over from test to test. A
// text found in the output may stem from an earlier test, whatever order the tests run in.
class Examples : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The plug-ins are found by name, as a user's configuration names them.
    setenv("DRAVEX_PLUGIN_PATH", DRAVEX_EXAMPLE_PLUGIN_DIR, 1);
    // The interface block below makes eginterf known to the server process only. This call does it
    // for the test's own process, whose peers and proxy encode and decode eginterf messages.
    ASSERT_EQ(eginterf_register_interface(), 0);
    port_ = dravex_test::FreePort();
    std::string p = std::to_string(port_);
    server_ = new dravex_test::ServerProcess;
    // The eginterf driver stands before the interface block that defines its interface, so the
    // start also shows that this order works. The code given here has to agree with
    // DRAVEX_EGINTERF_CODE, by which the peers address the device.
    ASSERT_TRUE(server_->Start("driver {\n"
                               "  name = eginterfdriver\n"
                               "  plugin = libeginterf\n"
                               "  provides = [" + p + ":eginterf:0]\n"
                               "}\n"
                               "interface {\n"
                               "  name = eginterf\n"
                               "  code = 128\n"
                               "  plugin = libeginterf\n"
                               "}\n"
                               "driver {\n"
                               "  name = exampledriver\n"
                               "  plugin = exampledriver\n"
                               "  provides = [" + p + ":position2d:0]\n"
                               "  foo = 5\n"
                               "}\n"));
    ASSERT_TRUE(server_->WaitListening()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    if (server_) {
      // The text is copied out before the delete, and the checks are EXPECTs so that a finding
      // does not keep the server from being deleted. The two words are those that sanitizer
      // reports carry.
      std::string err = server_->Stderr();
      EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
      EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
    delete server_;
    server_ = nullptr;
  }
  // An ASSERT in SetUpTestSuite returns from that function alone. If the registration fails there,
  // server_ is still null, and this check ends the test before its body uses the pointer.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Waits until the server's output holds text.
  static bool StdoutHas(const std::string& text, double timeout = 5.0) {
    double end = dravex_monotonic_seconds() + timeout;
    // Each round searches the whole output from its beginning, so text printed before the call
    // counts too. The search comes before the look at the clock, so even a timeout of 0 gets one
    // try.
    while (server_->Stdout().find(text) == std::string::npos) {
      if (dravex_monotonic_seconds() > end) return false;
      usleep(10000);
    }
    return true;
  }

  // No eginterf data reaches the peer within the time.
  static bool NoData(WirePeer& peer, double within) {
    WireMessage m;
    // A true result takes the whole wait, as only its end shows that nothing came.
    return !dravex_test::ReadFrom(peer, DRAVEX_EGINTERF_CODE, 0, DRAVEX_MSGTYPE_DATA,
                                  DRAVEX_EGINTERF_DATA, &m, within);
  }

  static int port_;
  static dravex_test::ServerProcess* server_;
};

int Examples::port_ = 0;
dravex_test::ServerProcess* Examples::server_ = nullptr;

TEST_F(Examples, PluginsRegisterBeforeTheServerListens) {
  std::string out = server_->Stdout();
  size_t init = out.find("EgInterfDriver initializing\n");
  size_t done = out.find("EgInterfDriver done\n");
  size_t listening = out.find("Listening on ports: ");
  ASSERT_NE(init, std::string::npos) << out;
  ASSERT_NE(done, std::string::npos) << out;
  // Both positions were asserted first because npos is the largest size_t: a missing second line
  // would otherwise pass as coming later.
  EXPECT_LT(init, done);
  EXPECT_LT(done, listening);
  // Both lines are in one search text, so nothing may be printed between them.
  EXPECT_NE(out.find("Example driver initializing\nExample driver done\n"), std::string::npos);
}

TEST_F(Examples, CommandBringsDataToEverySubscriber) {
  WirePeer a(WirePeer::TCP, port_), b(WirePeer::TCP, port_);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_EQ(a.Subscribe(DRAVEX_EGINTERF_CODE, 0), 1);
  ASSERT_EQ(b.Subscribe(DRAVEX_EGINTERF_CODE, 0), 1);

  // The command's number is the number of values wanted: 3 must bring a stuff_count of 3, each
  // value from 0 to 10.
  dravex_eginterf_cmd_t cmd = {3};
  ASSERT_TRUE(a.Send(DRAVEX_EGINTERF_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_EGINTERF_CMD, &cmd));
  // Only a sent the command, yet b must get the data as well.
  for (WirePeer* peer : {&a, &b}) {
    WireMessage m;
    ASSERT_TRUE(dravex_test::ReadFrom(*peer, DRAVEX_EGINTERF_CODE, 0, DRAVEX_MSGTYPE_DATA,
                                      DRAVEX_EGINTERF_DATA, &m, 5.0))
        << server_->Stdout() << server_->Stderr();
    dravex_test::Decoded<dravex_eginterf_data_t> d(m);
    ASSERT_NE(d.p, nullptr);
    ASSERT_EQ(d.p->stuff_count, 3u);
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_GE(d.p->stuff[i], 0.0);
      EXPECT_LE(d.p->stuff[i], 10.0);
    }
  }
  EXPECT_TRUE(StdoutHas("EgInterfDriver: Received command: 3\n"));

  // Zero and a negative count are both received but bring no data.
  for (signed char n : {0, -1}) {
    cmd.command = n;
    ASSERT_TRUE(a.Send(DRAVEX_EGINTERF_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_EGINTERF_CMD, &cmd));
  }
  // The -1 went out last on the same connection, so once it is reported the 0 before it has been
  // taken in too, and the wait for data that must not come can begin.
  EXPECT_TRUE(StdoutHas("EgInterfDriver: Received command: -1\n"));
  EXPECT_TRUE(NoData(a, 1.0));
  // A short wait will do here, since b has already had the second spent on a.
  EXPECT_TRUE(NoData(b, 0.1));
}

TEST_F(Examples, RequestIsAnsweredToSubscribersOnly) {
  WirePeer other(WirePeer::TCP, port_);
  ASSERT_TRUE(other.Open());
  ASSERT_EQ(other.Subscribe(DRAVEX_EGINTERF_CODE, 0), 1);

  dravexc_client_t* c = dravexc_client_create(nullptr, "127.0.0.1", port_);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(dravexc_client_connect(c), 0);
  eginterf_t* proxy = eginterf_create(c, 0);
  ASSERT_NE(proxy, nullptr);
  ASSERT_EQ(eginterf_subscribe(proxy, 1), 0);
  EXPECT_EQ(eginterf_req(proxy, 5), 0);
  // The proxy keeps the answer in its value field; the return value tells only whether the request
  // succeeded.
  EXPECT_EQ(proxy->value, kAnswer);
  EXPECT_TRUE(StdoutHas("EgInterfDriver: Got request: 5\nEgInterfDriver: Sending response: "
                        "2147483647\n"));
  // The answer went to the other subscriber too.
  WireMessage ack;
  ASSERT_TRUE(other.ReadUntil(&ack, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_EGINTERF_REQ, 5.0));
  dravex_test::Decoded<dravex_eginterf_req_t> d(ack);
  ASSERT_NE(d.p, nullptr);
  EXPECT_EQ(d.p->value, kAnswer);
  eginterf_unsubscribe(proxy);
  eginterf_destroy(proxy);

  // A client that did not subscribe hears nothing back.
  eginterf_t* stranger = eginterf_create(c, 0);
  ASSERT_NE(stranger, nullptr);
  // The next request is meant to run out of time, so the limit is cut to one second. It is set
  // after the first request, which keeps the default.
  dravexc_client_set_request_timeout(c, 1);
  // Both proxies use the connection c, so the first had to unsubscribe before this; otherwise c
  // would still count as a subscriber and get the answer.
  EXPECT_EQ(eginterf_req(stranger, 7), -1);
  EXPECT_EQ(stranger->value, 0);
  eginterf_destroy(stranger);
  dravexc_client_disconnect(c);
  dravexc_client_destroy(c);
}

TEST_F(Examples, ExampleDriverReadsItsKeyAndAnswersNothing) {
  WirePeer peer(WirePeer::TCP, port_);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), 1);
  // The 5 is the foo key of the driver's block in SetUpTestSuite.
  EXPECT_TRUE(StdoutHas("Example driver initialising\n"
                        "Was foo option given in config file? 5\n"
                        "Example driver ready\n"));
  dravex_position2d_power_config_t power = {1};
  WireMessage reply;
  // Request returns true for a refusal as well, so false means that neither an ACK nor a NACK came
  // within the second.
  EXPECT_FALSE(peer.Request(DRAVEX_POSITION2D_CODE, 0, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &power,
                            &reply, 1.0));
}

TEST(ExamplePlugins, AMissingPluginStopsTheStart) {
  // This test runs without the fixture, so it sets the path itself and does not depend on the
  // suite above having run.
  setenv("DRAVEX_PLUGIN_PATH", DRAVEX_EXAMPLE_PLUGIN_DIR, 1);
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n"
                      "  name = eginterfdriver\n"
                      "  plugin = libnosuchplugin\n"
                      "  provides = [" + std::to_string(dravex_test::FreePort()) +
                      ":opaque:0]\n"
                      "}\n"));
  // An exit status holds eight bits, so a program that ends with -1 is seen as 255.
  EXPECT_EQ(s.WaitExit(), 255);
  EXPECT_NE(s.Stderr().find("error   : "), std::string::npos) << s.Stderr();
  EXPECT_EQ(s.Stdout().find("Listening on ports: "), std::string::npos);
}

}  // namespace
