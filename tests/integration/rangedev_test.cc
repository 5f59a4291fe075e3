// Range devices made of other devices in the real server: a bumper served as
// a laser, and analog sensors served as a sonar and again as a ranger.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Decoded;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

TEST(RangeDevices, TheBumperLasersRequests) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  // The port is picked at run time and handed over on the command line, so the test does not
  // depend on a fixed port being free.
  ASSERT_TRUE(s.Start(ShippedConfig("bumper2laser.cfg"), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);

  WireMessage reply;
  // Request returning true means only that an answer came; whether it was granted is read from the
  // type in the reply's header.
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_GET_CONFIG, nullptr, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    // The braces end the decoded body's life before the next request fills the same reply again.
    Decoded<dravex_laser_config_t> c(reply);
    ASSERT_TRUE(c.p);
    // The limits are -pi/2 and pi/2, and the resolution is pi/360, half a degree. These are
    // rounded decimals, hence the tolerances; 8 has an exact float value and is compared directly.
    EXPECT_NEAR(c.p->min_angle, -1.5708, 1e-4);
    EXPECT_NEAR(c.p->max_angle, 1.5708, 1e-4);
    EXPECT_NEAR(c.p->resolution, 0.0087266, 1e-6);
    EXPECT_EQ(c.p->max_range, 8.0f);
    EXPECT_NEAR(c.p->range_res, 0.001, 1e-7);
    EXPECT_EQ(c.p->intensity, 0);
    EXPECT_EQ(c.p->scanning_frequency, 0);
  }
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_GET_GEOM, nullptr, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    Decoded<dravex_laser_geom_t> g(reply);
    ASSERT_TRUE(g.p);
    EXPECT_EQ(g.p->size.width, 0.15);
    EXPECT_EQ(g.p->size.length, 0.15);
    EXPECT_EQ(g.p->size.height, 0);
  }
  // The geometry request itself was acknowledged just above, yet the query whether it is supported
  // is expected to be refused. A driver answers the two separately, so one says nothing about the
  // other.
  dravex_support_req_t q{DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM};
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 0, DRAVEX_CAPABILITIES_REQ, &q, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  // A refused change must leave the driver working, so the configuration is asked for once more
  // afterwards.
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_SET_CONFIG, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  // Still serving.
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_GET_CONFIG, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(s.Running());
}

TEST(RangeDevices, AnalogSensorsAsASonarAndARanger) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(ShippedConfig("aiotosonar.cfg"), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_SONAR_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  // Data arrives without being asked for once the subscription stands; the type and subtype pick
  // the ranges out of whatever else comes, for up to five seconds.
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_SONAR_DATA_RANGES, 5.0));
  {
    Decoded<dravex_sonar_data_t> d(m);
    ASSERT_TRUE(d.p);
    // The count is asserted first because the next lines index both elements.
    ASSERT_EQ(d.p->ranges_count, 2u);
    EXPECT_FLOAT_EQ(d.p->ranges[0], 2.5918f);
    EXPECT_EQ(d.p->ranges[1], 0.0f);
  }
  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_SONAR_CODE, 0, DRAVEX_SONAR_REQ_GET_GEOM, nullptr, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    Decoded<dravex_sonar_geom_t> g(reply);
    ASSERT_TRUE(g.p);
    EXPECT_EQ(g.p->poses_count, 2u);
  }

  // The ranger gets a connection of its own, so its records are not mixed with the sonar data that
  // the first peer is subscribed to.
  WirePeer ranger_peer(WirePeer::TCP, port);
  ASSERT_TRUE(ranger_peer.Open());
  ASSERT_EQ(ranger_peer.Subscribe(DRAVEX_RANGER_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(ranger_peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, 5.0));
  {
    Decoded<dravex_ranger_data_range_t> d(m);
    ASSERT_TRUE(d.p);
    ASSERT_EQ(d.p->ranges_count, 2u);
    // The ranger's value is narrowed to float so that it can be held against the same constant as
    // the sonar's: both devices must report the same reading.
    EXPECT_FLOAT_EQ((float)d.p->ranges[0], 2.5918f);
    EXPECT_EQ(d.p->ranges[1], 0.0);
  }
  ASSERT_TRUE(
      ranger_peer.Request(DRAVEX_RANGER_CODE, 1, DRAVEX_RANGER_REQ_GET_GEOM, nullptr, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    Decoded<dravex_ranger_geom_t> g(reply);
    ASSERT_TRUE(g.p);
    // Two poses match the two ranges, one for each sensor element.
    EXPECT_EQ(g.p->element_poses_count, 2u);
    EXPECT_NEAR(g.p->size.width, 0.1, 1e-9);
    EXPECT_NEAR(g.p->size.length, 0.2, 1e-9);
    EXPECT_EQ(g.p->size.height, 0);
  }
}

}  // namespace
