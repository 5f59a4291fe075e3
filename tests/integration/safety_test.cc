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
#include "served_client.h"
#include "server_process.h"

#ifndef DRAVEX_TESTPEER_PLUGIN
#error "DRAVEX_TESTPEER_PLUGIN names the testpeer plug-in"
#endif

namespace {

using dravex_test::Decoded;
using dravex_test::Occurrences;
using dravex_test::ServedClient;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Player output for a command with zero velocity and state 0. Drive(0.25) prints "0.25 0 0 1", so
// the last field follows the state Drive sets; a zero command with state 1 does not match this
// line.
const char* kStop = "testpeer command 1 0 0 0 0\n";

// The text of keys lands directly before the closing brace, so each key line must end in a
// newline; provides goes inside the brackets, entries separated by spaces.
std::string Peer(const std::string& provides, const std::string& keys) {
  return "driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
         "  provides = [" + provides + "]\n" + keys + "}\n";
}

// A guard in front of the player: provides position2d:1 over position2d:0.
std::string Guard(const char* name, const std::string& requires, const std::string& keys) {
  // The text of requires is appended inside the brackets, so it must be empty or start with a
  // space: " laser:0" gives [position2d:0 laser:0].
  return std::string("driver {\n  name = ") + name + "\n  provides = [position2d:1]\n" +
         "  requires = [position2d:0" + requires + "]\n" + keys + "}\n";
}

// Sends to index 1, the guard, so a velocity is seen on the player's output only if the guard lets
// it through. A failed ASSERT here leaves this helper alone; the calling test runs on with the
// failure recorded.
void Drive(WirePeer& peer, double vx) {
  dravex_position2d_cmd_vel_t v{};
  v.velocity.x = vx;
  v.state = 1;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
}

// Searches the whole output since the start, so a line printed earlier counts at once. Use it for
// a line that cannot have appeared yet, or where its age does not matter.
bool Printed(ServerProcess& s, const std::string& line) {
  return dravex_test::WaitFor([&] { return s.Stdout().find(line) != std::string::npos; }, 3.0);
}

// Lines of what that stand in the output a moment from now.
int CountAfter(ServerProcess& s, const std::string& what, double seconds) {
  // A condition that is never true makes WaitFor a plain wait for the full time.
  dravex_test::WaitFor([] { return false; }, seconds);
  return Occurrences(s.Stdout(), what);
}

TEST(SafetyServer, TheLaserGuardStopsTheBaseAtEveryScan) {
  ServedClient c;
  ASSERT_TRUE(c.Start("driver {\n  name = dummy\n  provides = [laser:0]\n}\n" +
                          Peer("position2d:0", "  pose = [1 2 0.5]\n") +
                          Guard("lasersafe", " laser:0", "  safedistance = 9\n"),
                      DRAVEX_POSITION2D_CODE, 1));
  WireMessage m;
  // The client listens at index 1, while the pose is set on the player at index 0: y = 2, from
  // pose [1 2 0.5], shows that the guard passes the base's state on.
  ASSERT_TRUE(c.Next(DRAVEX_POSITION2D_CODE, 1, DRAVEX_POSITION2D_DATA_STATE, &m));
  {
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->position.y, 2.0);
  }
  // The 8 m scans of the dummy, ten a second, are all inside 9 m.
  ASSERT_TRUE(Printed(c.server, kStop));
  int before = Occurrences(c.server.Stdout(), kStop);
  int after = CountAfter(c.server, kStop, 1.0);
  // Ten scans a second should give about ten stops in this second. The range leaves room for a
  // slow machine, yet fails if the stops cease or come much faster than the scans.
  EXPECT_GE(after - before, 4);
  EXPECT_LE(after - before, 25);
  // The order matters: 0.5 goes first on the same connection, so once the line for -0.2 is out,
  // the absence of 0.5 means it was held back, not merely late.
  Drive(*c.peer, 0.5);
  Drive(*c.peer, -0.2);
  EXPECT_TRUE(Printed(c.server, "testpeer command 1 -0.2 0 0 1\n"));
  EXPECT_EQ(c.server.Stdout().find("testpeer command 1 0.5"), std::string::npos)
      << c.server.Stdout();
}

TEST(SafetyServer, TheBumperGuardWaitsForMotorsOn) {
  ServedClient c;
  ASSERT_TRUE(c.Start(Peer("position2d:0 bumper:0", "  bumpers = [0 1]\n") +
                          Guard("bumper_safe", " bumper:0", ""),
                      DRAVEX_POSITION2D_CODE, 1));
  // Two stops, not one, show that the guard repeats them while the bumper is pressed and the
  // motors are not yet on.
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] { return Occurrences(c.server.Stdout(), kStop) >= 2; }, 3.0));
  // Sent before the power request on the same connection, so it is dealt with under the old state
  // and must not reach the player.
  Drive(*c.peer, 0.5);
  dravex_position2d_power_config_t on{1};
  WireMessage m;
  ASSERT_TRUE(
      c.peer->Request(DRAVEX_POSITION2D_CODE, 1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  // The acknowledgement alone could come from the guard; the player's own line shows that the
  // request went through to the base.
  EXPECT_NE(c.server.Stdout().find("testpeer power 1\n"), std::string::npos);
  EXPECT_EQ(c.server.Stdout().find("testpeer command 1 0.5"), std::string::npos);
  Drive(*c.peer, 0.25);
  EXPECT_TRUE(Printed(c.server, "testpeer command 1 0.25 0 0 1\n"));
  // The pressed bumper is the safe state now: no more stops.
  int stops = Occurrences(c.server.Stdout(), kStop);
  // The count is taken after the 0.25 command got through, and half a second later it must be the
  // same.
  EXPECT_EQ(CountAfter(c.server, kStop, 0.5), stops);
}

TEST(SafetyServer, TheWatchdogStopsASilentClient) {
  ServedClient c;
  ASSERT_TRUE(c.Start(Peer("position2d:0", "") + Guard("deadstop", "", ""),
                      DRAVEX_POSITION2D_CODE, 1));
  // Let the start-up stop pass, then one command and silence.
  const char* zero = "testpeer command 1 0 0 0 1\n";
  // The start-up stop prints the same line as the watchdog's, so it has to be out of the way
  // before the command is sent.
  ASSERT_TRUE(Printed(c.server, zero));
  Drive(*c.peer, 0.3);
  ASSERT_TRUE(Printed(c.server, "testpeer command 1 0.3 0 0 1\n"));
  double sent = dravex_monotonic_seconds();
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] {
        std::string out = c.server.Stdout();
        // Searching from the 0.3 line onwards skips the start-up stop. That line was asserted
        // above, so the inner find has a valid position.
        return out.find(zero, out.find("testpeer command 1 0.3")) != std::string::npos;
      },
      3.0));
  // The clock started once the command was seen on the output, so the limit covers the guard's
  // time-out and the polling, not the delivery of the command.
  EXPECT_LT(dravex_monotonic_seconds() - sent, 1.5);
  EXPECT_TRUE(c.server.Running());
}

TEST(SafetyServer, ANegativeTimeoutStopsTheServer) {
  ServerProcess s;
  // Start succeeds once the process is forked, even when the server then rejects its
  // configuration; the refusal shows in the exit status and on standard error.
  ASSERT_TRUE(s.Start(Peer("position2d:0", "") + Guard("deadstop", "", "  timeout = -1\n"),
                      {"-p", std::to_string(dravex_test::FreePort())}));
  EXPECT_EQ(s.WaitExit(), 255);
  EXPECT_NE(s.Stderr().find("error   : Invalid timeout value\n"), std::string::npos)
      << s.Stderr();
}

TEST(SafetyServer, TheShippedChainServesTheBase) {
  ServedClient c;
  // The port is chosen when c is constructed, so it can be given to the shipped text before Start
  // passes the same number with "-p".
  ASSERT_TRUE(c.Start(ShippedConfig("safety.cfg", c.port), DRAVEX_POSITION2D_CODE, 3));
  WireMessage m;
  ASSERT_TRUE(c.Next(DRAVEX_POSITION2D_CODE, 3, DRAVEX_POSITION2D_DATA_STATE, &m));
  Decoded<dravex_position2d_data_t> d(m);
  ASSERT_TRUE(d.p);
  EXPECT_EQ(d.p->position.x, 1.0);
  EXPECT_EQ(c.server.Stderr().find("error"), std::string::npos) << c.server.Stderr();
}

}  // namespace
