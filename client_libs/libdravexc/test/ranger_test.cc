// The ranger proxy: its requests against the fake server, and what its data
// handler makes of each kind of ranger message.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_ranger.h"
#include "dravex_test/fake_server.h"

// Tests the ranger proxy from two sides: through requests and a pull batch served by a FakeServer,
// and by handing records straight to dravexc_ranger_putmsg on a client that never connects. The
// proxy keeps the geometry and configuration it was last given and uses them to turn each later
// range record into bearings and points, so the tests set those first and send ranges after.
// Client and Proxy release their objects in their destructors, and a Proxy is declared after its
// Client so that it goes first.
extern "C" int dravexc_ranger_c_header_check(void);

namespace {

using dravex_test::Ack;
using dravex_test::FakeServer;
using dravex_test::Nack;
using dravex_test::WireMsg;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

const double kPi = M_PI;

// A connection object, disconnected and destroyed at the end.
struct Client {
  explicit Client(int port) : c(dravexc_client_create(nullptr, "127.0.0.1", port)) {}
  ~Client() {
    // A client that never connected, as in the RangerPutmsg tests, has a negative sock and is only
    // destroyed.
    if (c->sock >= 0) dravexc_client_disconnect(c);
    dravexc_client_destroy(c);
  }
  dravexc_client_t* c;
};

// A proxy that goes with the test.
struct Proxy {
  Proxy(dravexc_client_t* c, uint32_t index) : p(dravexc_ranger_create(c, index)) {}
  ~Proxy() { dravexc_ranger_destroy(p); }
  dravexc_ranger_t* operator->() { return p; }
  dravexc_ranger_t* p;
};

dravex_pose3d_t Pose(double x, double y, double z, double roll, double pitch, double yaw) {
  return dravex_pose3d_t{x, y, z, roll, pitch, yaw};
}

// A geometry record over the caller's arrays.
dravex_ranger_geom_t Geom(dravex_pose3d_t pose, std::vector<dravex_pose3d_t>& poses,
                          std::vector<dravex_size3d_t>& sizes) {
  dravex_ranger_geom_t g{};
  g.pose = pose;
  g.size = dravex_size3d_t{0.1, 0.2, 0.3};
  g.element_poses_count = (uint32_t)poses.size();
  // The record borrows the arrays: both vectors must outlive it and must not be resized while it
  // is in use.
  g.element_poses = poses.data();
  g.element_sizes_count = (uint32_t)sizes.size();
  g.element_sizes = sizes.data();
  return g;
}

// The maximum angle mirrors the minimum, so Config(-1, 0.5) spans -1 to 1. Config(0.5, 0.25) puts
// the maximum below the minimum, which does not disturb the bearings expected from it: they start
// at min_angle and step by angular_res.
dravex_ranger_config_t Config(double min_angle, double angular_res) {
  dravex_ranger_config_t c{};
  c.min_angle = min_angle;
  c.max_angle = -min_angle;
  c.angular_res = angular_res;
  c.min_range = 0.1;
  c.max_range = 8;
  c.range_res = 0.01;
  c.frequency = 10;
  return c;
}

// Calls the handler directly, with no server or decoding involved. The size is that of the record
// in memory, as in a header after decoding.
void Put(dravexc_ranger_t* p, uint8_t subtype, void* body, uint32_t size) {
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_RANGER_CODE;
  h.type = DRAVEX_MSGTYPE_DATA;
  h.subtype = subtype;
  h.size = size;
  dravexc_ranger_putmsg(p, &h, body);
}

// The record points into the parameter, which is gone on return, so later checks read only what
// the proxy holds itself. An empty list still makes a record of full size with a count of 0, which
// is different from a message without a body.
void PutRanges(dravexc_ranger_t* p, std::vector<double> ranges) {
  dravex_ranger_data_range_t r{(uint32_t)ranges.size(), ranges.data()};
  Put(p, DRAVEX_RANGER_DATA_RANGE, &r, sizeof r);
}

// The C function returns 1 if info is not the first member of the proxy, and otherwise 1 - 1 = 0.
// Compiling it is the other half of the test.
TEST(RangerProxy, HeaderIsValidC) { EXPECT_EQ(dravexc_ranger_c_header_check(), 0); }

// Geometry and configuration fetched from the server, then a pull batch of
// three ranges: one bearing and one point per range.
TEST(RangerProxy, BearingsAndPointsOfAScanFromTheServer) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_RANGER_CODE, 0, "lasertoranger"}});
  std::vector<dravex_pose3d_t> poses{Pose(0, 0, 0, 0, 0, kPi / 2)};
  std::vector<dravex_size3d_t> sizes{{0.1, 0.2, 0.3}};
  dravex_ranger_geom_t geom = Geom(Pose(0, 0, 0, 0, 0, kPi / 2), poses, sizes);
  dravex_ranger_config_t cfg = Config(-kPi / 2, kPi / 2);
  fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_GET_CONFIG,
            [&](const Received& r) { return Answer{{Ack(r.msg, &cfg)}}; });
  std::vector<double> ranges{1, 1, 1};
  dravex_ranger_data_range_t data{3, ranges.data()};
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
            [&](const Received& r) {
              // The order matters: the Sync ends the batch, so the data has to come before it to
              // be handled within the same dravexc_client_read.
              return Answer{{Ack(r.msg),
                             dravex_test::Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                                              DRAVEX_RANGER_DATA_RANGE, &data),
                             dravex_test::Sync()}};
            });

  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.c), 0);
  Proxy p(c.c, 0);
  ASSERT_EQ(dravexc_ranger_subscribe(p.p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  // Geometry and configuration have to be in the proxy before the ranges are read, because
  // bearings and points are computed when the range record arrives.
  ASSERT_EQ(dravexc_ranger_get_geom(p.p), 0) << dravexc_error_str();
  double min_angle = 0, angular_res = 0, frequency = 0;
  // A null pointer leaves out that output only; the proxy still stores the whole configuration, as
  // the min_range check below shows.
  ASSERT_EQ(dravexc_ranger_get_config(p.p, &min_angle, nullptr, &angular_res, nullptr,
                                      nullptr, nullptr, &frequency),
            0);
  EXPECT_EQ(min_angle, -kPi / 2);
  EXPECT_EQ(angular_res, kPi / 2);
  EXPECT_EQ(frequency, 10);
  EXPECT_EQ(p->min_range, 0.1);
  ASSERT_EQ(p->element_count, 1u);
  EXPECT_EQ(p->element_sizes[0].height, 0.3);

  ASSERT_NE(dravexc_client_read(c.c), nullptr) << dravexc_error_str();
  ASSERT_EQ(p->ranges_count, 3u);
  ASSERT_EQ(p->bearings_count, 3u);
  ASSERT_EQ(p->points_count, 3u);
  // Device yaw + min_angle + i * angular_res: pi/2 - pi/2 + i * pi/2 gives 0, pi/2 and pi.
  const double bearings[] = {0, kPi / 2, kPi};
  // Here the angle is min_angle + i * angular_res alone: -pi/2, 0 and pi/2 at range 1 give these
  // three points.
  const dravex_point_3d_t points[] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p->bearings[i], bearings[i], 1e-9);
    // The device's yaw turns the bearings, not the points.
    EXPECT_NEAR(p->points[i].x, points[i].x, 1e-9);
    EXPECT_NEAR(p->points[i].y, points[i].y, 1e-9);
    EXPECT_NEAR(p->points[i].z, points[i].z, 1e-9);
  }
}

// Requests carry their bodies; a refusal leaves the record as it was; an
// acknowledgement of a set configuration without body keeps what was sent.
TEST(RangerProxy, RequestsAndTheirAnswers) {
  // Index 2 rather than 0, so that the address check on the recorded request proves that the
  // proxy's index was used.
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_RANGER_CODE, 2, "lasertoranger"}});
  dravex_ranger_config_t answered = Config(-1, 0.5);
  // The handler captures this by reference, so changing it further down switches the answer
  // without registering a new handler.
  bool with_body = true;
  fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_SET_CONFIG,
            [&](const Received& r) {
              return Answer{{with_body ? Ack(r.msg, &answered) : Ack(r.msg)}};
            });
  for (uint8_t subtype : {DRAVEX_RANGER_REQ_POWER, DRAVEX_RANGER_REQ_INTNS})
    fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, subtype,
              [&](const Received& r) { return Answer{{Ack(r.msg)}}; });
  fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Nack(r.msg)}}; });
  fs.Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_GET_CONFIG,
            [&](const Received& r) { return Answer{{Nack(r.msg)}}; });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.c), 0);
  Proxy p(c.c, 2);

  EXPECT_EQ(dravexc_ranger_power_config(p.p, 1), 0);
  // 7 rather than 1 shows that the state is passed on as given and not reduced to a flag.
  EXPECT_EQ(dravexc_ranger_intns_config(p.p, 7), 0);
  // Both calls have returned on their acknowledgements, so the requests have already reached the
  // server and no wait is needed.
  auto power = fs.Requests(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_POWER);
  auto intns = fs.Requests(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_INTNS);
  ASSERT_EQ(power.size(), 1u);
  ASSERT_EQ(intns.size(), 1u);
  dravex_ranger_power_req_t pr{};
  ASSERT_TRUE(power[0].msg.Decode(&pr));
  EXPECT_EQ(pr.state, 1);
  dravex_ranger_intns_req_t ir{};
  ASSERT_TRUE(intns[0].msg.Decode(&ir));
  EXPECT_EQ(ir.state, 7);
  EXPECT_EQ(intns[0].msg.hdr.addr.index, 2);

  // The values sent differ from those answered, so the checks can tell which of the two the proxy
  // kept.
  ASSERT_EQ(dravexc_ranger_set_config(p.p, -2, 2, 0.25, 0.2, 4, 0.05, 5), 0);
  EXPECT_EQ(p->min_angle, -1);  // the device's answer
  EXPECT_EQ(p->angular_res, 0.5);
  with_body = false;
  ASSERT_EQ(dravexc_ranger_set_config(p.p, -2, 2, 0.25, 0.2, 4, 0.05, 5), 0);
  EXPECT_EQ(p->min_angle, -2);  // what was sent
  EXPECT_EQ(p->min_range, 0.2);
  EXPECT_EQ(p->frequency, 5);

  // No geometry was fetched, so this mark is set by hand; a refused request that touched the pose
  // would overwrite it.
  p->device_pose.x = 3;
  // Must still be 42 afterwards: outputs are written only when the request succeeds.
  double out = 42;
  EXPECT_EQ(dravexc_ranger_get_geom(p.p), -1);
  EXPECT_EQ(dravexc_ranger_get_config(p.p, &out, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
            -1);
  EXPECT_STREQ(dravexc_error_str(), "got NACK from request");
  EXPECT_EQ(p->device_pose.x, 3);
  EXPECT_EQ(p->min_angle, -2);
  EXPECT_EQ(out, 42);
}

// A proxy fed directly, without a server.
class RangerPutmsg : public testing::Test {
 protected:
  // The port is a placeholder, as nothing here connects.
  RangerPutmsg() : c(1), p(c.c, 0) {}
  // Has to stay above p: members are built in this order, and p is created from c.c.
  Client c;
  Proxy p;
};

TEST_F(RangerPutmsg, NothingIsComputedWithoutEnoughGeometry) {
  // No geometry yet: the arrays are sized, and zero.
  PutRanges(p.p, {1, 2});
  ASSERT_EQ(p->ranges_count, 2u);
  ASSERT_EQ(p->bearings_count, 2u);
  ASSERT_EQ(p->points_count, 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(p->bearings[i], 0);
    EXPECT_EQ(p->points[i].x, 0);
  }
  // Three elements and two ranges: still nothing, and zeros where a scan
  // had values before.
  std::vector<dravex_pose3d_t> one{Pose(0, 0, 0, 0, 0, 1)};
  // No sizes are given, yet the bearing below is computed: poses alone are enough.
  std::vector<dravex_size3d_t> none;
  dravex_ranger_geom_t g1 = Geom(Pose(0, 0, 0, 0, 0, 0), one, none);
  dravexc_ranger_copy_geom(p.p, &g1);
  dravex_ranger_config_t cfg = Config(0, 0.5);
  dravexc_ranger_copy_config(p.p, &cfg);
  PutRanges(p.p, {1, 2});
  // 0 + 1 * 0.5 with a device yaw of 0. The yaw of 1 belongs to the single element and does not
  // enter.
  EXPECT_NEAR(p->bearings[1], 0.5, 1e-12);
  // With several elements each range belongs to one of them, so two ranges for three elements are
  // too few. More ranges than elements are accepted, as the next test shows.
  std::vector<dravex_pose3d_t> three(3, Pose(0, 0, 0, 0, 0, 1));
  dravex_ranger_geom_t g3 = Geom(Pose(0, 0, 0, 0, 0, 0), three, none);
  dravexc_ranger_copy_geom(p.p, &g3);
  PutRanges(p.p, {1, 2});
  ASSERT_EQ(p->bearings_count, 2u);
  for (int i = 0; i < 2; i++) {
    // The 0.5 of the earlier scan must not linger here.
    EXPECT_EQ(p->bearings[i], 0);
    EXPECT_EQ(p->points[i].y, 0);
  }
  // A range record of no ranges releases both arrays.
  PutRanges(p.p, {});
  EXPECT_EQ(p->ranges_count, 0u);
  EXPECT_EQ(p->bearings_count, 0u);
  EXPECT_EQ(p->bearings, nullptr);
  EXPECT_EQ(p->points_count, 0u);
  EXPECT_EQ(p->points, nullptr);
}

TEST_F(RangerPutmsg, ElementsGiveOneBearingAndPointEach) {
  std::vector<dravex_pose3d_t> poses{Pose(0.1, 0.2, 0.3, 0, kPi / 6, kPi / 2),
                                     Pose(-0.1, 0, 0, 0, 0, kPi)};
  // One size for two elements: the second reads as zero.
  std::vector<dravex_size3d_t> sizes{{1, 2, 3}};
  dravex_ranger_geom_t g = Geom(Pose(5, 5, 0, 0, 0, 1), poses, sizes);
  Put(p.p, DRAVEX_RANGER_DATA_GEOM, &g, sizeof g);
  // The number of poses sets the element count, although only one size was sent.
  ASSERT_EQ(p->element_count, 2u);
  EXPECT_EQ(p->element_sizes[0].height, 3);
  EXPECT_EQ(p->element_sizes[1].width, 0);
  EXPECT_EQ(p->element_sizes[1].height, 0);

  PutRanges(p.p, {2, 1, 7});
  ASSERT_EQ(p->points_count, 3u);
  // With several elements the bearing is the element's own yaw: pi/2, not pi/2 + 1 with the
  // device's yaw. No configuration is needed for this.
  EXPECT_NEAR(p->bearings[0], kPi / 2, 1e-12);
  EXPECT_NEAR(p->bearings[1], kPi, 1e-12);
  EXPECT_EQ(p->bearings[2], 0);  // beyond the elements
  // The pitch of 30 degrees splits the range of 2 into 1.732 along the ground and 1 upwards.
  // Turned by the yaw of 90 degrees and moved by the element's position, the point is (0.1, 1.932,
  // 1.3); the device's position of (5, 5) is not added.
  double b = 2 * std::cos(kPi / 6);
  EXPECT_NEAR(p->points[0].x, b * std::cos(kPi / 2) + 0.1, 1e-12);
  EXPECT_NEAR(p->points[0].y, b * std::sin(kPi / 2) + 0.2, 1e-12);
  EXPECT_NEAR(p->points[0].z, 2 * std::sin(kPi / 6) + 0.3, 1e-12);
  // Range 1 at yaw pi gives -1, and the element's offset of -0.1 makes it -1.1.
  EXPECT_NEAR(p->points[1].x, -1.1, 1e-12);
  EXPECT_NEAR(p->points[1].y, 0, 1e-12);
  EXPECT_EQ(p->points[2].x, 0);
}

TEST_F(RangerPutmsg, RecordsWithGeometry) {
  std::vector<dravex_pose3d_t> poses{Pose(0, 0, 0, 0, 0, 0)};
  std::vector<dravex_size3d_t> sizes{{1, 1, 1}};
  std::vector<double> ranges{3, 4};
  dravex_ranger_data_range_pose_t rp{};
  rp.data = {2, ranges.data()};
  // The proxy has no geometry or configuration yet, so the bearings below come out right only if
  // both parts of this message are stored before its ranges are worked through.
  rp.have_geom = 1;
  rp.geom = Geom(Pose(0, 0, 0, 0, 0, 0.25), poses, sizes);
  rp.have_config = 1;
  rp.config = Config(0.5, 0.25);
  Put(p.p, DRAVEX_RANGER_DATA_RANGEPOSE, &rp, sizeof rp);
  ASSERT_EQ(p->bearings_count, 2u);
  EXPECT_NEAR(p->bearings[0], 0.75, 1e-12);
  // 0.25 device yaw + 0.5 + 1 * 0.25. The point below leaves the yaw out and uses 0.75.
  EXPECT_NEAR(p->bearings[1], 1.0, 1e-12);
  EXPECT_NEAR(p->points[1].x, 4 * std::cos(0.75), 1e-12);

  // Intensities with a new geometry: the geometry is taken, the bearings
  // and points stay.
  std::vector<double> intensities{9, 8};
  dravex_ranger_data_intns_pose_t ip{};
  ip.data = {2, intensities.data()};
  ip.have_geom = 1;
  ip.geom = Geom(Pose(1, 0, 0, 0, 0, 2), poses, sizes);
  // The flag is off, so the zeroed configuration in the record is ignored and min_angle stays 0.5.
  ip.have_config = 0;
  Put(p.p, DRAVEX_RANGER_DATA_INTNSPOSE, &ip, sizeof ip);
  ASSERT_EQ(p->intensities_count, 2u);
  EXPECT_EQ(p->intensities[1], 8);
  EXPECT_EQ(p->device_pose.yaw, 2);
  EXPECT_EQ(p->min_angle, 0.5);
  // Recomputed with the new yaw of 2, this would be 2.5.
  EXPECT_NEAR(p->bearings[0], 0.75, 1e-12);

  // A shorter record replaces the two stored intensities instead of overwriting only the first.
  dravex_ranger_data_intns_t in{1, intensities.data()};
  Put(p.p, DRAVEX_RANGER_DATA_INTNS, &in, sizeof in);
  EXPECT_EQ(p->intensities_count, 1u);
  EXPECT_EQ(p->intensities[0], 9);
}

TEST_F(RangerPutmsg, EmptyAndUnknownMessagesAreReported) {
  // Gives the proxy a known state, so that a rejected message that was stored after all would
  // change the count checked at the end of each case.
  PutRanges(p.p, {1, 2});
  // The cases are a message without body, one shorter than its record, and a subtype the handler
  // does not know.
  struct Case {
    uint8_t type, subtype;
    uint32_t size;
    const char* text;
  } cases[] = {
      {DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, 0,
       "dravexc error   : (putmsg) Ranger message size <= 0 in message data/1\n"},
      {DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_GEOM, 4,
       "dravexc error   : (putmsg) Ranger message too short in message data/5\n"},
      {DRAVEX_MSGTYPE_DATA, 9, 8,
       "dravexc warning   : warning : Skipping ranger message with unknown "
       "type/subtype: data/9\n\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    dravex_msghdr_t h{};
    h.addr.interf = DRAVEX_RANGER_CODE;
    h.type = k.type;
    h.subtype = k.subtype;
    h.size = k.size;
    double junk[64] = {0};
    testing::internal::CaptureStderr();
    // A size of 0 goes with a null body, so the handler has to check the size before it reads the
    // record.
    dravexc_ranger_putmsg(p.p, &h, k.size ? junk : nullptr);
    // The whole output is compared, so an additional line on stderr fails the case too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.text);
    EXPECT_EQ(p->ranges_count, 2u);  // nothing stored
  }
}

}  // namespace
