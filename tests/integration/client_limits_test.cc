// The client library against servers that misbehave: a reply that trickles
// in, a banner that is not text, and closing twice.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dravex/clock.h"
#include "dravex/dravexc.h"
#include "client_test_util.h"
#include "dravex_test/fake_server.h"

using dravexc_test::Client;
using dravexc_test::Stderr;
using dravex_test::FakeServer;
using dravex_test::WireMsg;

namespace {

// A reply whose bytes come one at a time fails after the request's time-out
// as a whole, not after a time-out per byte.
TEST(ClientLimits, TricklingReplyEndsAtTheRequestDeadline) {
  FakeServer fs(FakeServer::kTcp);
  std::atomic<bool> asked{false};
  WireMsg answer;
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST,
            [&](const FakeServer::Received& r) {
              dravex_device_devlist_t list{};
              answer = dravex_test::Ack(r.msg, &list);
              asked = true;
              return FakeServer::Answer{};
            });
  Client cl(fs.port());
  dravexc_client_t* c = cl.get();
  ASSERT_EQ(dravexc_client_connect(c), 0);
  dravexc_client_set_request_timeout(c, 1);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!asked && !stop) std::this_thread::yield();
    std::vector<uint8_t> bytes = answer.Bytes();
    // One byte every 0.2 s: 8 s for the header alone.
    for (size_t i = 0; i < bytes.size() && !stop; i++) {
      fs.SendRaw({bytes[i]});
      double until = dravex_monotonic_seconds() + 0.2;
      while (!stop && dravex_monotonic_seconds() < until) std::this_thread::yield();
    }
  });
  double start = dravex_monotonic_seconds();
  void* reply = nullptr;
  std::string err = Stderr([&] {
    EXPECT_EQ(dravexc_client_request(c, nullptr, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                                     &reply),
              -1);
  });
  double took = dravex_monotonic_seconds() - start;
  stop = true;
  trickle.join();
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 3.0) << err;
}

// A banner of control bytes never reaches the terminal: the connection is
// refused.
TEST(ClientLimits, BannerMustBeText) {
  FakeServer::Options o;
  o.banner = std::string("Dravex\x1b[2J\x07", 11) + std::string(21, '\0');
  FakeServer fs(o);
  Client cl(fs.port());
  dravexc_client_t* c = cl.get();
  std::string err = Stderr([&] { EXPECT_EQ(dravexc_client_connect(c), -1); });
  EXPECT_NE(err.find("initialization string is not text"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(c->sock, -1);
}

// Closing a connection that is already closed says nothing.
TEST(ClientLimits, SecondCloseIsQuiet) {
  FakeServer fs(FakeServer::kTcp);
  Client cl(fs.port());
  dravexc_client_t* c = cl.get();
  ASSERT_EQ(dravexc_client_connect(c), 0);
  EXPECT_EQ(dravexc_client_disconnect(c), 0);
  std::string err = Stderr([&] { EXPECT_EQ(dravexc_client_disconnect(c), -1); });
  EXPECT_EQ(err, "");
}

}  // namespace
