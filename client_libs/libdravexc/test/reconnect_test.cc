// Losing the connection: the reconnect procedure, its limits, and what
// becomes of the message that was being written.
#include <poll.h>

#include <chrono>

#include "client_test_util.h"

namespace dravexc_test {
namespace {

using dravex_test::Ack;
using dravex_test::Nack;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

class Reconnect : public testing::Test {
 protected:
  void SetUp() override {
    FakeServer::Options o;
    o.devices = {{DRAVEX_RANGER_CODE, 0, "urg"}};
    fs_.reset(new FakeServer(o));
    c_.reset(new Client(fs_->port()));
    ASSERT_EQ(dravexc_client_connect(c()), 0);
    InitLogProxy(&proxy_, c(), 0, &log_);
    ASSERT_EQ(dravexc_device_subscribe(&proxy_.dev, DRAVEX_OPEN_MODE), 0);
    // Requests lost with a connection fail after 1 s.
    dravexc_client_set_request_timeout(c(), 1);
  }
  void TearDown() override { dravexc_device_term(&proxy_.dev); }
  dravexc_client_t* c() { return c_->get(); }

  // Opening requests for ranger:0 that arrived on connection conn.
  size_t Subscriptions(int conn) {
    size_t n = 0;
    for (const Received& r : fs_->Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DEV)) {
      dravex_device_req_t q{};
      if (r.conn == conn && r.msg.Decode(&q) && q.access == DRAVEX_OPEN_MODE &&
          q.addr.interf == DRAVEX_RANGER_CODE)
        n++;
    }
    return n;
  }

  // Refuses the subscription on connection conn; on it the default answer.
  void RefuseSubscriptionOn(int conn, bool drop) {
    fs_->Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                [conn, drop](const Received& r) {
                  dravex_device_req_t q{};
                  r.msg.Decode(&q);
                  if (r.conn == conn) {
                    Answer a{{Nack(r.msg, &q)}};
                    a.drop = drop;
                    return a;
                  }
                  return Answer{{Ack(r.msg, &q)}};
                });
  }

  std::unique_ptr<FakeServer> fs_;
  std::unique_ptr<Client> c_;
  LogProxy proxy_{};
  std::vector<Seen> log_;
};

// The server drops the connection; the next read finds out, reconnects and
// reopens the subscribed proxy. The first attempt is refused its
// subscription, so a second one follows after retry_time.
TEST_F(Reconnect, RenewsTheSubscriptions) {
  dravexc_client_set_retry_limit(c(), 2);
  dravexc_client_set_retry_time(c(), 1);
  RefuseSubscriptionOn(2, false);
  fs_->Drop();
  auto start = std::chrono::steady_clock::now();
  std::string err = Stderr([&] { dravexc_client_read(c()); });
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(err.find("warning : dravexc_device_subscribe() failed for 62:0"),
            std::string::npos) << err;
  EXPECT_NE(err.find("warning : successfully reconnected"), std::string::npos);
  EXPECT_GE(took, 1.0);
  EXPECT_EQ(fs_->connections(), 3);
  EXPECT_EQ(Subscriptions(2), 1u);
  EXPECT_EQ(Subscriptions(3), 1u);
  EXPECT_EQ(proxy_.dev.subscribed, 1);
  EXPECT_EQ(c()->connected, 1);
  EXPECT_GE(c()->sock, 0);
}

// A failure met inside the reconnect procedure fails that attempt; it does
// not start another procedure.
TEST_F(Reconnect, DoesNotRecurse) {
  dravexc_client_set_retry_limit(c(), 1);
  RefuseSubscriptionOn(2, true);  // and close the connection while at it
  fs_->Drop();
  std::string err = Stderr([&] { EXPECT_EQ(dravexc_client_read(c()), nullptr); });
  EXPECT_NE(err.find("warning : failed to reconnect"), std::string::npos) << err;
  EXPECT_EQ(err.find("successfully"), std::string::npos);
  EXPECT_EQ(fs_->connections(), 2);
  EXPECT_EQ(c()->sock, -1);
}

TEST_F(Reconnect, WithoutRetriesTheClientIsDisconnected) {
  fs_->Drop();
  EXPECT_EQ(dravexc_client_read(c()), nullptr);
  EXPECT_EQ(c()->sock, -1);
  EXPECT_EQ(c()->connected, 0);
  EXPECT_EQ(fs_->connections(), 1);
  EXPECT_EQ(dravexc_client_read(c()), nullptr);
  EXPECT_STREQ(dravexc_error_str(), "warning : no socket to write to");
}

// A message whose send failed is reported lost, even though the
// connection came back at once.
TEST_F(Reconnect, AFailedSendIsAFailure) {
  dravexc_client_set_retry_limit(c(), 1);
  fs_->Drop(true);
  pollfd p{c()->sock, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_TRUE(p.revents & (POLLHUP | POLLERR));
  size_t before = fs_->received().size();
  EXPECT_EQ(dravexc_client_write(c(), &proxy_.dev, 1, nullptr, nullptr), -1);
  EXPECT_EQ(fs_->connections(), 2);
  EXPECT_EQ(Subscriptions(2), 1u);
  EXPECT_EQ(dravexc_client_write(c(), &proxy_.dev, 2, nullptr, nullptr), 0);
  std::vector<Received> got;
  ASSERT_TRUE(FakeServer::WaitFor([&] {
    got = fs_->received();
    return !got.empty() && got.back().msg.hdr.type == DRAVEX_MSGTYPE_CMD;
  }));
  size_t commands = 0;
  for (size_t i = before; i < got.size(); i++)
    if (got[i].msg.hdr.type == DRAVEX_MSGTYPE_CMD) commands++;
  EXPECT_EQ(commands, 1u);
  EXPECT_EQ(got.back().msg.hdr.subtype, 2);
  EXPECT_EQ(got.back().conn, 2);
}

}  // namespace
}  // namespace dravexc_test
