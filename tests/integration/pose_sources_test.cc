// The pose sources in the real server: the blob position over the dummy
// blobfinder, and the fake localizer over the dummy simulation and over the
// test device player's simulation.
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
using dravex_test::Occurrences;
using dravex_test::ReadFrom;
using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The dummy blobfinder's frames: 320 x 240, blob 0 of colour 0 and area 0
// at (0, 0), blob 1 of colour 1 and area 1 at (1, 1).
TEST(PoseSourcesServer, BlobPositionOverTheDummyBlobfinder) {
  struct Case {
    const char* keys;
    double x, y;
    int stall;
  } cases[] = {
      {"[\"0x00000001\"]", -1.0, 2.0, 0},
      {"[\"0x00000001\" \"0x00000000\"]", 0, 0, 1},  // blob 0 is below min_area
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    int port = dravex_test::FreePort();
    std::string p = std::to_string(port);
    ServerProcess s;
    ASSERT_TRUE(s.Start(std::string("driver {\n  name = dummy\n  provides = [blobfinder:0]\n}\n"
                                    "driver {\n  name = blobposition\n  provides = [position2d:0]\n"
                                    "  requires = [blobfinder:0]\n  expected_size = [320 240]\n"
                                    "  offset = [101 201]\n  colorkeys = ") +
                            k.keys + "\n}\n",
                        {"-p", p}));
    ASSERT_TRUE(s.WaitListening()) << s.Stderr();
    WirePeer peer(WirePeer::TCP, port);
    ASSERT_TRUE(peer.Open());
    ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
    WireMessage m;
    ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                         DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_DOUBLE_EQ(d.p->position.x, k.x);
    EXPECT_DOUBLE_EQ(d.p->position.y, k.y);
    EXPECT_EQ(d.p->position.yaw, 0);
    EXPECT_EQ(d.p->stall, k.stall);
  }
}

TEST(PoseSourcesServer, TheShippedBlobPosition) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(dravex_test::ShippedConfig("blobposition.cfg", port),
                      {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
  Decoded<dravex_position2d_data_t> d(m);
  ASSERT_TRUE(d.p);
  EXPECT_DOUBLE_EQ(d.p->position.x, -1.0);
  EXPECT_DOUBLE_EQ(d.p->position.y, 2.0);
  EXPECT_EQ(d.p->stall, 0);
}

TEST(PoseSourcesServer, FakeLocalizeOverASimulationThatRefuses) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [simulation:0]\n}\n"
                      "driver {\n  name = fakelocalize\n  provides = [localize:0]\n"
                      "  requires = [simulation:0]\n  model = \"robot1\"\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LOCALIZE_CODE, 0), DRAVEX_OPEN_MODE);
  const std::string error = "error   : failed to get pose from simulation device\n";
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Occurrences(s.Stderr(), error) > 0; }, 3.0))
      << s.Stderr();
  WireMessage m;
  EXPECT_FALSE(ReadFrom(peer, DRAVEX_LOCALIZE_CODE, 0, DRAVEX_MSGTYPE_DATA,
                        DRAVEX_LOCALIZE_DATA_HYPOTHS, &m, 1.0));
  // Refused, not left waiting.
  ASSERT_TRUE(
      peer.Request(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_REQ_GET_PARTICLES, nullptr, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(Occurrences(s.Stderr(), error), 1);
  EXPECT_TRUE(s.Running());
}

TEST(PoseSourcesServer, FakeLocalizeOverThePlayersSimulation) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
                      "  provides = [simulation:0]\n  model = \"robot1\"\n"
                      "  pose = [1 2 0.5]\n}\n"
                      "driver {\n  name = fakelocalize\n  provides = [localize:0]\n"
                      "  requires = [simulation:0]\n  model = \"robot1\"\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LOCALIZE_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_LOCALIZE_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_LOCALIZE_DATA_HYPOTHS, &m, 3.0));
  {
    Decoded<dravex_localize_data_t> d(m);
    ASSERT_TRUE(d.p);
    ASSERT_EQ(d.p->hypoths_count, 1u);
    EXPECT_EQ(d.p->hypoths[0].mean.x, 1);
    EXPECT_EQ(d.p->hypoths[0].mean.y, 2);
    EXPECT_EQ(d.p->hypoths[0].mean.yaw, 0.5);
  }
  dravex_localize_set_pose_t set{{3, 4, 0}, {1, 1, 1}};
  ASSERT_TRUE(peer.Request(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_LOCALIZE_REQ_SET_POSE, &set, &m));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_NE(s.Stdout().find("testpeer set robot1 3 4 0\n"), std::string::npos) << s.Stdout();
}

}  // namespace
