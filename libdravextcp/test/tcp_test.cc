#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/globals.h"
#include "dravex/tcp.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"

using dravex_test::WaitFor;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

class Laser : public Driver {
 public:
  explicit Laser(int port)
      : Driver(nullptr, 0, false, 1024),
        addr(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE)) {
    AddInterface(addr);
  }
  void Scan(uint32_t id, uint32_t n = 361) {
    std::vector<float> r(n, 1.0f);
    dravex_laser_data_t s;
    memset(&s, 0, sizeof s);
    s.ranges_count = n;
    s.ranges = r.data();
    s.id = id;
    Publish(addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
  }
  dravex_devaddr_t addr;
};

// Answers every request to opaque:k from its own thread, and before every
// third answer publishes on laser:k+1 a scan whose id is the request's number:
// answers may leave from this thread while the scans go through the loop.
class ThreadedResponder : public ThreadedDriver {
 public:
  ThreadedResponder(int port, int pairs) : ThreadedDriver(nullptr, 0, false, 1024) {
    for (int k = 0; k < pairs; k++) {
      AddInterface(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, (uint16_t)(k + 1)));
      AddInterface(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, (uint16_t)k));
    }
    opaque = dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 0);
  }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_REQ || !data) return -1;
    auto* d = (dravex_opaque_data_t*)data;
    uint32_t n = d->data_count ? d->data[0] : 0;
    if (n % 3 == 0) {
      dravex_laser_data_t s;
      memset(&s, 0, sizeof s);
      s.id = n;
      dravex_devaddr_t laser = hdr->addr;
      laser.interf = DRAVEX_LASER_CODE;
      laser.index++;
      Publish(laser, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
    }
    dravex_msghdr_t h = *hdr;
    h.type = DRAVEX_MSGTYPE_RESP_ACK;
    Publish(q, &h, data);
    return 0;
  }
  void Main() override {
    for (;;) {
      Wait(0);
      ProcessMessages();
    }
  }
  dravex_devaddr_t opaque;
};

struct TcpServer : ::testing::Test {
  int port = dravex_test::FreePort();
  dravex_test::TestServer server;
  Laser* laser = nullptr;
  void SetUp() override {
    ASSERT_GT(port, 0);
    laser = new Laser(port);
    ASSERT_TRUE(server.Start({port}));
  }
};

// Both transports give the same bytes for the same questions.
TEST_F(TcpServer, AnswersMatchUdpByteForByte) {
  WirePeer tcp(WirePeer::TCP, port), udp(WirePeer::UDP, port);
  std::string b1, b2;
  ASSERT_TRUE(tcp.Open(&b1));
  ASSERT_TRUE(udp.Open(&b2));
  EXPECT_EQ(b1, b2);
  dravex_device_driverinfo_t info;
  memset(&info, 0, sizeof info);
  info.addr.interf = DRAVEX_LASER_CODE;
  struct Ask {
    uint8_t subtype;
    void* body;
  } asks[] = {{DRAVEX_DRAVEX_REQ_DEVLIST, nullptr},
              {DRAVEX_DRAVEX_REQ_DRIVERINFO, &info},
              {42, nullptr}};
  for (const Ask& a : asks) {
    WireMessage r1, r2;
    ASSERT_TRUE(tcp.Request(DRAVEX_DRAVEX_CODE, 0, a.subtype, a.body, &r1));
    ASSERT_TRUE(udp.Request(DRAVEX_DRAVEX_CODE, 0, a.subtype, a.body, &r2));
    EXPECT_EQ(r1.hdr.type, r2.hdr.type) << (int)a.subtype;
    EXPECT_EQ(r1.body, r2.body) << (int)a.subtype;
  }
}

// A client that stops reading keeps its bytes for later and holds up no one.
TEST_F(TcpServer, StalledClientDoesNotBlockOthers) {
  WirePeer stalled(WirePeer::TCP, port), steady(WirePeer::TCP, port);
  int small = 4096;
  setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stalled.Open());
  ASSERT_TRUE(steady.Open());
  ASSERT_EQ(stalled.Subscribe(DRAVEX_LASER_CODE, 0), 1);
  ASSERT_EQ(steady.Subscribe(DRAVEX_LASER_CODE, 0), 1);
  WireMessage m;
  for (uint32_t id = 1; id <= 2000; id++) {
    laser->Scan(id, 2000);
    if (id % 100 == 0) {
      ASSERT_TRUE(steady.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, 1)) << id;
      auto* s = (dravex_laser_data_t*)m.Decode();
      ASSERT_NE(s, nullptr);
      dravex_laser_data_t_free(s);
    }
  }
  // The stalled reader gets whole messages, in order, once it reads, across
  // the writes its full socket cut short.
  uint32_t last = 0;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(stalled.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, 1));
    auto* s = (dravex_laser_data_t*)m.Decode();
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->id, last);
    EXPECT_EQ(s->ranges_count, 2000u);
    last = s->id;
    dravex_laser_data_t_free(s);
  }
}

// Answers written by a driver's thread and data written by the loop reach
// each client in the order they were published, whole, for pipelined
// requests from several clients at once.
TEST_F(TcpServer, ThreadedAnswersKeepTheirOrderBesideTheLoop) {
  // Within the driver's queue: no request is refused.
  const int kClients = 4, kRequests = 200;
  auto* responder = new ThreadedResponder(port, kClients);
  ASSERT_EQ(responder->Subscribe(responder->opaque), 0);  // its thread runs
  std::vector<std::thread> clients;
  std::atomic<int> whole{0};
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&, c] {
      uint16_t k = (uint16_t)c;
      WirePeer peer(WirePeer::TCP, port);
      if (!peer.Open() || peer.Subscribe(DRAVEX_LASER_CODE, (uint16_t)(k + 1)) != 1) return;
      for (int i = 0; i < kRequests; i++) {
        uint8_t b = (uint8_t)(i % 256);
        dravex_opaque_data_t body;
        body.data_count = 1;
        body.data = &b;
        if (!peer.Send(DRAVEX_OPAQUE_CODE, k, DRAVEX_MSGTYPE_REQ, 1, &body)) return;
      }
      // Expected: for request i, its scan when i % 3 == 0, then its answer.
      for (int i = 0; i < kRequests; i++) {
        WireMessage m;
        uint32_t n = (uint32_t)(i % 256);
        if (n % 3 == 0) {
          if (!peer.Read(&m) || m.hdr.type != DRAVEX_MSGTYPE_DATA) return;
          auto* s = (dravex_laser_data_t*)m.Decode();
          bool ok = s && s->id == n;
          if (s) dravex_laser_data_t_free(s);
          if (!ok) return;
        }
        if (!peer.Read(&m) || m.hdr.type != DRAVEX_MSGTYPE_RESP_ACK) return;
        auto* d = (dravex_opaque_data_t*)m.Decode();
        bool ok = d && d->data_count == 1 && d->data[0] == n;
        if (d) dravex_opaque_data_t_free(d);
        if (!ok) return;
      }
      whole++;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(whole.load(), kClients);
  responder->Unsubscribe(responder->opaque);
}

// A socket handed over after someone else's handshake: no banner, the
// caller's queue, a kill flag set when the peer goes, and the socket left to
// its owner.
TEST_F(TcpServer, AdoptedSocketsAreWithdrawnNotClosed) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::atomic<int> kill{0};
  int kill_flag = 0;
  QueuePointer mine(false, 16);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  QueuePointer q = server.tcp->AddClient(&sa, server.tcp->GetHost(), (unsigned)port,
                                         sv[0], false, &kill_flag, false, mine);
  EXPECT_TRUE(q == mine);
  // A message queued for it reaches the peer end.
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr.interf = DRAVEX_LASER_CODE;
  h.type = DRAVEX_MSGTYPE_CMD;
  Message msg(h, nullptr, true);
  ASSERT_TRUE(mine->Push(msg));
  char buf[64];
  struct timeval tv = {3, 0};
  setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(recv(sv[1], buf, 40, MSG_WAITALL), 40);

  // The peer goes away: the flag is set, the socket stays open for its owner.
  close(sv[1]);
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&kill_flag, __ATOMIC_SEQ_CST) == 1; }));
  EXPECT_NE(fcntl(sv[0], F_GETFD), -1);
  close(sv[0]);
  (void)kill;
}

}  // namespace

namespace {

// One message as it travels: header and body bytes as given.
std::vector<uint8_t> RawMessage(uint16_t interf, uint16_t index, uint8_t type, uint8_t subtype,
                                const std::vector<uint8_t>& body) {
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr.interf = interf;
  h.addr.index = index;
  h.type = type;
  h.subtype = subtype;
  h.size = (uint32_t)body.size();
  std::vector<uint8_t> out(DRAVEX_MSGHDR_WIRE_SIZE);
  dravex_msghdr_pack(out.data(), DRAVEX_MSGHDR_WIRE_SIZE, &h, DRAVEXXDR_ENCODE);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

// A request the server cannot deliver (a body it cannot decode, an unknown
// device or message) is refused at once; a command is only dropped; the
// connection goes on either way.
TEST_F(TcpServer, UndeliverableRequestsAreRefused) {
  WirePeer tcp(WirePeer::TCP, port);
  ASSERT_TRUE(tcp.Open());
  struct Case {
    const char* what;
    uint16_t interf, index;
    uint8_t type, subtype;
    std::vector<uint8_t> body;
    bool refused;
  } cases[] = {
      {"a body short of its record", DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_REQ,
       DRAVEX_LASER_REQ_SET_CONFIG, {0, 0, 0, 1}, true},
      {"an unknown device", DRAVEX_LASER_CODE, 7, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_CONFIG,
       {}, true},
      {"an unknown subtype", DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_REQ, 200, {0, 0, 0, 1}, true},
      {"a command short of its record", DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_CMD, 1, {0, 0, 0, 1},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> m = RawMessage(k.interf, k.index, k.type, k.subtype, k.body);
    ASSERT_TRUE(tcp.SendRaw(m.data(), m.size()));
    WireMessage r;
    if (k.refused) {
      ASSERT_TRUE(tcp.ReadUntil(&r, DRAVEX_MSGTYPE_RESP_NACK, k.subtype));
      EXPECT_EQ(r.hdr.addr.interf, k.interf);
      EXPECT_EQ(r.hdr.addr.index, k.index);
    }
    // The server still answers this client.
    ASSERT_TRUE(tcp.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &r));
    EXPECT_EQ(r.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  }
}
