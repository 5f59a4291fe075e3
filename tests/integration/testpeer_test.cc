// The test-only device player loaded into the real server: what it
// publishes, prints and answers as a base and as bumpers.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

#ifndef DRAVEX_TESTPEER_PLUGIN
#error "DRAVEX_TESTPEER_PLUGIN names the testpeer plug-in"
#endif

namespace {

using dravex_test::Decoded;
using dravex_test::ReadFrom;
using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Runs two instances of the plug-in in one server: the first is given a pose, a size, bumpers and
// a rate, the second nothing but its address. The first proves that the settings come back in data
// and answers, the second that a base without a size refuses the geometry request.
TEST(TestPeerServer, PlaysABaseAndBumpers) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  std::string config =
      "driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
      "  provides = [" + p + ":position2d:0 " + p + ":bumper:0]\n"
      "  pose = [1 2 0.5]\n  size = [0.5 0.4 0.3]\n  bumpers = [0 1]\n  rate = 20\n}\n"
      "driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
      "  provides = [" + p + ":position2d:1]\n}\n";
  ServerProcess s;
  ASSERT_TRUE(s.Start(config, {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_BUMPER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);

  // Each read and request below overwrites m, so the checks on one message have to come before the
  // next call.
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
  {
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    // 1, 2 and 0.5 are exact in binary, so comparing for equality is sound here.
    EXPECT_EQ(d.p->position.x, 1.0);
    EXPECT_EQ(d.p->position.y, 2.0);
    EXPECT_EQ(d.p->position.yaw, 0.5);
  }
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_BUMPER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_BUMPER_DATA_STATE, &m, 3.0));
  {
    Decoded<dravex_bumper_data_t> d(m);
    ASSERT_TRUE(d.p);
    // Must stop the test on a mismatch, since the next lines index two entries.
    ASSERT_EQ(d.p->bumpers_count, 2u);
    EXPECT_EQ(d.p->bumpers[0], 0);
    EXPECT_EQ(d.p->bumpers[1], 1);
  }

  dravex_position2d_cmd_vel_t v{};
  v.velocity = {0.5, 0, -0.25};
  v.state = 1;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
  // A command has no reply to wait for. What shows that it arrived is the line the plug-in prints,
  // so the output is polled for up to three seconds; it ends with the three velocities and the
  // state sent above.
  EXPECT_TRUE(dravex_test::WaitFor(
      [&] { return s.Stdout().find("testpeer command 1 0.5 0 -0.25 1\n") != std::string::npos; },
      3.0))
      << s.Stdout();

  dravex_position2d_power_config_t power{1};
  ASSERT_TRUE(peer.Request(DRAVEX_POSITION2D_CODE, 0, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &power,
                           &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  // There is no polling here: the line is expected to be in the output once the acknowledgement
  // has come.
  EXPECT_NE(s.Stdout().find("testpeer power 1\n"), std::string::npos) << s.Stdout();

  ASSERT_TRUE(peer.Request(DRAVEX_POSITION2D_CODE, 0, DRAVEX_POSITION2D_REQ_GET_GEOM, nullptr,
                           &m));
  ASSERT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    Decoded<dravex_position2d_geom_t> g(m);
    ASSERT_TRUE(g.p);
    // 0.4 and 0.3 are not exact in binary, so equality holds only if the size stays a double all
    // the way; a trip through float would change them.
    EXPECT_EQ(g.p->size.width, 0.5);
    EXPECT_EQ(g.p->size.length, 0.4);
    EXPECT_EQ(g.p->size.height, 0.3);
  }
  // Without a size the geometry is refused.
  ASSERT_TRUE(peer.Request(DRAVEX_POSITION2D_CODE, 1, DRAVEX_POSITION2D_REQ_GET_GEOM, nullptr,
                           &m));
  // Request returns true for a refusal too, so the verdict is in the message type.
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(s.Running());
}

// A plug-in asked for an interface it does not know must end the server at start-up with a
// non-zero code, not leave it running without the device.
TEST(TestPeerServer, RefusesAnInterfaceItCannotPlay) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN
                      "\"\n  provides = [" + p + ":ptz:0]\n}\n",
                      {"-p", p}));
  EXPECT_NE(s.WaitExit(), 0);
  // Searched after the exit, when the server has had its say; the message gives the interface by
  // number, 8 for the ptz in the configuration.
  EXPECT_NE(s.Stderr().find("testpeer: cannot play interface 8"), std::string::npos)
      << s.Stderr();
}

}  // namespace
