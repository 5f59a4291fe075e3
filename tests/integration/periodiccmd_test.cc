// The periodic command drivers in the real server: "velcmd" driving a canned
// base once its own device is subscribed, refused configurations, and a
// server that stops at once while a driver waits out a long pause.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <signal.h>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

#ifndef DRAVEX_PROBE_PATH
#error "DRAVEX_PROBE_PATH names the probe client"
#endif

namespace {

using dravex_test::Occurrences;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Runs the probe to its end (bounded by timeout(1)); its output and status.
int RunProbe(const std::string& args, std::string* out) {
  // timeout(1) exits with 124 when the limit passes, so a hung probe gives a non-zero result
  // instead of blocking the test. The arguments go through the shell unquoted.
  std::string cmd = std::string("timeout 10 ") + DRAVEX_PROBE_PATH + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // The loop above has read to end of file, so the probe cannot be stuck on a full pipe when
  // pclose waits for it. An end by signal returns -1, as a failed popen does.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PeriodicCmdServer, VelCmdDrivesTheCannedBaseOnceSubscribed) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(ShippedConfig("velcmd.cfg"), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  // The server logs a command that its base does not handle, so counting this text in stderr
  // counts the commands that arrived.
  const std::string command_line = ":position2d:0 type=command subtype=1";
  // Nothing is sent before anyone subscribes.
  EXPECT_EQ(Occurrences(s.Stderr(), command_line), 0);

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_OPAQUE_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, 5.0));
  auto* empty = static_cast<dravex_opaque_data_t*>(m.Decode());
  ASSERT_TRUE(empty);
  // A failed expectation does not leave the test, so the decoded record is still freed below.
  EXPECT_EQ(empty->data_count, 0u);
  dravexxdr_free_message(empty, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);

  // One command every cycle reaches the base, which does not handle it.
  EXPECT_TRUE(dravex_test::WaitFor(
      [&] { return Occurrences(s.Stderr(), command_line) >= 5; }, 5.0))
      << s.Stderr();
  // By now at least five commands have gone out, so a count of one shows that the power request is
  // not repeated with each cycle.
  EXPECT_EQ(Occurrences(s.Stderr(),
                        "warning : failed to send power request on position2d interface\n"),
            1)
      << s.Stderr();

  // The probe is a second client on the same device, reading while the first is still subscribed.
  std::string out;
  EXPECT_EQ(RunProbe("localhost " + std::to_string(port) + " read opaque:0 5", &out), 0)
      << out;
  EXPECT_EQ(Occurrences(out, "data opaque:0 1\n"), 5) << out;
  EXPECT_TRUE(s.Running());
}

TEST(PeriodicCmdServer, RefusedConfigurationsStopTheServer) {
  // Each block is the body of the second driver, with one value that the driver must refuse.
  struct Case {
    std::string block, error;
  } cases[] = {
      {"  name = gripcmd\n  provides = [opaque:0]\n  requires = [gripper:0]\n  cmd = grab\n",
       "error   : Invalid command\n"},
      {"  name = velcmd\n  provides = [opaque:0]\n  requires = [position2d:0]\n"
       "  sleep_nsec = 0\n",
       "error   : Invalid sleep_nsec value\n"},
  };
  // The dummy provides both required devices, so a missing device cannot be the cause of the
  // failure.
  for (const Case& c : cases) {
    ServerProcess s;
    ASSERT_TRUE(s.Start("driver { name = dummy\n  provides = [gripper:0, position2d:0]\n}\n"
                        "driver {\n" + c.block + "}\n",
                        {"-p", std::to_string(dravex_test::FreePort())}));
    // An exit status keeps eight bits, so an exit code of -1 would also show as 255.
    EXPECT_EQ(s.WaitExit(5.0), 255) << s.Stderr();
    std::string err = s.Stderr();
    size_t at = err.find(c.error);
    ASSERT_NE(at, std::string::npos) << err;
    // The search starts at the driver's own error, so the general message must come after it.
    EXPECT_NE(err.find("failed to initialise", at), std::string::npos) << err;
  }
}

TEST(PeriodicCmdServer, InterruptEndsALongPause) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver { name = dummy\n  provides = [opaque:1]\n}\n"
                      "driver {\n  name = opaquecmd\n  provides = [opaque:0]\n"
                      "  requires = [opaque:1]\n  hexstring = 0102\n  sleep_sec = 10\n}\n",
                      {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_OPAQUE_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  // The first record shows that the worker is running, so the signal does not arrive before it has
  // started.
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, 5.0));
  // The worker is now in its ten-second pause.
  s.Signal(SIGINT);
  // Two seconds is well short of the ten-second pause, so the server can only pass by cutting the
  // pause short.
  EXPECT_EQ(s.WaitExit(2.0), 0) << s.Stderr();
}

}  // namespace
