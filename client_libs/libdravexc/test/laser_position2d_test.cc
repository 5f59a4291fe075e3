// The laser and position2d proxies: what their handlers keep of each data
// message, and their requests and commands against the fake server.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "dravex/dravexc_laser.h"
#include "dravex/dravexc_position2d.h"
#include "proxy_test_util.h"

// Checks which values the laser and position2d proxies store and which they send. Data messages go
// straight to a proxy's handler through PutData, so the scan test needs no server. Requests and
// commands go over TCP to a FakeServer, where the handler for a request must be registered before
// the call that it answers. The tests then read the proxy's fields for the client's side, and
// decode the messages that the server recorded for the other side.
extern "C" int dravexc_viewer_proxies_c_header_check(void);

namespace {

using dravex_test::Ack;
using dravex_test::FakeServer;
using dravex_test::Nack;
using dravexc_test::Client;
using dravexc_test::Commands;
using dravexc_test::PutData;
using dravexc_test::PutMsg;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;
using Laser = dravexc_test::Owned<dravexc_laser_t, dravexc_laser_destroy>;
using Position2d = dravexc_test::Owned<dravexc_position2d_t, dravexc_position2d_destroy>;

TEST(ViewerProxies, HeadersAreValidC) {
  EXPECT_EQ(dravexc_viewer_proxies_c_header_check(), 0);
}

// The record borrows the storage of both vectors, so they must outlive it and keep their size
// while it is in use. The angles fit five beams: -1, -0.5, 0, 0.5 and 1. With fewer ranges
// max_angle no longer matches, and ranges_count alone decides how many beams the proxy keeps.
dravex_laser_data_t Scan(std::vector<float>& ranges, std::vector<uint8_t>& intensity) {
  dravex_laser_data_t d{};
  d.min_angle = -1.0f;
  d.max_angle = 1.0f;
  d.resolution = 0.5f;
  d.max_range = 6.0f;
  d.ranges_count = (uint32_t)ranges.size();
  d.ranges = ranges.data();
  d.intensity_count = (uint32_t)intensity.size();
  d.intensity = intensity.data();
  return d;
}

// Beam i at scan start + i x resolution, its point on that bearing; a scan
// with a pose is kept the same way; beams without an intensity read 0.
TEST(LaserProxy, ScansGiveBearingsPointsAndIntensities) {
  // The client is never connected; the handler runs in this process on the record it is given.
  Client c(1);
  Laser p(dravexc_laser_create, c.get(), 0);
  std::vector<float> ranges{1, 2, 3, 4, 5};
  std::vector<uint8_t> intensity{7, 8, 9};
  dravex_laser_data_t scan = Scan(ranges, intensity);
  PutData(&p->info, DRAVEX_LASER_DATA_SCAN, &scan);
  ASSERT_EQ(p->scan_count, 5);
  EXPECT_EQ(p->scan_start, -1.0);
  EXPECT_EQ(p->scan_res, 0.5);
  EXPECT_EQ(p->max_range, 6.0);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    // Beam 3, for example, lies at -1 + 3 x 0.5 = 0.5, and its range of 4 gives the point (4 cos
    // 0.5, 4 sin 0.5).
    double b = -1.0 + i * 0.5;
    EXPECT_EQ(p->scan[i][0], ranges[i]);
    EXPECT_NEAR(p->scan[i][1], b, 1e-12);
    EXPECT_NEAR(p->point[i].x, ranges[i] * cos(b), 1e-12);
    EXPECT_NEAR(p->point[i].y, ranges[i] * sin(b), 1e-12);
    // Three intensities for five beams: beams 0 to 2 read 7, 8 and 9, beams 3 and 4 read 0.
    EXPECT_EQ(p->intensity[i], i < 3 ? intensity[i] : 0);
  }

  std::vector<float> two{2, 2};
  std::vector<uint8_t> none;
  dravex_laser_data_scanpose_t sp{};
  sp.scan = Scan(two, none);
  // Scan has set -1. A start of 0 puts beam 0 on the x axis, at x = 2, and beam 1 at 0 + 1 x 0.5 =
  // 0.5.
  sp.scan.min_angle = 0;
  sp.pose = {4, 5, 6};
  PutData(&p->info, DRAVEX_LASER_DATA_SCANPOSE, &sp);
  ASSERT_EQ(p->scan_count, 2);
  EXPECT_EQ(p->scan[1][1], 0.5);
  EXPECT_NEAR(p->point[0].x, 2, 1e-12);
  // The first scan left 8 here, so a scan without intensities must also clear the old values.
  EXPECT_EQ(p->intensity[1], 0);

  // An empty scan releases the arrays.
  dravex_laser_data_t empty = Scan(two, none);
  empty.ranges_count = 0;
  empty.ranges = nullptr;
  PutData(&p->info, DRAVEX_LASER_DATA_SCAN, &empty);
  EXPECT_EQ(p->scan_count, 0);
  EXPECT_EQ(p->scan, nullptr);
  EXPECT_EQ(p->point, nullptr);
}

// The laser configuration request: sent with the last scan's maximum range;
// the record takes the device's answer, or what was sent when the answer
// has no body, and stays as it was after a refusal.
TEST(LaserProxy, SetConfigAndGeometry) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_LASER_CODE, 0, "dummy"}});
  // The handler reads mode by reference, so one registration serves all three answers. It changes
  // only between requests, when set_config has returned and nothing waits for an answer.
  enum { kWithBody, kWithoutBody, kRefused } mode = kWithBody;
  dravex_laser_config_t answered{};
  // These values differ from those of the request below, -0.5 against -1.5 and 0.25 against 0.125,
  // so the record shows which side it was filled from.
  answered.min_angle = -0.5f;
  answered.resolution = 0.25f;
  answered.range_res = 0.01f;
  answered.intensity = 1;
  answered.scanning_frequency = 20;
  fs.Handle(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_CONFIG,
            [&](const Received& r) {
              if (mode == kRefused) return Answer{{Nack(r.msg)}};
              return Answer{{mode == kWithBody ? Ack(r.msg, &answered) : Ack(r.msg)}};
            });
  dravex_laser_geom_t geom{{0.1, 0.2, 0.3, 0, 0, 0.4}, {0.15, 0.25, 0.35}};
  fs.Handle(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  Laser p(dravexc_laser_create, c.get(), 0);
  std::vector<float> ranges{1};
  std::vector<uint8_t> none;
  dravex_laser_data_t scan = Scan(ranges, none);
  // A scan has to come first: set_config takes no maximum range, and the 6.0 of this scan is what
  // the request must carry.
  PutData(&p->info, DRAVEX_LASER_DATA_SCAN, &scan);

  ASSERT_EQ(dravexc_laser_set_config(p.p, -1.5, 1.5, 0.125, 0.001, 0, 10), 0);
  EXPECT_EQ(p->scan_start, -0.5);
  EXPECT_EQ(p->scan_res, 0.25);
  EXPECT_EQ(p->intensity_on, 1);
  EXPECT_EQ(p->scanning_frequency, 20);
  auto reqs = fs.Requests(DRAVEX_LASER_CODE, DRAVEX_LASER_REQ_SET_CONFIG);
  ASSERT_EQ(reqs.size(), 1u);
  dravex_laser_config_t sent{};
  ASSERT_TRUE(reqs[0].msg.Decode(&sent));
  EXPECT_EQ(sent.min_angle, -1.5f);
  EXPECT_EQ(sent.max_angle, 1.5f);
  EXPECT_EQ(sent.resolution, 0.125f);
  EXPECT_EQ(sent.max_range, 6.0f);
  // The double 0.001 is narrowed to a float for the message, so it has to be compared with 0.001f.
  EXPECT_EQ(sent.range_res, 0.001f);
  EXPECT_EQ(sent.scanning_frequency, 10.0f);

  mode = kWithoutBody;
  ASSERT_EQ(dravexc_laser_set_config(p.p, -1.5, 1.5, 0.125, 0.001, 0, 10), 0);
  EXPECT_EQ(p->scan_start, -1.5);
  EXPECT_EQ(p->scan_res, 0.125);
  // 0.001 has no exact float form, so this comparison allows for rounding; -1.5 and 0.125 are
  // exact and need no tolerance.
  EXPECT_FLOAT_EQ(p->range_res, 0.001);
  EXPECT_EQ(p->intensity_on, 0);
  EXPECT_EQ(p->scanning_frequency, 10);

  mode = kRefused;
  // The arguments 0 and 1 differ from the -1.5 and 10 in the record, so a write in spite of the
  // refusal would show.
  EXPECT_NE(dravexc_laser_set_config(p.p, 0, 1, 1, 1, 1, 1), 0);
  EXPECT_EQ(p->scan_start, -1.5);
  EXPECT_EQ(p->scanning_frequency, 10);

  // The pose's x, y and yaw; the size's first two extents.
  ASSERT_EQ(dravexc_laser_get_geom(p.p), 0) << dravexc_error_str();
  EXPECT_EQ(p->pose[0], 0.1);
  EXPECT_EQ(p->pose[1], 0.2);
  // Yaw is the sixth value of the pose, so 0.4 lands in the third place and the z of 0.3 is passed
  // over.
  EXPECT_EQ(p->pose[2], 0.4);
  EXPECT_EQ(p->size[0], 0.15);
  EXPECT_EQ(p->size[1], 0.25);
}

// Odometry from state data, the footprint from geometry data and from the
// geometry request.
TEST(Position2dProxy, StateAndGeometry) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_POSITION2D_CODE, 0, "dummy"}});
  dravex_position2d_geom_t geom{{0.5, -0.5, 0, 0, 0, 0.25}, {0.6, 0.4, 0.3}};
  fs.Handle(DRAVEX_POSITION2D_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  Position2d p(dravexc_position2d_create, c.get(), 0);

  dravex_position2d_data_t d{{1, 2, 3}, {4, 5, 6}, 1};
  PutData(&p->info, DRAVEX_POSITION2D_DATA_STATE, &d);
  EXPECT_EQ(p->pos_x, 1);
  EXPECT_EQ(p->pos_y, 2);
  EXPECT_EQ(p->pos_a, 3);
  EXPECT_EQ(p->vel_x, 4);
  EXPECT_EQ(p->vel_y, 5);
  EXPECT_EQ(p->vel_a, 6);
  EXPECT_EQ(p->stall, 1);

  dravex_position2d_geom_t g{{1, 2, 3, 4, 5, 6}, {7, 8, 9}};
  PutData(&p->info, DRAVEX_POSITION2D_DATA_GEOM, &g);
  EXPECT_EQ(p->geom_pose[0], 1);
  EXPECT_EQ(p->geom_pose[1], 2);
  // The 6 is the yaw; z, roll and pitch, here 3, 4 and 5, are not kept.
  EXPECT_EQ(p->geom_pose[2], 6);
  EXPECT_EQ(p->geom_size[0], 7);
  EXPECT_EQ(p->geom_size[1], 8);

  // The device's geometry differs from g in each value read below, so these can only come from the
  // answer.
  ASSERT_EQ(dravexc_position2d_get_geom(p.p), 0) << dravexc_error_str();
  EXPECT_EQ(p->geom_pose[0], 0.5);
  EXPECT_EQ(p->geom_pose[1], -0.5);
  EXPECT_EQ(p->geom_pose[2], 0.25);
  EXPECT_EQ(p->geom_size[0], 0.6);
  EXPECT_EQ(p->geom_size[1], 0.4);

  // A refused request, and an acknowledgement without the geometry, change
  // nothing.
  for (bool refuse : {true, false}) {
    // Registering the same request again replaces the handler above, which would still answer with
    // a geometry.
    fs.Handle(DRAVEX_POSITION2D_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
              [&](const Received& r) { return Answer{{refuse ? Nack(r.msg) : Ack(r.msg)}}; });
    // Both answers give -1. An acknowledgement without a body is a failure here, whereas the
    // laser's set_config accepts one and keeps what it sent.
    EXPECT_EQ(dravexc_position2d_get_geom(p.p), -1);
    EXPECT_EQ(p->geom_size[0], 0.6);
  }
}

// The commands and the motor power request as the server sees them.
TEST(Position2dProxy, CommandsAndMotorPower) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_POSITION2D_CODE, 1, "dummy"}});
  fs.Handle(DRAVEX_POSITION2D_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER,
            [&](const Received& r) { return Answer{{Ack(r.msg)}}; });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  Position2d p(dravexc_position2d_create, c.get(), 1);

  // No answer comes back for a command, so a return of 0 does not tell that it arrived. The
  // request after the three does: TCP keeps their order, and enable waits for its acknowledgement.
  EXPECT_EQ(dravexc_position2d_set_cmd_vel(p.p, 0.5, 0, 0.2, 1), 0);
  EXPECT_EQ(dravexc_position2d_set_cmd_pose(p.p, 1, 2, 3, 1), 0);
  EXPECT_EQ(dravexc_position2d_set_cmd_car(p.p, 1, 0.3), 0);
  ASSERT_EQ(dravexc_position2d_enable(p.p, 1), 0) << dravexc_error_str();
  // The request's answer came after the commands had arrived.
  auto cmds = Commands(fs, DRAVEX_POSITION2D_CODE);
  ASSERT_EQ(cmds.size(), 3u);

  EXPECT_EQ(cmds[0].hdr.subtype, DRAVEX_POSITION2D_CMD_VEL);
  // The index is the proxy's own, 1, and has to reach the header of the message.
  EXPECT_EQ(cmds[0].hdr.addr.index, 1);
  dravex_position2d_cmd_vel_t vel{};
  ASSERT_TRUE(cmds[0].Decode(&vel));
  EXPECT_EQ(vel.velocity.x, 0.5);
  EXPECT_EQ(vel.velocity.y, 0);
  EXPECT_EQ(vel.velocity.yaw, 0.2);
  EXPECT_EQ(vel.state, 1);

  EXPECT_EQ(cmds[1].hdr.subtype, DRAVEX_POSITION2D_CMD_POS);
  dravex_position2d_cmd_pos_t pos{};
  ASSERT_TRUE(cmds[1].Decode(&pos));
  EXPECT_EQ(pos.position.x, 1);
  EXPECT_EQ(pos.position.y, 2);
  EXPECT_EQ(pos.position.yaw, 3);
  // set_cmd_pose takes no velocity, and the message carries zeros in its place.
  EXPECT_EQ(pos.velocity.x, 0);
  EXPECT_EQ(pos.velocity.y, 0);
  EXPECT_EQ(pos.velocity.yaw, 0);
  EXPECT_EQ(pos.state, 1);

  EXPECT_EQ(cmds[2].hdr.subtype, DRAVEX_POSITION2D_CMD_CAR);
  dravex_position2d_cmd_car_t car{};
  ASSERT_TRUE(cmds[2].Decode(&car));
  EXPECT_EQ(car.velocity, 1);
  EXPECT_EQ(car.angle, 0.3);

  auto power = fs.Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_EQ(power.size(), 1u);
  dravex_position2d_power_config_t on{};
  ASSERT_TRUE(power[0].msg.Decode(&on));
  EXPECT_EQ(on.state, 1);
  // The server keeps the earlier request as well, so this one is the second in the list. The
  // variable on still holds state 1 from the first, so a 0 can only come from decoding the new
  // message.
  ASSERT_EQ(dravexc_position2d_enable(p.p, 0), 0);
  power = fs.Requests(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_EQ(power.size(), 2u);
  ASSERT_TRUE(power[1].msg.Decode(&on));
  EXPECT_EQ(on.state, 0);
}

}  // namespace
