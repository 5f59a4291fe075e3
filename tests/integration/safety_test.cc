// The safety stops in the real server, in front of the test device player
// as the base: what reaches the base, seen on the player's output, and the
// shipped configuration.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

#ifndef DRAVEX_TESTPEER_PLUGIN
#error "DRAVEX_TESTPEER_PLUGIN names the testpeer plug-in"
#endif

namespace {

using dravex_test::Decoded;
using dravex_test::Occurrences;
using dravex_test::ReadFrom;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

const char* kStop = "testpeer command 1 0 0 0 0\n";

std::string Peer(const std::string& provides, const std::string& keys) {
  return "driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
         "  provides = [" + provides + "]\n" + keys + "}\n";
}

void Drive(WirePeer& peer, double vx) {
  dravex_position2d_cmd_vel_t v{};
  v.velocity.x = vx;
  v.state = 1;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
}

// Lines of what that stand in the output within seconds from now.
int CountFor(ServerProcess& s, const std::string& what, double seconds) {
  dravex_test::WaitFor([] { return false; }, seconds);
  return Occurrences(s.Stdout(), what);
}

TEST(SafetyServer, TheLaserGuardStopsTheBaseAtEveryScan) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [laser:0]\n}\n" +
                          Peer("position2d:0", "  pose = [1 2 0.5]\n") +
                          "driver {\n  name = lasersafe\n  provides = [position2d:1]\n"
                          "  requires = [position2d:0 laser:0]\n  safedistance = 9\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
  {
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->position.y, 2.0);
  }
  // The 8 m scans of the dummy, ten a second, are all inside 9 m.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Occurrences(s.Stdout(), kStop) > 0; }, 3.0));
  int before = Occurrences(s.Stdout(), kStop);
  int after = CountFor(s, kStop, 1.0);
  EXPECT_GE(after - before, 4);
  EXPECT_LE(after - before, 25);
  Drive(peer, 0.5);
  Drive(peer, -0.2);
  EXPECT_TRUE(dravex_test::WaitFor(
      [&] { return s.Stdout().find("testpeer command 1 -0.2 0 0 1\n") != std::string::npos; },
      3.0));
  EXPECT_EQ(s.Stdout().find("testpeer command 1 0.5"), std::string::npos) << s.Stdout();
}

TEST(SafetyServer, TheBumperGuardWaitsForMotorsOn) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start(Peer("position2d:0 bumper:0", "  bumpers = [0 1]\n") +
                          "driver {\n  name = bumper_safe\n  provides = [position2d:1]\n"
                          "  requires = [position2d:0 bumper:0]\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Occurrences(s.Stdout(), kStop) >= 2; }, 3.0));
  Drive(peer, 0.5);
  dravex_position2d_power_config_t on{1};
  WireMessage m;
  ASSERT_TRUE(
      peer.Request(DRAVEX_POSITION2D_CODE, 1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_NE(s.Stdout().find("testpeer power 1\n"), std::string::npos);
  EXPECT_EQ(s.Stdout().find("testpeer command 1 0.5"), std::string::npos);
  Drive(peer, 0.25);
  EXPECT_TRUE(dravex_test::WaitFor(
      [&] { return s.Stdout().find("testpeer command 1 0.25 0 0 1\n") != std::string::npos; },
      3.0));
  // The pressed bumper is the safe state now: no more stops.
  int stops = Occurrences(s.Stdout(), kStop);
  EXPECT_EQ(CountFor(s, kStop, 0.5), stops);
}

TEST(SafetyServer, TheWatchdogStopsASilentClient) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start(Peer("position2d:0", "") +
                          "driver {\n  name = deadstop\n  provides = [position2d:1]\n"
                          "  requires = [position2d:0]\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);
  // Let the start-up stop pass, then one command and silence.
  const char* zero = "testpeer command 1 0 0 0 1\n";
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Occurrences(s.Stdout(), zero) > 0; }, 3.0));
  Drive(peer, 0.3);
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] { return s.Stdout().find("testpeer command 1 0.3 0 0 1\n") != std::string::npos; },
      3.0));
  double sent = dravex_monotonic_seconds();
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] {
        std::string out = s.Stdout();
        return out.find(zero, out.find("testpeer command 1 0.3")) != std::string::npos;
      },
      3.0));
  EXPECT_LT(dravex_monotonic_seconds() - sent, 1.5);
  EXPECT_TRUE(s.Running());
}

TEST(SafetyServer, ANegativeTimeoutStopsTheServer) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start(Peer("position2d:0", "") +
                          "driver {\n  name = deadstop\n  provides = [position2d:1]\n"
                          "  requires = [position2d:0]\n  timeout = -1\n}\n",
                      {"-p", p}));
  EXPECT_EQ(s.WaitExit(), 255);
  EXPECT_NE(s.Stderr().find("error   : Invalid timeout value\n"), std::string::npos)
      << s.Stderr();
}

TEST(SafetyServer, TheShippedChainServesTheBase) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(ShippedConfig("safety.cfg", port), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 3), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 3, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
  Decoded<dravex_position2d_data_t> d(m);
  ASSERT_TRUE(d.p);
  EXPECT_EQ(d.p->position.x, 1.0);
  EXPECT_EQ(s.Stderr().find("error"), std::string::npos) << s.Stderr();
}

}  // namespace
