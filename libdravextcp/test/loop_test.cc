// The server's loop over the real transports: answers before data, the end
// of a client's input, and the bounds on UDP client records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/globals.h"
#include "dravex/tcp.h"
#include "dravex/udp.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"

using dravex_test::WaitFor;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

// A laser whose thread publishes scans as fast as it can, from its first
// subscription on.
class FastLaser : public ThreadedDriver {
 public:
  explicit FastLaser(int port)
      : ThreadedDriver(nullptr, 0, false, 1024),
        addr(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE)) {
    AddInterface(addr);
  }
  void Main() override {
    std::vector<float> r(16, 2.0f);
    for (uint32_t id = 0;; id++) {
      dravex_laser_data_t s;
      memset(&s, 0, sizeof s);
      s.ranges_count = (uint32_t)r.size();
      s.ranges = r.data();
      s.id = id;
      Publish(addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
      Wait(0.00005);
    }
  }
  dravex_devaddr_t addr;
};

struct LoopTest : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  int port = dravex_test::FreePort();
  dravex_test::TestServer server;
  FastLaser* laser = nullptr;
  void SetUp() override {
    ASSERT_GT(port, 0);
    laser = new FastLaser(port);
    ASSERT_TRUE(server.Start({port}));
  }
};

// However fast the device publishes, a new subscriber reads the
// subscription's acknowledgement before the first scan.
TEST_F(LoopTest, AcknowledgementComesBeforeTheFirstScan) {
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = DRAVEX_LASER_CODE;
  req.access = DRAVEX_OPEN_MODE;
  // One subscriber stays, so that the device publishes throughout.
  WirePeer steady(WirePeer::TCP, port);
  ASSERT_TRUE(steady.Open());
  ASSERT_EQ(steady.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  for (int i = 0; i < 300; i++) {
    SCOPED_TRACE(i);
    WirePeer p(WirePeer::TCP, port);
    ASSERT_TRUE(p.Open());
    ASSERT_TRUE(p.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                       &req));
    WireMessage first;
    ASSERT_TRUE(p.Read(&first));
    ASSERT_EQ(first.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
    ASSERT_EQ(first.hdr.subtype, DRAVEX_DRAVEX_REQ_DEV);
    auto* rep = (dravex_device_req_t*)first.Decode();
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->access, DRAVEX_OPEN_MODE);
    dravex_device_req_t_free(rep);
    ASSERT_TRUE(p.ReadUntil(&first, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
  }
}

// A request followed at once by the end of the client's input is still
// answered, and the client is closed after it.
TEST_F(LoopTest, HalfClosedClientGetsItsAnswer) {
  WirePeer p(WirePeer::TCP, port);
  ASSERT_TRUE(p.Open());
  ASSERT_EQ(p.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(p.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST));
  ASSERT_EQ(shutdown(p.fd(), SHUT_WR), 0);
  WireMessage reply;
  ASSERT_TRUE(p.ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEVLIST));
  auto* list = (dravex_device_devlist_t*)reply.Decode();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->devices_count, 1u);
  dravex_device_devlist_t_free(list);
  // The subscription ended with the input; then the server closes.
  EXPECT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 0; }));
  WireMessage m;
  double end = dravex_monotonic_seconds() + 5;
  while (p.Read(&m, 0.5)) ASSERT_LT(dravex_monotonic_seconds(), end);
}

// UDP client records are bounded: a new peer replaces the one without
// subscriptions heard from longest ago, is refused when every client has
// subscriptions, and silent clients without subscriptions expire.
TEST_F(LoopTest, UdpClientsAreBounded) {
  server.udp->max_clients = 3;
  std::vector<std::unique_ptr<WirePeer>> peers;
  for (int i = 0; i < 3; i++) {
    peers.push_back(std::make_unique<WirePeer>(WirePeer::UDP, port));
    ASSERT_TRUE(peers.back()->Open());
  }
  ASSERT_EQ(peers[1]->Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peers[2]->Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(server.udp->NumClients(), 3);

  // Peer 0 is the only one without subscriptions: it makes room.
  WirePeer fourth(WirePeer::UDP, port);
  ASSERT_TRUE(fourth.Open());
  EXPECT_EQ(server.udp->NumClients(), 3);
  WireMessage reply;
  EXPECT_TRUE(fourth.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                             &reply));
  EXPECT_TRUE(peers[1]->ReadUntil(&reply, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));

  // With every client subscribed, a new peer is refused.
  ASSERT_EQ(fourth.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  WirePeer fifth(WirePeer::UDP, port);
  EXPECT_FALSE(fifth.Open(nullptr, 0.5));
  EXPECT_TRUE(diag.WaitFor("warning : too many UDP clients (3); refusing 127.0.0.1:"));
  EXPECT_EQ(server.udp->NumClients(), 3);

  // Silence ends a client without subscriptions only.
  server.udp->idle_expiry = 0.2;
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = DRAVEX_LASER_CODE;
  req.access = DRAVEX_CLOSE_MODE;
  ASSERT_TRUE(peers[2]->Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEV, &req, &reply));
  EXPECT_TRUE(WaitFor([&] { return server.udp->NumClients() == 2; }));
  EXPECT_FALSE(WaitFor([&] { return server.udp->NumClients() < 2; }, 0.5));
}

}  // namespace
