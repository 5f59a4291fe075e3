// The pose sources in the real server: the blob position over the dummy
// blobfinder, and the fake localizer over the dummy simulation and over the
// test device player's simulation.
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
using dravex_test::Occurrences;
using dravex_test::ServedClient;
using dravex_test::WireMessage;

// The fake localizer of "robot1" over simulation:0.
const char* kFakeLocalize =
    "driver {\n  name = fakelocalize\n  provides = [localize:0]\n"
    "  requires = [simulation:0]\n  model = \"robot1\"\n}\n";

// The next pose of position2d:0.
void ExpectPose(ServedClient& c, double x, double y, int stall) {
  WireMessage m;
  // A failed assertion in here returns from this helper only, and the calling test goes on.
  ASSERT_TRUE(c.Next(DRAVEX_POSITION2D_CODE, 0, DRAVEX_POSITION2D_DATA_STATE, &m));
  Decoded<dravex_position2d_data_t> d(m);
  ASSERT_TRUE(d.p);
  EXPECT_DOUBLE_EQ(d.p->position.x, x);
  EXPECT_DOUBLE_EQ(d.p->position.y, y);
  EXPECT_EQ(d.p->position.yaw, 0);
  EXPECT_EQ(d.p->stall, stall);
}

// The dummy blobfinder's frames: 320 x 240, blob 0 of colour 0 and area 0
// at (0, 0), blob 1 of colour 1 and area 1 at (1, 1).
TEST(PoseSourcesServer, BlobPositionOverTheDummyBlobfinder) {
  // The first case asks for colour 1 alone and gets a position from blob 1. The second also asks
  // for colour 0, whose blob is too small: one usable blob of two gives a zero position with stall
  // set to 1.
  struct Case {
    const char* keys;
    double x, y;
    int stall;
  } cases[] = {
      {"[\"0x00000001\"]", -1.0, 2.0, 0},
      {"[\"0x00000001\" \"0x00000000\"]", 0, 0, 1},  // blob 0 is below min_area
  };
  // The colour keys are part of the configuration, so each case starts its own server, and the
  // trace names the keys in a failure.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    ServedClient c;
    ASSERT_TRUE(c.Start(std::string("driver {\n  name = dummy\n  provides = [blobfinder:0]\n}\n"
                                    "driver {\n  name = blobposition\n  provides = [position2d:0]\n"
                                    "  requires = [blobfinder:0]\n  expected_size = [320 240]\n"
                                    "  offset = [101 201]\n  colorkeys = ") +
                            k.keys + "\n}\n",
                        DRAVEX_POSITION2D_CODE, 0));
    ExpectPose(c, k.x, k.y, k.stall);
  }
}

TEST(PoseSourcesServer, TheShippedBlobPosition) {
  ServedClient c;
  // The same client object supplies the port for the configuration and then starts the server with
  // it. The expected pose is that of the single-key case above.
  ASSERT_TRUE(c.Start(dravex_test::ShippedConfig("blobposition.cfg", c.port),
                      DRAVEX_POSITION2D_CODE, 0));
  ExpectPose(c, -1.0, 2.0, 0);
}

TEST(PoseSourcesServer, FakeLocalizeOverASimulationThatRefuses) {
  ServedClient c;
  ASSERT_TRUE(c.Start(std::string("driver {\n  name = dummy\n  provides = [simulation:0]\n}\n") +
                          kFakeLocalize,
                      DRAVEX_LOCALIZE_CODE, 0));
  // The whole line is matched, with its prefix and line end, so that each report counts once.
  const std::string error = "error   : failed to get pose from simulation device\n";
  ASSERT_TRUE(
      dravex_test::WaitFor([&] { return Occurrences(c.server.Stderr(), error) > 0; }, 3.0))
      << c.server.Stderr();
  WireMessage m;
  // Next must run out its one second: without a pose from the simulation, no hypothesis may be
  // published.
  EXPECT_FALSE(c.Next(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_DATA_HYPOTHS, &m, 1.0));
  // Refused, not left waiting.
  ASSERT_TRUE(
      c.peer->Request(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_REQ_GET_PARTICLES, nullptr, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  // The count is taken after the second of waiting and the refused request, so it shows that the
  // error is not repeated while the simulation keeps refusing.
  EXPECT_EQ(Occurrences(c.server.Stderr(), error), 1);
  EXPECT_TRUE(c.server.Running());
}

TEST(PoseSourcesServer, FakeLocalizeOverThePlayersSimulation) {
  ServedClient c;
  // The player's model has the name that the localizer asks for, "robot1", and its pose is the one
  // expected in the first hypothesis.
  ASSERT_TRUE(c.Start("driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
                      "  provides = [simulation:0]\n  model = \"robot1\"\n"
                      "  pose = [1 2 0.5]\n}\n" +
                          std::string(kFakeLocalize),
                      DRAVEX_LOCALIZE_CODE, 0));
  WireMessage m;
  ASSERT_TRUE(c.Next(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_DATA_HYPOTHS, &m));
  {
    // The inner scope ends the decoded record before m is used again for the reply below.
    Decoded<dravex_localize_data_t> d(m);
    ASSERT_TRUE(d.p);
    // The count is asserted first because element 0 is read next.
    ASSERT_EQ(d.p->hypoths_count, 1u);
    EXPECT_EQ(d.p->hypoths[0].mean.x, 1);
    EXPECT_EQ(d.p->hypoths[0].mean.y, 2);
    EXPECT_EQ(d.p->hypoths[0].mean.yaw, 0.5);
  }
  // The first triple is the new pose, which the player's output line repeats as "3 4 0". The
  // second triple does not appear in that line.
  dravex_localize_set_pose_t set{{3, 4, 0}, {1, 1, 1}};
  ASSERT_TRUE(c.peer->Request(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_REQ_SET_POSE, &set, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  // There is no wait here: the test relies on the player having written its line by the time the
  // acknowledgement arrives.
  EXPECT_NE(c.server.Stdout().find("testpeer set robot1 3 4 0\n"), std::string::npos)
      << c.server.Stdout();
}

}  // namespace
