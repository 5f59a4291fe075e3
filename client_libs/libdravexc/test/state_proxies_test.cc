// The bumper, gripper, actarray and localize proxies against the fake
// server, and what every proxy of the viewer makes of a data message
// without body.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "dravex/dravexc_actarray.h"
#include "dravex/dravexc_bumper.h"
#include "dravex/dravexc_gripper.h"
#include "dravex/dravexc_laser.h"
#include "dravex/dravexc_localize.h"
#include "dravex/dravexc_map.h"
#include "dravex/dravexc_position2d.h"
#include "proxy_test_util.h"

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
using Bumper = dravexc_test::Owned<dravexc_bumper_t, dravexc_bumper_destroy>;
using Gripper = dravexc_test::Owned<dravexc_gripper_t, dravexc_gripper_destroy>;
using Actarray = dravexc_test::Owned<dravexc_actarray_t, dravexc_actarray_destroy>;
using Localize = dravexc_test::Owned<dravexc_localize_t, dravexc_localize_destroy>;

// A fake server with one device, and a client connected to it.
struct Rig {
  // The server is built before the client, which needs its port. A constructor cannot use the
  // fatal ASSERT macros, so the outcome is kept in connected and each test asserts it first.
  Rig(uint16_t interf, const char* driver)
      : fs(FakeServer::kTcp, {{interf, 0, driver}}), c(fs.port()) {
    connected = dravexc_client_connect(c.get()) == 0;
  }
  // Sets the answer to one request; a later call for the same request takes the place of the
  // earlier handler, which is how the tests switch to a refusal. Inside Rig this method hides the
  // alias Answer, hence the qualified type in the parameter.
  void Answer(uint16_t interf, uint8_t subtype, std::function<FakeServer::Answer(const Received&)> h) {
    fs.Handle(interf, DRAVEX_MSGTYPE_REQ, subtype, std::move(h));
  }
  // The order of these two members matters: the server is initialised first and destroyed last, so
  // the client never outlives it.
  FakeServer fs;
  Client c;
  bool connected = false;
};

TEST(BumperProxy, GeometryAndStatesAsSent) {
  Rig rig(DRAVEX_BUMPER_CODE, "bumpers");
  ASSERT_TRUE(rig.connected);
  std::vector<dravex_bumper_define_t> defs{{{0.1, 0.2, 0, 0, 0, 0.3}, 0.25f, 0},
                                           {{-0.1, 0.2, 0, 0, 0, 2.5}, 0.5f, 1.5f}};
  dravex_bumper_geom_t geom{(uint32_t)defs.size(), defs.data()};
  rig.Answer(DRAVEX_BUMPER_CODE, DRAVEX_BUMPER_REQ_GET_GEOM,
             [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  // The owner is declared after the rig, so the proxy is destroyed while its client still exists.
  Bumper p(dravexc_bumper_create, rig.c.get(), 0);
  ASSERT_EQ(dravexc_bumper_get_geom(p.p), 0) << dravexc_error_str();
  ASSERT_EQ(p->pose_count, 2);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    // The whole pose is compared bit for bit. Values such as 0.1 change when they pass through a
    // float, so a loss of precision would show.
    EXPECT_EQ(memcmp(&p->poses[i].pose, &defs[i].pose, sizeof defs[i].pose), 0);
    EXPECT_EQ(p->poses[i].length, defs[i].length);
    EXPECT_EQ(p->poses[i].radius, defs[i].radius);
  }
  std::vector<uint8_t> states{0, 1};
  dravex_bumper_data_t d{2, states.data()};
  // The states are handed to the proxy directly; only the geometry travels through the server in
  // this test.
  PutData(&p->info, DRAVEX_BUMPER_DATA_STATE, &d);
  ASSERT_EQ(p->bumper_count, 2);
  EXPECT_EQ(p->bumpers[0], 0);
  EXPECT_EQ(p->bumpers[1], 1);

  rig.Answer(DRAVEX_BUMPER_CODE, DRAVEX_BUMPER_REQ_GET_GEOM,
             [&](const Received& r) { return Answer{{Nack(r.msg)}}; });
  // The refused request returns -1 and leaves the two poses of the first answer in place.
  EXPECT_EQ(dravexc_bumper_get_geom(p.p), -1);
  EXPECT_EQ(p->pose_count, 2);
}

TEST(GripperProxy, CommandsWithoutBodyStateAndGeometry) {
  Rig rig(DRAVEX_GRIPPER_CODE, "gripper");
  ASSERT_TRUE(rig.connected);
  dravex_gripper_geom_t geom{{0.3, 0, 0.1, 0, 0, 0.2}, {0.1, 0.2, 0.05}};
  rig.Answer(DRAVEX_GRIPPER_CODE, DRAVEX_GRIPPER_REQ_GET_GEOM,
             [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  Gripper p(dravexc_gripper_create, rig.c.get(), 0);
  EXPECT_EQ(dravexc_gripper_open_cmd(p.p), 0);
  EXPECT_EQ(dravexc_gripper_close_cmd(p.p), 0);
  // Besides fetching the geometry, this request puts the two commands behind it: once it is
  // answered, the server has already received them, and they can be read without waiting.
  ASSERT_EQ(dravexc_gripper_get_geom(p.p), 0) << dravexc_error_str();
  EXPECT_EQ(p->geom_pose.x, 0.3);
  EXPECT_EQ(p->geom_pose.yaw, 0.2);
  EXPECT_EQ(p->geom_size.width, 0.1);
  EXPECT_EQ(p->geom_size.length, 0.2);
  auto cmds = Commands(rig.fs, DRAVEX_GRIPPER_CODE);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].hdr.subtype, DRAVEX_GRIPPER_CMD_OPEN);
  EXPECT_EQ(cmds[1].hdr.subtype, DRAVEX_GRIPPER_CMD_CLOSE);
  // Opening and closing are told apart by the subtype in the header alone; the body has no bytes.
  EXPECT_TRUE(cmds[0].body.empty());
  EXPECT_TRUE(cmds[1].body.empty());

  dravex_gripper_data_t d{5, 3, 1};
  PutData(&p->info, DRAVEX_GRIPPER_DATA_STATE, &d);
  EXPECT_EQ(p->state, 5);
  EXPECT_EQ(p->beams, 3u);
}

TEST(ActarrayProxy, StateGeometryAndPositionCommand) {
  Rig rig(DRAVEX_ACTARRAY_CODE, "arm");
  ASSERT_TRUE(rig.connected);
  std::vector<dravex_actarray_actuatorgeom_t> travel{{-1, 1}, {0, 2}, {-3, 3}};
  dravex_actarray_geom_t geom{(uint32_t)travel.size(), travel.data()};
  rig.Answer(DRAVEX_ACTARRAY_CODE, DRAVEX_ACTARRAY_REQ_GET_GEOM,
             [&](const Received& r) { return Answer{{Ack(r.msg, &geom)}}; });
  Actarray p(dravexc_actarray_create, rig.c.get(), 0);
  // Before the first geometry answer there is no array, not an empty one.
  EXPECT_EQ(p->actuator_geom, nullptr);
  ASSERT_EQ(dravexc_actarray_get_geom(p.p), 0) << dravexc_error_str();
  ASSERT_EQ(p->actuator_geom_count, 3u);
  // The two checks take a minimum and a maximum from different actuators, so swapped limits or a
  // shifted index would show.
  EXPECT_EQ(p->actuator_geom[2].min, -3);
  EXPECT_EQ(p->actuator_geom[1].max, 2);

  std::vector<dravex_actarray_actuator_t> acts{{0.5f, 1, 2, 3, 4}, {-0.5f, 0, 0, 0, 1}};
  dravex_actarray_data_t d{(uint32_t)acts.size(), acts.data(), 1};
  PutData(&p->info, DRAVEX_ACTARRAY_DATA_STATE, &d);
  ASSERT_EQ(p->actuator_count, 2u);
  EXPECT_EQ(p->actuators[0].position, 0.5f);
  EXPECT_EQ(p->actuators[1].position, -0.5f);
  // The current is the fourth of an actuator's five values, here 3, and each neighbour has a
  // different value.
  EXPECT_EQ(p->actuators[0].current, 3);

  EXPECT_EQ(dravexc_actarray_position_cmd(p.p, 1, 0.75f), 0);
  // A negative joint is refused by the client itself: the call returns -1 and nothing is sent, as
  // the count of one command below confirms.
  EXPECT_EQ(dravexc_actarray_position_cmd(p.p, -1, 0.75f), -1);
  // The command is behind us once a request has been answered.
  ASSERT_EQ(dravexc_actarray_get_geom(p.p), 0);
  auto cmds = Commands(rig.fs, DRAVEX_ACTARRAY_CODE);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].hdr.subtype, DRAVEX_ACTARRAY_CMD_POS);
  dravex_actarray_position_cmd_t cmd{};
  ASSERT_TRUE(cmds[0].Decode(&cmd));
  EXPECT_EQ(cmd.joint, 1u);
  EXPECT_EQ(cmd.position, 0.75f);
}

// Hypotheses arrive as data, particles as the answer to a request, and the pose goes the other
// way, from two plain arrays into a request.
TEST(LocalizeProxy, HypothesesParticlesAndSetPose) {
  Rig rig(DRAVEX_LOCALIZE_CODE, "amcl");
  ASSERT_TRUE(rig.connected);
  std::vector<dravex_localize_particle_t> particles{
      {{1, 1, 0}, 0.5}, {{2, 2, 1}, 0.25}, {{3, 3, 2}, 0.25}};
  // The answer holds the mean pose, the variance, the number of particles and the particles
  // themselves.
  dravex_localize_get_particles_t reply{{2, 2, 1}, 0.1, 3, particles.data()};
  rig.Answer(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES,
             [&](const Received& r) { return Answer{{Ack(r.msg, &reply)}}; });
  rig.Answer(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_SET_POSE,
             [&](const Received& r) { return Answer{{Ack(r.msg)}}; });
  Localize p(dravexc_localize_create, rig.c.get(), 0);

  std::vector<dravex_localize_hypoth_t> hyps{{{1, 2, 3}, {0.1, 0.2, 0.3}, 0.75},
                                             {{4, 5, 6}, {0.4, 0.5, 0.6}, 0.25}};
  dravex_localize_data_t d{0, 0, (uint32_t)hyps.size(), hyps.data()};
  PutData(&p->info, DRAVEX_LOCALIZE_DATA_HYPOTHS, &d);
  ASSERT_EQ(p->hypoth_count, 2);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p->hypoths[i].mean.x, hyps[i].mean.x);
    EXPECT_EQ(p->hypoths[i].mean.yaw, hyps[i].mean.yaw);
    EXPECT_EQ(p->hypoths[i].cov[0], hyps[i].cov[0]);
    EXPECT_EQ(p->hypoths[i].cov[2], hyps[i].cov[2]);
    EXPECT_EQ(p->hypoths[i].alpha, hyps[i].alpha);
  }

  ASSERT_EQ(dravexc_localize_get_particles(p.p), 0) << dravexc_error_str();
  // The count is required to be exact before particles 1 and 2 are read.
  ASSERT_EQ(p->num_particles, 3);
  EXPECT_EQ(p->particles[2].pose.x, 3);
  EXPECT_EQ(p->particles[1].alpha, 0.25);

  double mean[3] = {1, 2, 0.5}, cov[3] = {0.1, 0.2, 0.3};
  // Both arrays hold three values, in the order x, y, yaw; the decoded request below shows that
  // the third of the mean ends up as yaw.
  ASSERT_EQ(dravexc_localize_set_pose(p.p, mean, cov), 0) << dravexc_error_str();
  auto reqs = rig.fs.Requests(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_SET_POSE);
  ASSERT_EQ(reqs.size(), 1u);
  dravex_localize_set_pose_t sent{};
  ASSERT_TRUE(reqs[0].msg.Decode(&sent));
  EXPECT_EQ(sent.mean.x, 1);
  EXPECT_EQ(sent.mean.y, 2);
  EXPECT_EQ(sent.mean.yaw, 0.5);
  EXPECT_EQ(sent.cov[0], 0.1);
  EXPECT_EQ(sent.cov[1], 0.2);
  EXPECT_EQ(sent.cov[2], 0.3);

  // A refused particles request keeps the particles.
  rig.Answer(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES,
             [&](const Received& r) { return Answer{{Nack(r.msg)}}; });
  // A refusal is -1 here, while the ir and wsn proxies return -2 for it; a caller should test for
  // non-zero rather than for one value.
  EXPECT_EQ(dravexc_localize_get_particles(p.p), -1);
  EXPECT_EQ(p->num_particles, 3);
}

// A data message without body, and one of a subtype the proxy does not
// know, change nothing in any of the proxies: only a diagnostic is printed.
TEST(ViewerProxies, DataWithoutBodyChangesNothing) {
  // No connection is made: the proxies are created on an unconnected client and the messages are
  // put into them directly.
  Client c(1);
  struct Case {
    const char* name;
    // The proxies have different types, so each case carries its own functions to create and
    // destroy one, and both deal in the common dravexc_device_t pointer.
    std::function<dravexc_device_t*(dravexc_client_t*)> create;
    uint8_t subtype;
    size_t size;  // of the record
    std::function<void(dravexc_device_t*)> destroy;
  };
// Builds a case from the interface's name: the name as text, the create and destroy functions and
// the record's size. Casting the device pointer back to the record works only because info is the
// record's first member, and the test's byte arithmetic depends on that too.
#define CASE(iface, subtype)                                                         \
  Case {                                                                             \
    #iface,                                                                          \
        [](dravexc_client_t* cl) { return &dravexc_##iface##_create(cl, 0)->info; }, \
        subtype, sizeof(dravexc_##iface##_t),                                        \
        [](dravexc_device_t* d) { dravexc_##iface##_destroy((dravexc_##iface##_t*)d); } \
  }
  const Case cases[] = {
      CASE(laser, DRAVEX_LASER_DATA_SCAN),
      CASE(laser, DRAVEX_LASER_DATA_SCANPOSE),
      CASE(position2d, DRAVEX_POSITION2D_DATA_STATE),
      CASE(position2d, DRAVEX_POSITION2D_DATA_GEOM),
      CASE(bumper, DRAVEX_BUMPER_DATA_STATE),
      CASE(gripper, DRAVEX_GRIPPER_DATA_STATE),
      CASE(actarray, DRAVEX_ACTARRAY_DATA_STATE),
      CASE(localize, DRAVEX_LOCALIZE_DATA_HYPOTHS),
      CASE(map, 1),
  };
#undef CASE
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dravexc_device_t* dev = k.create(c.get());
    ASSERT_NE(dev, nullptr);
    // Something in every field, so that a write of zeros shows.
    size_t skip = sizeof(dravexc_device_t);
    // The leading dravexc_device_t is left as created, because handing over a message needs it
    // intact; the fill covers the proxy's own fields only.
    std::memset((char*)dev + skip, 0x11, k.size - skip);
    // The copy spans the whole record, device part included, so a change there counts as well.
    std::vector<char> before((char*)dev, (char*)dev + k.size);
    std::string err = dravexc_test::Stderr([&] {
      // The first message has a subtype the proxy knows but a null body; the second has subtype
      // 99, which none of them knows. Neither may write to the record.
      PutMsg(dev, DRAVEX_MSGTYPE_DATA, k.subtype, nullptr, 0);
      PutMsg(dev, DRAVEX_MSGTYPE_DATA, 99, nullptr, 0);
    });
    EXPECT_EQ(memcmp(before.data(), dev, k.size), 0);
    EXPECT_NE(err.find("unknown type/subtype: data/99"), std::string::npos) << err;
    // The pointers were set to 0x11..., not to arrays: clear them first.
    std::memset((char*)dev + skip, 0, k.size - skip);
    // After the clearing, the array pointers are null and the counts 0, so destroying the proxy
    // does not try to release the fill pattern as memory.
    k.destroy(dev);
  }
}

}  // namespace
