// Poses served through a base in the real server: the global pose joined
// with the test device player's base (globalize), and the player's odometry
// corrected by scan matching (mbicp), with their shipped configurations.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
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
using dravex_test::ServedClient;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;

// Builds the block of the player on position2d:0. The closing brace follows the keys directly, so
// each key line passed in must end with a newline.
std::string Player(const std::string& keys) {
  return "driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
         "  provides = [position2d:0]\n" + keys + "}\n";
}

// Searches all the output so far, so a line printed before the call counts too. Callers include
// the newline, which keeps a number at the end from matching the start of a longer one.
bool Printed(ServerProcess& s, const std::string& line) {
  return dravex_test::WaitFor([&] { return s.Stdout().find(line) != std::string::npos; }, 3.0);
}

// Takes one state record from the client, so repeated calls check successive records. It returns
// void because the ASSERT macros need that; a failed one leaves this function but not the calling
// test.
void ExpectPose(ServedClient& c, uint16_t index, double x, double y, double yaw) {
  WireMessage m;
  ASSERT_TRUE(c.Next(DRAVEX_POSITION2D_CODE, index, DRAVEX_POSITION2D_DATA_STATE, &m));
  Decoded<dravex_position2d_data_t> d(m);
  ASSERT_TRUE(d.p);
  // Through the matcher's single precision.
  EXPECT_NEAR(d.p->position.x, x, 1e-6);
  EXPECT_NEAR(d.p->position.y, y, 1e-6);
  EXPECT_NEAR(d.p->position.yaw, yaw, 1e-6);
  EXPECT_EQ(d.p->stall, 0);
}

TEST(BasePosesServer, GlobalizeJoinsThePlayersBaseWithTheDummysPose) {
  ServedClient c;
  ASSERT_TRUE(c.Start(Player("  pose = [5 6 0.2]\n") +
                          "driver {\n  name = dummy\n  provides = [position2d:1]\n}\n"
                          "driver {\n  name = globalize\n  provides = [position2d:2]\n"
                          "  requires = [local:position2d:0 global:position2d:1]\n}\n",
                      DRAVEX_POSITION2D_CODE, 2));
  // The dummy's canned pose is 1 1 1 and the player's is 5 6 0.2, so this result shows that the
  // pose comes from the global device.
  ExpectPose(c, 2, 1, 1, 1);
  dravex_position2d_cmd_vel_t v{};
  v.velocity.x = 0.5;
  v.state = 1;
  ASSERT_TRUE(
      c.peer->Send(DRAVEX_POSITION2D_CODE, 2, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, &v));
  // The command was sent to index 2 and has to show up at the player, with 0.5 as the forward
  // speed.
  EXPECT_TRUE(Printed(c.server, "testpeer command 1 0.5 0 0 1\n")) << c.server.Stdout();
  // The player has no size to give: its refusal comes back.
  WireMessage m;
  ASSERT_TRUE(
      c.peer->Request(DRAVEX_POSITION2D_CODE, 2, DRAVEX_POSITION2D_REQ_GET_GEOM, nullptr, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  // The refusal must carry the address the client asked, index 2, and not that of the player that
  // refused.
  EXPECT_EQ(m.hdr.addr.index, 2);
}

TEST(BasePosesServer, MbicpCorrectsThePlayersOdometryAndStopsItOnLeaving) {
  ServedClient c;
  // The data runs through four drivers: the dummy's scans and the player's odometry meet in the
  // interpolator, which provides laser:1, and mbicp takes that together with the same odometry.
  ASSERT_TRUE(c.Start("driver {\n  name = dummy\n  provides = [laser:0]\n  rate = 20\n}\n" +
                          Player("  pose = [1 2 0.5]\n  rate = 20\n") +
                          "driver {\n  name = laserposeinterpolator\n  provides = [laser:1]\n"
                          "  requires = [laser:0 position2d:0]\n}\n"
                          "driver {\n  name = mbicp\n  provides = [position2d:1]\n"
                          "  requires = [position2d:0 laser:1]\n}\n",
                      DRAVEX_POSITION2D_CODE, 1));
  // Before and after the first scan alike: the robot stands still.
  for (int i = 0; i < 5; i++) ExpectPose(c, 1, 1, 2, 0.5);
  EXPECT_TRUE(Printed(c.server, "Setup Scanmatching\n"));
  ASSERT_EQ(c.peer->Subscribe(DRAVEX_POSITION2D_CODE, 1, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
  // Closing the client's subscription must send the player a zero velocity, and mbicp must then
  // shut down while the server itself keeps running.
  EXPECT_TRUE(Printed(c.server, "testpeer command 1 0 0 0 0\n")) << c.server.Stdout();
  EXPECT_TRUE(Printed(c.server, "Shutdown mbicp\n")) << c.server.Stdout();
  EXPECT_TRUE(c.server.Running());
}

TEST(BasePosesServer, TheShippedConfigurationsServeTheirPoses) {
  struct Case {
    const char* file;
    uint16_t index;
  } cases[] = {{"globalize.cfg", 2}, {"scan-odometry.cfg", 1}};
  // Each round has its own client and server, both gone at the end of the round. The port is read
  // from c before Start() is called, because the configuration text has to contain it.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    ServedClient c;
    ASSERT_TRUE(c.Start(ShippedConfig(k.file, c.port), DRAVEX_POSITION2D_CODE, k.index));
    ExpectPose(c, k.index, 1, 1, 1);
    EXPECT_EQ(c.server.Stderr().find("error"), std::string::npos) << c.server.Stderr();
  }
}

}  // namespace
