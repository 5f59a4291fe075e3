// The server program's loop under peers that would hold it: another server
// that never answers, another server that restarts, and a client that
// half-closes its connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

using dravex_test::GrantedAccess;
using dravex_test::SendSubscription;
using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

std::string RelayConfig(int required_port) {
  std::ostringstream c;
  c << "driver {\n"
       "  name = relay\n"
       "  plugin = \"" DRAVEX_RELAY_PLUGIN "\"\n"
       "  provides = [laser:0]\n"
       "  requires = [localhost:"
    << required_port << ":laser:0]\n}\n";
  return c.str();
}

const char* kDummyLaser =
    "driver {\n"
    "  name = dummy\n"
    "  provides = [laser:0]\n"
    "  rate = 50\n"
    "}\n";

struct LoopE2E : ::testing::Test {
  int p1 = dravex_test::FreePort();
  int p2 = dravex_test::FreePort();
  ServerProcess a;
  void SetUp() override {
    for (int i = 0; i < 10 && p1 == p2; i++) p2 = dravex_test::FreePort();
    ASSERT_NE(p1, p2);
  }
};

// Another server that accepts and never answers: the other clients are
// served throughout, the subscriber is refused after the handshake's 3 s,
// and an interrupt during a handshake stops the server promptly.
TEST_F(LoopE2E, SilentRemoteServerHoldsNobody) {
  int silent = dravex_test::SilentListener(p2);
  ASSERT_GE(silent, 0);

  ASSERT_TRUE(a.Start(RelayConfig(p2), {"-p", std::to_string(p1)}));
  ASSERT_TRUE(a.WaitListening()) << a.Stderr();
  WirePeer sub(WirePeer::TCP, p1), other(WirePeer::TCP, p1);
  ASSERT_TRUE(sub.Open());
  ASSERT_TRUE(other.Open());
  double start = dravex_monotonic_seconds();
  ASSERT_TRUE(SendSubscription(sub, DRAVEX_LASER_CODE));
  double worst = 0;
  WireMessage reply;
  while (dravex_monotonic_seconds() - start < 2.5) {
    double t0 = dravex_monotonic_seconds();
    ASSERT_TRUE(other.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                              &reply));
    worst = std::max(worst, dravex_monotonic_seconds() - t0);
  }
  printf("longest answer while the handshake waited: %.1f ms\n", worst * 1e3);
  EXPECT_LT(worst, 1.0);
  ASSERT_TRUE(sub.ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEV, 5.0));
  double took = dravex_monotonic_seconds() - start;
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(GrantedAccess(reply), DRAVEX_ERROR_MODE);

  // Again, and an interrupt while it waits.
  ASSERT_TRUE(SendSubscription(sub, DRAVEX_LASER_CODE));
  ASSERT_TRUE(other.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                            &reply));
  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(2.0), 0) << a.Stderr();
  close(silent);
}

// The other server restarted on the same port: the relayed scans flow
// again.
TEST_F(LoopE2E, RemoteServerThatRestartsIsReachedAgain) {
  auto b = std::make_unique<ServerProcess>();
  ASSERT_TRUE(b->Start(kDummyLaser, {"-p", std::to_string(p2)}));
  ASSERT_TRUE(b->WaitListening()) << b->Stderr();
  ASSERT_TRUE(a.Start(RelayConfig(p2), {"-p", std::to_string(p1)}));
  ASSERT_TRUE(a.WaitListening()) << a.Stderr();
  WirePeer c(WirePeer::TCP, p1);
  ASSERT_TRUE(c.Open());
  ASSERT_EQ(c.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE) << a.Stderr();
  WireMessage m;
  ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0));

  b->Signal(SIGKILL);
  b->WaitExit();
  // What was on its way still comes; then nothing.
  double end = dravex_monotonic_seconds() + 3.0;
  while (c.Read(&m, 0.5)) ASSERT_LT(dravex_monotonic_seconds(), end);
  b = std::make_unique<ServerProcess>();
  ASSERT_TRUE(b->Start(kDummyLaser, {"-p", std::to_string(p2)}));
  ASSERT_TRUE(b->WaitListening()) << b->Stderr();
  double back = dravex_monotonic_seconds();
  ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0))
      << a.Stderr();
  ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 2.0));
  printf("relayed scans again %.2f s after the other server was back\n",
         dravex_monotonic_seconds() - back);
  EXPECT_NE(a.Stderr().find("warning : lost the connection to remote device"),
            std::string::npos);
  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(), 0) << a.Stderr();
}

// A request followed at once by a half-close is answered.
TEST_F(LoopE2E, HalfCloseStillGetsTheAnswer) {
  ASSERT_TRUE(a.Start(kDummyLaser, {"-p", std::to_string(p1)}));
  ASSERT_TRUE(a.WaitListening()) << a.Stderr();
  WirePeer c(WirePeer::TCP, p1);
  ASSERT_TRUE(c.Open());
  ASSERT_TRUE(c.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST));
  ASSERT_EQ(shutdown(c.fd(), SHUT_WR), 0);
  WireMessage reply;
  ASSERT_TRUE(c.ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEVLIST));
  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(), 0) << a.Stderr();
}

}  // namespace
