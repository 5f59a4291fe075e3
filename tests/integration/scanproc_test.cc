// The laser scan processing drivers in the real server, over canned devices:
// the shipped transforms and pose interpolators, requests of two peers at
// once, and an interpolator told to read its own device.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Decoded;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The server on a shipped configuration, at a free port.
class ShippedConfig : public testing::Test {
 protected:
  // Must be called first in each test. A failed ASSERT returns from this method only, so the test
  // body still runs on after it.
  void Start(const char* name) {
    std::string cfg = dravex_test::ShippedConfig(name);
    // An empty text would make ServerProcess start the program without a configuration file, and
    // the failure would then look like a server fault.
    ASSERT_FALSE(cfg.empty());
    port = dravex_test::FreePort();
    ASSERT_TRUE(s.Start(cfg, {"-p", std::to_string(port)}));
    ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  }
  // Stays 0 until Start has picked a port; the peers of a test are built from it afterwards.
  int port = 0;
  dravex_test::ServerProcess s;
};

TEST_F(ShippedConfig, LaserTransforms) {
  Start("laser-transforms.cfg");
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());

  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 1), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0));
  // ReadUntil picks a message by type and subtype only, so the device it came from has to be
  // checked separately.
  ASSERT_EQ(m.hdr.addr.index, 1);
  {
    Decoded<dravex_laser_data_t> scan(m);
    ASSERT_TRUE(scan.p);
    ASSERT_EQ(scan.p->ranges_count, 361u);
    for (uint32_t i = 0; i < 361; i++) ASSERT_NEAR(scan.p->ranges[i], 7.5, 0.001) << i;
    EXPECT_EQ(scan.p->intensity_count, 0u);
  }

  // A second connection, subscribed to index 2 alone: on the first one the scans of index 1 would
  // match the same type and subtype.
  WirePeer grid(WirePeer::TCP, port);
  ASSERT_TRUE(grid.Open());
  ASSERT_EQ(grid.Subscribe(DRAVEX_LASER_CODE, 2), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(grid.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0));
  ASSERT_EQ(m.hdr.addr.index, 2);
  Decoded<dravex_laser_data_t> scan(m);
  ASSERT_TRUE(scan.p);
  ASSERT_EQ(scan.p->ranges_count, 181u);
  // 0.017453 rad is one degree, so 181 readings have 180 steps between them and span 180 degrees,
  // both ends included.
  EXPECT_NEAR(scan.p->resolution, 0.017453, 1e-6);
  for (uint32_t i = 0; i < 181; i++) ASSERT_NEAR(scan.p->ranges[i], 8.0, 1e-4) << i;
}

TEST_F(ShippedConfig, ScanPoses) {
  Start("scan-poses.cfg");
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());

  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 1), DRAVEX_OPEN_MODE);
  WireMessage m;
  // The subtype is the scan with a pose, not the plain scan: the interpolator's output carries
  // both in one message.
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, 5.0));
  {
    Decoded<dravex_laser_data_scanpose_t> sp(m);
    ASSERT_TRUE(sp.p);
    EXPECT_EQ(sp.p->scan.ranges_count, 361u);
    EXPECT_EQ(sp.p->pose.x, 1);
    EXPECT_EQ(sp.p->pose.y, 1);
    EXPECT_EQ(sp.p->pose.yaw, 1);
  }

  WirePeer ranger(WirePeer::TCP, port);
  ASSERT_TRUE(ranger.Open());
  ASSERT_EQ(ranger.Subscribe(DRAVEX_RANGER_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(ranger.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGEPOSE, 5.0));
  Decoded<dravex_ranger_data_range_pose_t> r(m);
  ASSERT_TRUE(r.p);
  EXPECT_EQ(r.p->data.ranges_count, 361u);
  // The pose travels in the geometry part, so that part must be marked present; the configuration
  // part is marked absent.
  EXPECT_EQ(r.p->have_geom, 1);
  EXPECT_EQ(r.p->have_config, 0);
  const dravex_pose3d_t& pose = r.p->geom.pose;
  EXPECT_NEAR(pose.x, 1, 1e-9);
  EXPECT_NEAR(pose.y, 1, 1e-9);
  // A planar pose has only x, y and yaw, so the other three must be exactly zero, while x, y and
  // yaw may carry a rounding error.
  EXPECT_EQ(pose.z, 0);
  EXPECT_EQ(pose.roll, 0);
  EXPECT_EQ(pose.pitch, 0);
  EXPECT_NEAR(pose.yaw, 1, 1e-9);
}

// The input names the laser the interpolator reads: "laser:0" is the dummy's, while "laser:1" is
// the interpolator's own output and closes a cycle. Every address carries the port, so the server
// needs no "-p" argument.
std::string InterpolatorOver(int port, const char* input) {
  std::string p = std::to_string(port);
  return "driver {\n  name = dummy\n  provides = [" + p + ":laser:0]\n  rate = 20\n}\n"
         "driver {\n  name = dummy\n  provides = [" + p + ":position2d:0]\n  rate = 20\n}\n"
         "driver {\n  name = laserposeinterpolator\n  provides = [" + p + ":laser:1]\n"
         "  requires = [" + p + ":" + input + " " + p + ":position2d:0]\n  interpolate = 0\n}\n";
}

TEST(ScanPosesServer, TwoPeersAskAtOnce) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(InterpolatorOver(port, "laser:0")));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer a(WirePeer::TCP, port), b(WirePeer::TCP, port);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  // Only a subscribes. Peer b sends its request without a subscription and must be answered all
  // the same.
  ASSERT_EQ(a.Subscribe(DRAVEX_LASER_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(a.Send(DRAVEX_LASER_CODE, 1, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM));
  // Both requests go out before any reply is read, so the interpolator can have two of them open
  // at once and must return each answer to the peer that asked.
  ASSERT_TRUE(b.Send(DRAVEX_LASER_CODE, 1, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM));
  for (WirePeer* peer : {&a, &b}) {
    WireMessage reply;
    // The canned laser refuses; the refusal comes from the interpolator.
    ASSERT_TRUE(peer->ReadUntil(&reply, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_GET_GEOM, 5.0));
    EXPECT_EQ(reply.hdr.addr.interf, DRAVEX_LASER_CODE);
    EXPECT_EQ(reply.hdr.addr.index, 1);
    WireMessage extra;
    // Exactly one answer per peer: a second refusal, or an acknowledgement on top of it, fails
    // here. If both replies went to one peer, that peer would see an extra one and the other would
    // time out.
    EXPECT_FALSE(peer->ReadUntil(&extra, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_GET_GEOM, 0.3));
    EXPECT_FALSE(peer->ReadUntil(&extra, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM, 0.05));
  }
  // Scans keep flowing.
  for (int i = 0; i < 3; i++) {
    WireMessage m;
    // Two refused requests must not stall the data: the subscribed peer still gets three more
    // scans with poses.
    ASSERT_TRUE(a.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, 5.0));
    EXPECT_EQ(m.hdr.addr.index, 1);
  }
}

TEST(ScanPosesServer, AnInterpolatorOfItselfIsRefusedAtStartUp) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  // The fork succeeds, so Start returns true; the server finds the cycle while starting and ends
  // by itself with status 255.
  ASSERT_TRUE(s.Start(InterpolatorOver(port, "laser:1")));
  EXPECT_EQ(s.WaitExit(5.0), 255);
  EXPECT_NE(s.Stderr().find("the requirements form a cycle"), std::string::npos) << s.Stderr();
}

}  // namespace
