// The remote driver between the server's real TCP transport (its loop in a
// thread) and a scripted stand-in for the other server. Local subscribers
// subscribe from the test's thread, as a threaded driver would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/globals.h"
#include "dravex/tcp.h"
#include "dravex/tcp_remote_driver.h"
#include "dravex/driver.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_server.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"

using dravex_test::Ack;
using dravex_test::FakeServer;
using dravex_test::Msg;
using dravex_test::Nack;
using dravex_test::WaitFor;
using dravex_test::WireMsg;

namespace {

using MessagePtr = std::unique_ptr<Message>;

// The next message of that type on q (others are dropped), or NULL.
MessagePtr Next(QueuePointer& q, int type, double timeout = 3.0) {
  double end = dravex_monotonic_seconds() + timeout;
  for (;;) {
    while (Message* m = q->Pop()) {
      MessagePtr msg(m);
      if (type < 0 || msg->GetHeader()->type == type) return msg;
    }
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return nullptr;
    q->Wait(left < 0.05 ? left : 0.05);
  }
}

// CPU time of the whole process (every thread).
double CpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

WireMsg Scan(uint32_t id) {
  std::vector<float> r(90, 1.5f);
  dravex_laser_data_t s;
  memset(&s, 0, sizeof s);
  s.ranges_count = (uint32_t)r.size();
  s.ranges = r.data();
  s.id = id;
  return Msg(DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
}

// Access values of the device requests the other server received.
std::vector<int> Accesses(const FakeServer& remote) {
  std::vector<int> out;
  for (auto& r : remote.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DEV)) {
    dravex_device_req_t req{};
    out.push_back(r.msg.Decode(&req) ? req.access : -1);
  }
  return out;
}

struct RemoteDriverTest : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  int port = dravex_test::FreePort();
  dravex_test::TestServer server;

  void SetUp() override {
    ASSERT_GT(port, 0);
    deviceTable->SetRemoteDriverFn(TCPRemoteDriver::TCPRemoteDriver_Init, server.tcp);
    ASSERT_TRUE(server.Start({port}));
  }

  static dravex_devaddr_t At(int remote_port, uint16_t index = 0) {
    return dravex_test::LoopbackAddr(remote_port, DRAVEX_LASER_CODE, index);
  }
};

FakeServer::Options Laser() {
  FakeServer::Options o;
  o.devices = {{DRAVEX_LASER_CODE, 0, "scanner"}};
  return o;
}

// Scans, requests, commands and replies cross in both directions; closing
// the subscription sends the close request, waits for no reply, closes the
// socket and stops the data.
TEST_F(RemoteDriverTest, RelaysBothWaysAndClosesOnUnsubscribe) {
  FakeServer remote(Laser());
  remote.Handle(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_POWER,
                [](const FakeServer::Received& r) {
                  return FakeServer::Answer{{Ack(r.msg)}};
                });
  // The close request is never answered.
  remote.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                [](const FakeServer::Received& r) {
                  dravex_device_req_t req{};
                  r.msg.Decode(&req);
                  if (req.access != DRAVEX_OPEN_MODE) return FakeServer::Answer{};
                  req.access = DRAVEX_OPEN_MODE;
                  // Data sent right behind the grant stays the transport's.
                  return FakeServer::Answer{{Ack(r.msg, &req), Scan(7)}, true};
                });

  dravex_devaddr_t addr = At(remote.port());
  Device* dev = deviceTable->GetDevice(addr, true);
  ASSERT_NE(dev, nullptr);
  EXPECT_STREQ(dev->driver_name, "remote");
  QueuePointer q(false, 1024);
  ASSERT_EQ(dev->Subscribe(q), 0);
  EXPECT_EQ(Accesses(remote), std::vector<int>{DRAVEX_OPEN_MODE});

  MessagePtr scan = Next(q, DRAVEX_MSGTYPE_DATA);
  ASSERT_NE(scan, nullptr);
  EXPECT_TRUE(Device::MatchDeviceAddress(scan->GetHeader()->addr, addr));
  auto* s = (dravex_laser_data_t*)scan->GetPayload();
  EXPECT_EQ(s->id, 7u);
  EXPECT_EQ(s->ranges_count, 90u);
  remote.Send({Scan(8)});
  scan = Next(q, DRAVEX_MSGTYPE_DATA);
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(((dravex_laser_data_t*)scan->GetPayload())->id, 8u);

  // A request with its body, and its reply.
  dravex_laser_power_req_t power{};
  power.state = 1;
  dev->PutMsg(q, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_POWER, &power, sizeof power,
              nullptr);
  MessagePtr ack = Next(q, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetHeader()->subtype, DRAVEX_LASER_REQ_POWER);
  auto reqs = remote.Requests(DRAVEX_LASER_CODE, DRAVEX_LASER_REQ_POWER);
  ASSERT_EQ(reqs.size(), 1u);
  dravex_laser_power_req_t got{};
  ASSERT_TRUE(reqs[0].msg.Decode(&got));
  EXPECT_EQ(got.state, 1);
  // A command has no reply.
  dev->PutMsg(q, DRAVEX_MSGTYPE_CMD, 9, nullptr, 0, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& r : remote.received())
      if (r.msg.hdr.type == DRAVEX_MSGTYPE_CMD && r.msg.hdr.subtype == 9) return true;
    return false;
  }));

  // A queue that holds no subscription is refused.
  QueuePointer stranger(false, 1024);
  dev->PutMsg(stranger, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, nullptr, 0,
              nullptr);
  EXPECT_NE(Next(stranger, DRAVEX_MSGTYPE_RESP_NACK), nullptr);

  ASSERT_EQ(dev->Unsubscribe(q), 0);
  EXPECT_TRUE(WaitFor([&] {
    return Accesses(remote) == std::vector<int>{DRAVEX_OPEN_MODE, DRAVEX_CLOSE_MODE};
  }));
  EXPECT_EQ(diag.Count("timed out"), 0);
  EXPECT_TRUE(WaitFor([&] { return remote.closed_by_peer() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 0; }));
  remote.Send({Scan(9)});
  EXPECT_EQ(Next(q, DRAVEX_MSGTYPE_DATA, 0.3), nullptr);
}

// Each subscribing queue has a connection of its own and sees only what
// comes on it; a queue that subscribes twice shares its connection.
TEST_F(RemoteDriverTest, OneConnectionPerSubscriber) {
  FakeServer remote(Laser());
  Device* dev = deviceTable->GetDevice(At(remote.port()), true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q1(false, 1024), q2(false, 1024);
  ASSERT_EQ(dev->Subscribe(q1), 0);
  ASSERT_EQ(dev->Subscribe(q2), 0);
  EXPECT_EQ(remote.connections(), 2);

  remote.Send({Scan(1)});  // on the newest connection: q2's
  EXPECT_NE(Next(q2, DRAVEX_MSGTYPE_DATA), nullptr);
  EXPECT_EQ(Next(q1, DRAVEX_MSGTYPE_DATA, 0.3), nullptr);

  ASSERT_EQ(dev->Subscribe(q1), 0);
  EXPECT_EQ(remote.connections(), 2);
  ASSERT_EQ(dev->Unsubscribe(q1), 0);
  // Still subscribed once: the connection stays.
  EXPECT_FALSE(WaitFor([&] { return remote.closed_by_peer() > 0; }, 0.2));
  ASSERT_EQ(dev->Unsubscribe(q1), 0);
  ASSERT_EQ(dev->Unsubscribe(q2), 0);
  EXPECT_TRUE(WaitFor([&] {
    return Accesses(remote) == std::vector<int>{1, 1, 2, 2};
  }));
  EXPECT_NE(dev->Unsubscribe(q2), 0);
  EXPECT_TRUE(WaitFor([&] { return remote.closed_by_peer() == 2; }));
}

// A second subscription on one connection would hand its socket to the
// transport twice: it is refused before anything is sent. A connection
// whose socket was taken back is not reopened.
TEST_F(RemoteDriverTest, ConnectionCarriesOneSubscription) {
  FakeServer remote(Laser());
  dravex_devaddr_t addr = At(remote.port());
  TCPRemoteDriverConnection conn(server.tcp, addr.host, (uint16_t)addr.robot);
  ASSERT_NE(conn.Connect(), nullptr);
  conn.Subscribe(addr);
  EXPECT_EQ(server.tcp->NumClients(), 1);
  try {
    conn.Subscribe(addr);
    ADD_FAILURE() << "second subscription accepted";
  } catch (const char* why) {
    EXPECT_STREQ(why, "Failed to subscribe");
  }
  EXPECT_EQ(Accesses(remote).size(), 1u);
  EXPECT_EQ(server.tcp->NumClients(), 1);
  conn.Unsubscribe(addr);
  EXPECT_EQ(conn.kill_flag, 1);
  EXPECT_EQ(conn.sock, -1);
  EXPECT_EQ(conn.Connect(), nullptr);
  conn.Disconnect();
  EXPECT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 0; }));
}

// Every way the other server can fail the handshake refuses the
// subscription with its error, closes the socket and leaves no client.
TEST_F(RemoteDriverTest, HandshakeFailuresRefuseTheSubscription) {
  using Reply = std::function<FakeServer::Answer(const FakeServer::Received&)>;
  auto granted = [](uint8_t access) -> Reply {
    return [access](const FakeServer::Received& r) {
      dravex_device_req_t rep{};
      r.msg.Decode(&rep);
      rep.access = access;
      return FakeServer::Answer{{Ack(r.msg, &rep)}};
    };
  };
  struct Case {
    const char* name;
    bool banner;
    uint16_t index;
    Reply reply;  // null: the default answers
    std::vector<std::string> errors;
    bool hangs_up = false;  // the other server closes first
  } cases[] = {
      {"no banner", false, 0, nullptr,
       {"error   : timed out reading banner from remote server\n"}},
      {"unknown device", true, 3, nullptr,
       {"error   : got wrong kind of reply 6:3 1:0\n",
        "error   : was trying to subscribe to "}},
      {"wrong subtype", true, 0,
       [](const FakeServer::Received& r) {
         WireMsg m = Ack(r.msg);
         m.hdr.subtype = DRAVEX_DRAVEX_REQ_DRIVERINFO;
         return FakeServer::Answer{{m}};
       },
       {"error   : got wrong kind of reply 4:2 1:0\n"}},
      {"access refused", true, 0, granted(DRAVEX_ERROR_MODE),
       {"error   : got wrong access\n"}},
      {"body too large", true, 0,
       [](const FakeServer::Received& r) {
         WireMsg m = Ack(r.msg);
         m.body.assign(1000, 0xAB);
         return FakeServer::Answer{{m}};
       },
       {"announces 1000 bytes"}},
      {"undecodable body", true, 0,
       [](const FakeServer::Received& r) {
         WireMsg m = Ack(r.msg);
         m.body.assign(8, 0xFF);
         return FakeServer::Answer{{m}};
       },
       {"error   : failed to decode reply\n"}},
      {"peer hangs up", true, 0,
       [](const FakeServer::Received&) {
         FakeServer::Answer a;
         a.drop = true;
         return a;
       },
       {"error   : read failed: "},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag.Clear();
    FakeServer::Options o = Laser();
    if (!c.banner) o.banner.clear();
    FakeServer remote(o);
    if (c.reply)
      remote.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                    c.reply);
    Device* dev = deviceTable->GetDevice(At(remote.port(), c.index), true);
    ASSERT_NE(dev, nullptr);
    QueuePointer q(false, 1024);
    double start = dravex_monotonic_seconds(), cpu = CpuSeconds();
    EXPECT_EQ(dev->Subscribe(q), -1);
    double took = dravex_monotonic_seconds() - start;
    double used = CpuSeconds() - cpu;
    for (const std::string& e : c.errors) EXPECT_EQ(diag.Count(e), 1) << e;
    if (c.banner) {
      EXPECT_LT(took, 2.0);  // failed at once, not by a time-out
    } else {
      EXPECT_GE(took, 2.9);
      EXPECT_LT(took, 4.5);
      EXPECT_LT(used, 1.0);  // waited asleep, not polling in a loop
    }
    if (!c.hangs_up) {
      EXPECT_TRUE(WaitFor([&] { return remote.closed_by_peer() == 1; }));
    }
    EXPECT_EQ(server.tcp->NumClients(), 0);
  }
}

// A device of the server's own host and port is not reached over the
// network: no socket is opened.
TEST_F(RemoteDriverTest, RefusesToConnectToSelf) {
  dravex_devaddr_t self = At(port, 5);
  self.host = server.tcp->GetHost();
  Device* dev = deviceTable->GetDevice(self, true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q(false, 1024);
  EXPECT_EQ(dev->Subscribe(q), -1);
  EXPECT_EQ(diag.Count("error   : tried to connect to self ("), 1);
  EXPECT_FALSE(WaitFor([&] { return server.tcp->NumClients() > 0; }, 0.3));
}

// The other server going away closes its client in the transport; the local
// subscription is still released cleanly and a new one connects again.
TEST_F(RemoteDriverTest, OtherServerGoingAway) {
  FakeServer remote(Laser());
  Device* dev = deviceTable->GetDevice(At(remote.port()), true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q(false, 1024);
  ASSERT_EQ(dev->Subscribe(q), 0);
  ASSERT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 1; }));
  remote.Drop(true);
  EXPECT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 0; }));
  EXPECT_EQ(dev->Unsubscribe(q), 0);

  QueuePointer again(false, 1024);
  ASSERT_EQ(dev->Subscribe(again), 0);
  // The first subscription may have come back by itself meanwhile.
  EXPECT_GE(remote.connections(), 2);
  remote.Send({Scan(3)});
  EXPECT_NE(Next(again, DRAVEX_MSGTYPE_DATA), nullptr);
  EXPECT_EQ(dev->Unsubscribe(again), 0);
}

// Relays the scans of a device it requires (here: one of another server),
// subscribing in Setup as composition drivers do; run by the loop.
class Relay : public Driver {
 public:
  Relay(dravex_devaddr_t provided, dravex_devaddr_t required)
      : Driver(nullptr, 0, false, 1024), provided_(provided), required_(required) {
    AddInterface(provided);
  }
  int Setup() override {
    input_ = deviceTable->GetDevice(required_, true);
    if (!input_ || input_->Subscribe(incoming_queue) != 0) return -1;
    return 0;
  }
  int Shutdown() override {
    if (input_) input_->Unsubscribe(incoming_queue);
    input_ = nullptr;
    return 0;
  }
  int ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_DATA) return -1;
    Publish(provided_, DRAVEX_MSGTYPE_DATA, hdr->subtype, data, 0, &hdr->timestamp);
    return 0;
  }

 private:
  dravex_devaddr_t provided_, required_;
  Device* input_ = nullptr;
};

// A client of the loop that subscribes to a device needing another server
// is answered when the handshake ends; meanwhile the loop serves everyone.
TEST_F(RemoteDriverTest, LoopSubscriberIsAnsweredWhenTheHandshakeEnds) {
  int silent = dravex_test::SilentListener();
  ASSERT_GE(silent, 0);
  FakeServer good(Laser());
  new Relay(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, 0), At(dravex_test::BoundPort(silent)));
  new Relay(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, 1), At(good.port()));

  dravex_test::WirePeer sub(dravex_test::WirePeer::TCP, port);
  dravex_test::WirePeer other(dravex_test::WirePeer::TCP, port);
  ASSERT_TRUE(sub.Open());
  ASSERT_TRUE(other.Open());
  double start = dravex_monotonic_seconds();
  ASSERT_TRUE(dravex_test::SendSubscription(sub, DRAVEX_LASER_CODE));
  // The other client's requests are answered at once while the handshake
  // waits.
  double worst = 0;
  dravex_test::WireMessage reply;
  while (dravex_monotonic_seconds() - start < 2.0) {
    double t0 = dravex_monotonic_seconds();
    ASSERT_TRUE(other.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                              &reply));
    worst = std::max(worst, dravex_monotonic_seconds() - t0);
  }
  EXPECT_LT(worst, 1.0);
  ASSERT_TRUE(sub.ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEV, 5.0));
  double took = dravex_monotonic_seconds() - start;
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(dravex_test::GrantedAccess(reply), DRAVEX_ERROR_MODE);
  EXPECT_EQ(diag.Count("error   : timed out reading banner from remote server\n"), 1);
  // The failed subscription was undone: nothing is left connected to it.
  EXPECT_EQ(server.tcp->NumClients(), 2);

  // A handshake that succeeds grants the subscription and the data flow.
  ASSERT_TRUE(dravex_test::SendSubscription(other, DRAVEX_LASER_CODE, 1));
  ASSERT_TRUE(other.ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEV));
  EXPECT_EQ(dravex_test::GrantedAccess(reply), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(WaitFor([&] { return good.connections() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 3; }));
  good.Send({Scan(11)});
  ASSERT_TRUE(other.ReadUntil(&reply, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
  EXPECT_EQ(reply.hdr.addr.index, 1);
  close(silent);
}

// Data that the other server sends before its answer reach the subscriber.
TEST_F(RemoteDriverTest, DataBeforeTheAnswerAreKept) {
  FakeServer remote(Laser());
  remote.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                [](const FakeServer::Received& r) {
                  dravex_device_req_t req{};
                  r.msg.Decode(&req);
                  return FakeServer::Answer{{Scan(5), Scan(6), Ack(r.msg, &req)}, true};
                });
  Device* dev = deviceTable->GetDevice(At(remote.port()), true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q(false, 1024);
  ASSERT_EQ(dev->Subscribe(q), 0);
  for (uint32_t id : {5u, 6u}) {
    MessagePtr scan = Next(q, DRAVEX_MSGTYPE_DATA);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(((dravex_laser_data_t*)scan->GetPayload())->id, id);
  }
  EXPECT_EQ(dev->Unsubscribe(q), 0);
}

// When the other server goes away, the connection says so and tries again,
// at most once a second, until the other server is back.
TEST_F(RemoteDriverTest, ComesBackWhenTheOtherServerReturns) {
  auto remote = std::make_unique<FakeServer>(Laser());
  int remote_port = remote->port();
  Device* dev = deviceTable->GetDevice(At(remote_port), true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q(false, 1024);
  ASSERT_EQ(dev->Subscribe(q), 0);
  remote->Drop(true);
  EXPECT_TRUE(diag.WaitFor("warning : lost the connection to remote device 127.0.0.1:" +
                           std::to_string(remote_port) + ":laser:0; trying again\n"));
  // Back at once: a new connection carries the data.
  ASSERT_TRUE(WaitFor([&] { return remote->connections() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return server.tcp->NumClients() == 1; }));
  remote->Send({Scan(4)});
  MessagePtr scan = Next(q, DRAVEX_MSGTYPE_DATA);
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(((dravex_laser_data_t*)scan->GetPayload())->id, 4u);

  // Gone for good: the attempts come about a second apart.
  diag.Clear();
  remote.reset();
  ASSERT_TRUE(WaitFor([&] { return diag.Count("error   : connect call on [") >= 2; }));
  double first = dravex_monotonic_seconds();
  ASSERT_TRUE(WaitFor([&] { return diag.Count("error   : connect call on [") >= 3; }));
  EXPECT_GE(dravex_monotonic_seconds() - first, 0.8);
  EXPECT_EQ(dev->Unsubscribe(q), 0);
}

// A connection that outlives the server's transport finds it gone.
TEST_F(RemoteDriverTest, ConnectionSeesTheTransportGone) {
  auto* other = new DravexTCP();
  TCPRemoteDriverConnection conn(other, htonl(INADDR_LOOPBACK), 1);
  delete other;
  try {
    conn.Connect();
    ADD_FAILURE() << "connected without a transport";
  } catch (const char* why) {
    EXPECT_STREQ(why, "Connection failed");
  }
  EXPECT_EQ(diag.Count("error   : the server's TCP transport is gone\n"), 1);
}

// The server's main thread does not wait for another server's answer.
TEST_F(RemoteDriverTest, MainThreadRequestIsRefusedAtOnce) {
  FakeServer remote(Laser());
  Device* dev = deviceTable->GetDevice(At(remote.port()), true);
  ASSERT_NE(dev, nullptr);
  QueuePointer q(false, 1024);
  double start = dravex_monotonic_seconds();
  EXPECT_EQ(dev->Request(q, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, nullptr, 0,
                         nullptr, false),
            nullptr);
  EXPECT_LT(dravex_monotonic_seconds() - start, 1.0);
  EXPECT_EQ(diag.Count("cannot wait for another server"), 1);
}

}  // namespace
