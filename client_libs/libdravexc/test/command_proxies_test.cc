// The command and request proxies (ptz, limb, planner, simulation,
// graphics2d, graphics3d) against the fake server: what their commands and
// requests carry, what replies and refusals leave in the record, and what
// their data handlers make of good and bad data.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_graphics2d.h"
#include "dravex/dravexc_graphics3d.h"
#include "dravex/dravexc_limb.h"
#include "dravex/dravexc_planner.h"
#include "dravex/dravexc_ptz.h"
#include "dravex/dravexc_simulation.h"
#include "proxy_rig.h"

// Drives six proxies through a rig with a fake server and checks both ends of each exchange.
// Commands need no answer, so a test sends them and then decodes what the server received. For
// requests, a test first sets an answer or a refusal by subtype, then checks the call's result and
// what it left in the record. Data go through Serve to a subscribed proxy, or directly to its
// putmsg function when the test needs a message that Serve would not build. Decoded messages that
// hold arrays or names are cleaned up by the test.
extern "C" int dravexc_command_proxies_c_header_check(void);

namespace {

using dravexc_test::Ack;
using dravexc_test::Header;
using dravexc_test::Nack;
using dravexc_test::Rig;
using dravexc_test::Stderr;
using dravex_test::WireMsg;

TEST(CommandProxies, HeadersAreValidC) {
  // The check adds one for each record whose device record is not at offset 0, so a failure shows
  // how many are wrong.
  EXPECT_EQ(dravexc_command_proxies_c_header_check(), 0);
}

// ---- ptz ----

TEST(PtzProxy, PositionCommandsCarryTheirValuesAsFloats) {
  Rig rig(DRAVEX_PTZ_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_ptz_t* p = dravexc_ptz_create(rig.c(), 0);
  ASSERT_EQ(dravexc_ptz_set(p, 0.5, -0.2, 1.0), 0);
  ASSERT_EQ(dravexc_ptz_set_ws(p, 0.1, 0.2, 0.3, 0.4, 0.5), 0);
  auto cmds = rig.Received(DRAVEX_MSGTYPE_CMD, DRAVEX_PTZ_CMD_STATE, 2);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].hdr.addr.index, 0);
  dravex_ptz_cmd_t a{}, b{};
  ASSERT_TRUE(cmds[0].Decode(&a));
  ASSERT_TRUE(cmds[1].Decode(&b));
  // Compared with float constants because the values travel as floats: -0.2 as a double is not
  // equal to -0.2f.
  EXPECT_EQ(a.pan, 0.5f);
  EXPECT_EQ(a.tilt, -0.2f);
  EXPECT_EQ(a.zoom, 1.0f);
  // The short form of the command has no speeds, and they must arrive as zero.
  EXPECT_EQ(a.panspeed, 0.0f);
  EXPECT_EQ(a.tiltspeed, 0.0f);
  // Listed in the order of the call's arguments. The five values differ, so two swapped fields
  // would show.
  const float want[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const float got[] = {b.pan, b.tilt, b.zoom, b.panspeed, b.tiltspeed};
  for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], want[i]) << i;
  dravexc_ptz_destroy(p);
}

TEST(PtzProxy, StatusAndControlModeRequests) {
  Rig rig(DRAVEX_PTZ_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_ptz_t* p = dravexc_ptz_create(rig.c(), 0);
  // The answers below refer to this variable and encode it when a request arrives.
  dravex_ptz_req_status_t status{77};
  rig.Answer(DRAVEX_PTZ_REQ_STATUS, [&](const WireMsg& m) { return Ack(m, &status); });
  ASSERT_EQ(dravexc_ptz_query_status(p), 0);
  EXPECT_EQ(p->status, 77u);

  // Refused: -1 and the status as it was.
  rig.Refuse(DRAVEX_PTZ_REQ_STATUS);
  EXPECT_EQ(dravexc_ptz_query_status(p), -1);
  EXPECT_EQ(p->status, 77u);

  // An answer cut short on the wire: -1, the status kept, and the
  // connection still serves the next request.
  rig.Answer(DRAVEX_PTZ_REQ_STATUS, [&](const WireMsg& m) {
    WireMsg a = Ack(m, &status);
    // Two bytes are too few for the status word, so the reply cannot be decoded although it is an
    // acknowledgement.
    a.body.resize(2);
    return a;
  });
  EXPECT_EQ(dravexc_ptz_query_status(p), -1);
  EXPECT_EQ(p->status, 77u);

  // The control mode's result is the request's own: -2 for a refusal.
  rig.Answer(DRAVEX_PTZ_REQ_CONTROL_MODE, [](const WireMsg& m) { return Ack(m); });
  EXPECT_EQ(dravexc_ptz_set_control_mode(p, 3), 0);
  // Read before the refused call below, which sends a second request of this subtype.
  auto reqs = rig.fs().Requests(DRAVEX_PTZ_CODE, DRAVEX_PTZ_REQ_CONTROL_MODE);
  ASSERT_EQ(reqs.size(), 1u);
  dravex_ptz_req_control_mode_t mode{};
  ASSERT_TRUE(reqs[0].msg.Decode(&mode));
  EXPECT_EQ(mode.mode, 3u);
  rig.Refuse(DRAVEX_PTZ_REQ_CONTROL_MODE);
  EXPECT_EQ(dravexc_ptz_set_control_mode(p, 3), -2);
  dravexc_ptz_destroy(p);
}

TEST(PtzProxy, DataWithoutItsThreeValuesIsIgnored) {
  Rig rig(DRAVEX_PTZ_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_ptz_t* p = dravexc_ptz_create(rig.c(), 0);
  ASSERT_EQ(dravexc_ptz_subscribe(p, DRAVEX_OPEN_MODE), 0);
  // These fractions are exact in binary, so the floats sent equal the doubles compared below. The
  // speeds and the status are given values too, to show which fields the handler takes over.
  dravex_ptz_data_t d{0.25f, -0.5f, 1.5f, 9, 9, 3};
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PTZ_DATA_STATE, &d)}));
  EXPECT_EQ(p->pan, 0.25);
  EXPECT_EQ(p->tilt, -0.5);
  EXPECT_EQ(p->zoom, 1.5);
  EXPECT_EQ(p->status, 0u);  // the status word comes from its request only

  // A message without body, then one of another subtype (no codec, so no
  // body either): nothing changes, and the next data are taken.
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PTZ_DATA_STATE, nullptr), rig.Data(7, nullptr)}));
  EXPECT_EQ(p->pan, 0.25);
  // Two floats are 8 bytes where pan, tilt and zoom need 12. The handler is called directly with a
  // header stating that size, since the size is all that tells it how much it may read. Had it
  // accepted them, pan would be 4.
  float two[2] = {4, 4};
  dravex_msghdr_t h = Header(DRAVEX_PTZ_CODE, DRAVEX_MSGTYPE_DATA, 1, sizeof two);
  dravexc_ptz_putmsg(p, &h, two);
  EXPECT_EQ(p->pan, 0.25);
  d.pan = 2;
  // A full message after the bad ones is still taken, so ignoring them did not stop the proxy.
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PTZ_DATA_STATE, &d)}));
  EXPECT_EQ(p->pan, 2);
  dravexc_ptz_destroy(p);
}

// ---- limb ----

TEST(LimbProxy, CommandsWidenTheirValuesAndRequestsKeepTheirResult) {
  Rig rig(DRAVEX_LIMB_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_limb_t* p = dravexc_limb_create(rig.c(), 0);
  ASSERT_EQ(dravexc_limb_home_cmd(p), 0);
  ASSERT_EQ(dravexc_limb_stop_cmd(p), 0);
  // Nine numbers fill three vectors in turn: position 1 2 3, approach 4 5 6 and orientation 7 8
  // 9.5. The checks below take x, y and z from a different vector each, which catches a shift.
  ASSERT_EQ(dravexc_limb_setpose_cmd(p, 1, 2, 3, 4, 5, 6, 7, 8, 9.5f), 0);
  ASSERT_EQ(dravexc_limb_setposition_cmd(p, -1, -2, -3), 0);
  ASSERT_EQ(dravexc_limb_vecmove_cmd(p, 1, 0, 0, 0.1f), 0);

  for (uint8_t subtype : {DRAVEX_LIMB_CMD_HOME, DRAVEX_LIMB_CMD_STOP}) {
    auto cmds = rig.Received(DRAVEX_MSGTYPE_CMD, subtype);
    ASSERT_EQ(cmds.size(), 1u);
    // Home and stop consist of the header alone; the subtype is the whole command.
    EXPECT_TRUE(cmds[0].body.empty());
  }
  dravex_limb_setpose_cmd_t pose{};
  ASSERT_TRUE(rig.Command(DRAVEX_LIMB_CMD_SETPOSE, &pose));
  EXPECT_EQ(pose.position.x, 1);
  EXPECT_EQ(pose.approach.y, 5);
  EXPECT_EQ(pose.orientation.z, 9.5);
  dravex_limb_setposition_cmd_t pos{};
  ASSERT_TRUE(rig.Command(DRAVEX_LIMB_CMD_SETPOSITION, &pos));
  EXPECT_EQ(pos.position.z, -3);
  dravex_limb_vecmove_cmd_t move{};
  ASSERT_TRUE(rig.Command(DRAVEX_LIMB_CMD_VECMOVE, &move));
  EXPECT_EQ(move.direction.x, 1);
  EXPECT_EQ(move.direction.y, 0);
  // The value was passed as a float, and widening keeps it exactly, so it must equal 0.1f and
  // would not equal the double 0.1.
  EXPECT_EQ(move.length, 0.1f);

  for (uint8_t subtype : {DRAVEX_LIMB_REQ_POWER, DRAVEX_LIMB_REQ_BRAKES, DRAVEX_LIMB_REQ_SPEED})
    rig.Answer(subtype, [](const WireMsg& m) { return Ack(m); });
  EXPECT_EQ(dravexc_limb_power(p, 1), 0);
  EXPECT_EQ(dravexc_limb_brakes(p, 0), 0);
  EXPECT_EQ(dravexc_limb_speed_config(p, 0.75f), 0);
  dravex_limb_speed_req_t speed{};
  ASSERT_TRUE(rig.fs().Requests(DRAVEX_LIMB_CODE, DRAVEX_LIMB_REQ_SPEED)[0].msg.Decode(&speed));
  EXPECT_EQ(speed.speed, 0.75f);
  rig.Refuse(DRAVEX_LIMB_REQ_BRAKES);
  // Power, brakes and speed pass on the request's own result, so a refusal is -2. Reading the
  // geometry turns it into -1, as shown below.
  EXPECT_EQ(dravexc_limb_brakes(p, 1), -2);

  dravex_limb_geom_req_t geom{{0.5, 0.25, 1}};
  rig.Answer(DRAVEX_LIMB_REQ_GEOM, [&](const WireMsg& m) { return Ack(m, &geom); });
  ASSERT_EQ(dravexc_limb_get_geom(p), 0);
  EXPECT_EQ(p->base_pos.y, 0.25);
  rig.Refuse(DRAVEX_LIMB_REQ_GEOM);
  // Changed after the refusal is set: a 7 in the record would mean that the old answer was still
  // in use.
  geom.base_pos.y = 7;
  EXPECT_EQ(dravexc_limb_get_geom(p), -1);
  EXPECT_EQ(p->base_pos.y, 0.25);
  dravexc_limb_destroy(p);
}

TEST(LimbProxy, DataHandler) {
  Rig rig(DRAVEX_LIMB_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_limb_t* p = dravexc_limb_create(rig.c(), 0);
  ASSERT_EQ(dravexc_limb_subscribe(p, DRAVEX_OPEN_MODE), 0);
  dravex_limb_data_t d{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}, 4};
  // Without body first: ignored, and the data behind it are taken.
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_LIMB_DATA_STATE, nullptr),
                         rig.Data(DRAVEX_LIMB_DATA_STATE, &d)}));
  EXPECT_EQ(p->position.z, 3);
  EXPECT_EQ(p->approach.z, 1);
  EXPECT_EQ(p->orientation.x, 1);
  EXPECT_EQ(p->state, 4);

  // Sent directly to the handler with no body and an unknown subtype, to see the warning alone.
  dravex_msghdr_t h = Header(DRAVEX_LIMB_CODE, DRAVEX_MSGTYPE_DATA, 2, 0);
  std::string err = Stderr([&] { dravexc_limb_putmsg(p, &h, nullptr); });
  // The text is compared whole, including the repeated "warning" and the empty line at its end, so
  // a change to the warning format has to be made here as well.
  EXPECT_EQ(err,
            "dravexc warning   : warning : skipping limb message with unknown "
            "type/subtype: data/2\n\n");
  EXPECT_EQ(p->position.z, 3);
  dravexc_limb_destroy(p);
}

// ---- planner ----

TEST(PlannerProxy, WaypointsNeverFewerThanTheirCount) {
  Rig rig(DRAVEX_PLANNER_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_planner_t* p = dravexc_planner_create(rig.c(), 0);
  ASSERT_EQ(dravexc_planner_subscribe(p, DRAVEX_OPEN_MODE), 0);
  std::vector<dravex_pose2d_t> path{{1, 1, 0}, {2, 2, 0.5}, {3, 3, 1}};
  // Points at the vector above, which must stay in place for as long as the answers use it.
  dravex_planner_waypoints_req_t wp{3, path.data()};
  rig.Answer(DRAVEX_PLANNER_REQ_GET_WAYPOINTS, [&](const WireMsg& m) { return Ack(m, &wp); });
  ASSERT_EQ(dravexc_planner_get_waypoints(p), 0);
  ASSERT_EQ(p->waypoint_count, 3);
  EXPECT_EQ(p->waypoints[2].yaw, 1);

  dravex_planner_data_t d{};
  d.valid = 1;
  d.pos = {0.5, 0.5, 0};
  d.goal = {9, 9, 0};
  d.waypoint = {2, 2, 0.5};
  d.waypoint_idx = 1;
  // Data announce how many waypoints there are but do not carry them. The record holds three so
  // far, and a caller looping up to waypoint_count would run past them, so the array has to grow
  // together with the count.
  d.waypoints_count = 12;
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PLANNER_DATA_STATE, &d)}));
  EXPECT_EQ(p->path_valid, 1);
  EXPECT_EQ(p->path_done, 0);
  EXPECT_EQ(p->goal.x, 9);
  EXPECT_EQ(p->waypoint.yaw, 0.5);
  EXPECT_EQ(p->curr_waypoint, 1);
  ASSERT_EQ(p->waypoint_count, 12);
  // Growing keeps the points already fetched, with x 1, 2 and 3; the nine entries behind them read
  // as zero until a new path is fetched.
  for (int i = 0; i < 3; i++) EXPECT_EQ(p->waypoints[i].x, i + 1) << i;
  for (int i = 3; i < 12; i++) {
    EXPECT_EQ(p->waypoints[i].x, 0) << i;
    EXPECT_EQ(p->waypoints[i].yaw, 0) << i;
  }

  // Fewer announced, then more again: the entries in between were zeroed
  // once and keep their values.
  d.waypoints_count = 2;
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PLANNER_DATA_STATE, &d)}));
  EXPECT_EQ(p->waypoint_count, 2);
  d.waypoints_count = 5;
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PLANNER_DATA_STATE, &d)}));
  EXPECT_EQ(p->waypoint_count, 5);
  // Index 2 was outside the count of 2 but kept its point: a smaller count hides entries without
  // clearing them.
  EXPECT_EQ(p->waypoints[2].x, 3);

  // A count no path can have is not believed; no body is ignored.
  d.waypoints_count = 0xFFFFFFF0u;
  // The goal changes in the same message as the impossible count. It must stay 9 below, which
  // shows that the whole message is dropped and not just its count.
  d.goal.x = -1;
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_PLANNER_DATA_STATE, &d),
                         rig.Data(DRAVEX_PLANNER_DATA_STATE, nullptr)}));
  EXPECT_EQ(p->waypoint_count, 5);
  EXPECT_EQ(p->goal.x, 9);

  // A refused request leaves the path; a new one replaces it.
  rig.Refuse(DRAVEX_PLANNER_REQ_GET_WAYPOINTS);
  EXPECT_EQ(dravexc_planner_get_waypoints(p), -1);
  EXPECT_EQ(p->waypoint_count, 5);
  EXPECT_EQ(p->waypoints[0].x, 1);
  // The path now has one point, and the answer has to be set again because the refusal took its
  // place. Unlike data, a reply replaces the path, so the count drops from 5 to 1.
  wp.waypoints_count = 1;
  rig.Answer(DRAVEX_PLANNER_REQ_GET_WAYPOINTS, [&](const WireMsg& m) { return Ack(m, &wp); });
  ASSERT_EQ(dravexc_planner_get_waypoints(p), 0);
  EXPECT_EQ(p->waypoint_count, 1);
  dravexc_planner_destroy(p);
}

TEST(PlannerProxy, GoalAndEnable) {
  Rig rig(DRAVEX_PLANNER_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_planner_t* p = dravexc_planner_create(rig.c(), 0);
  ASSERT_EQ(dravexc_planner_set_cmd_pose(p, 1.5, -2, 0.25), 0);
  dravex_planner_cmd_t cmd{};
  // The command has no reply to wait for, so the goal is checked on the message that reached the
  // server.
  ASSERT_TRUE(rig.Command(DRAVEX_PLANNER_CMD_GOAL, &cmd));
  EXPECT_EQ(cmd.goal.x, 1.5);
  EXPECT_EQ(cmd.goal.y, -2);
  EXPECT_EQ(cmd.goal.yaw, 0.25);
  rig.Answer(DRAVEX_PLANNER_REQ_ENABLE, [](const WireMsg& m) { return Ack(m); });
  EXPECT_EQ(dravexc_planner_enable(p, 1), 0);
  rig.Refuse(DRAVEX_PLANNER_REQ_ENABLE);
  EXPECT_EQ(dravexc_planner_enable(p, 1), -1);  // a refusal is a failure here
  dravexc_planner_destroy(p);
}

// ---- simulation ----

TEST(SimulationProxy, PropertyValueCopiedWithinBufferAndReply) {
  Rig rig(DRAVEX_SIMULATION_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_simulation_t* p = dravexc_simulation_create(rig.c(), 0);
  uint8_t four[4] = {1, 2, 3, 4};
  rig.Answer(DRAVEX_SIMULATION_REQ_GET_PROPERTY, [&](const WireMsg& m) {
    // The decoded request owns its name and property texts, and the reply borrows them through a
    // plain struct copy. The reply must therefore be encoded before r is cleaned up. The cleanup
    // is done on r and not on the reply, whose value is an array on the stack.
    dravex_simulation_property_req_t r{};
    m.Decode(&r);
    dravex_simulation_property_req_t reply = r;
    reply.value_count = 4;
    reply.value = four;
    WireMsg a = Ack(m, &reply);
    dravex_simulation_property_req_t_cleanup(&r);
    return a;
  });
  uint8_t buf[8];
  // The filler shows which bytes the call wrote. The copy length is the smaller of buffer and
  // reply: 4 bytes for the buffer of 8, and 2 when the caller allows just 2.
  memset(buf, 0xee, sizeof buf);
  ASSERT_EQ(dravexc_simulation_get_property(p, "robot", "color", buf, sizeof buf), 0);
  const uint8_t want8[8] = {1, 2, 3, 4, 0xee, 0xee, 0xee, 0xee};
  EXPECT_EQ(memcmp(buf, want8, 8), 0);
  memset(buf, 0xee, sizeof buf);
  ASSERT_EQ(dravexc_simulation_get_property(p, "robot", "color", buf, 2), 0);
  const uint8_t want2[8] = {1, 2, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  EXPECT_EQ(memcmp(buf, want2, 8), 0);

  // The request names object and property with their NULs and carries the
  // buffer as its value.
  auto reqs = rig.fs().Requests(DRAVEX_SIMULATION_CODE, DRAVEX_SIMULATION_REQ_GET_PROPERTY);
  ASSERT_EQ(reqs.size(), 2u);
  dravex_simulation_property_req_t r{};
  ASSERT_TRUE(reqs[0].msg.Decode(&r));
  EXPECT_EQ(r.name_count, 6u);
  EXPECT_STREQ(r.name, "robot");
  EXPECT_EQ(r.prop_count, 6u);
  EXPECT_EQ(r.value_count, 8u);
  // Later in the test r is decoded into again, so its memory is released first or the pointers to
  // it would be lost.
  dravex_simulation_property_req_t_cleanup(&r);

  rig.Refuse(DRAVEX_SIMULATION_REQ_GET_PROPERTY);
  memset(buf, 0xee, sizeof buf);
  EXPECT_EQ(dravexc_simulation_get_property(p, "robot", "color", buf, sizeof buf), -1);
  // A refused read leaves the caller's buffer as it was.
  EXPECT_EQ(buf[0], 0xee);
  rig.Answer(DRAVEX_SIMULATION_REQ_SET_PROPERTY, [](const WireMsg& m) { return Nack(m); });
  // Setting passes on the request's own result, -2, while reading above gave -1 for a refusal. The
  // request still reached the server, so its length can be checked: 3 of the 4 bytes, as the
  // caller asked.
  EXPECT_EQ(dravexc_simulation_set_property(p, "robot", "color", four, 3), -2);
  ASSERT_TRUE(rig.fs().Requests(DRAVEX_SIMULATION_CODE, DRAVEX_SIMULATION_REQ_SET_PROPERTY)[0]
                  .msg.Decode(&r));
  EXPECT_EQ(r.value_count, 3u);
  dravex_simulation_property_req_t_cleanup(&r);
  dravexc_simulation_destroy(p);
}

TEST(SimulationProxy, PosesAndCommands) {
  Rig rig(DRAVEX_SIMULATION_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_simulation_t* p = dravexc_simulation_create(rig.c(), 0);
  rig.Answer(DRAVEX_SIMULATION_REQ_SET_POSE2D, [](const WireMsg& m) { return Ack(m); });
  EXPECT_EQ(dravexc_simulation_set_pose2d(p, "box", 1, 2, 3), 0);
  dravex_simulation_pose2d_req_t r2{};
  ASSERT_TRUE(rig.fs().Requests(DRAVEX_SIMULATION_CODE, DRAVEX_SIMULATION_REQ_SET_POSE2D)[0]
                  .msg.Decode(&r2));
  // Three letters and the NUL.
  EXPECT_EQ(r2.name_count, 4u);
  EXPECT_STREQ(r2.name, "box");
  EXPECT_EQ(r2.pose.yaw, 3);
  dravex_simulation_pose2d_req_t_cleanup(&r2);

  char name[] = "box";
  // The name is a char array because the struct takes a pointer to writable text. The seven
  // numbers after it differ, so each output pointer can be matched to its field.
  dravex_simulation_pose3d_req_t reply{4, name, {1, 2, 3, 0.1, 0.2, 0.3}, 42.5};
  rig.Answer(DRAVEX_SIMULATION_REQ_GET_POSE3D, [&](const WireMsg& m) { return Ack(m, &reply); });
  double v[7] = {0};
  ASSERT_EQ(dravexc_simulation_get_pose3d(p, "box", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                          &v[6]),
            0);
  const double want[7] = {1, 2, 3, 0.1, 0.2, 0.3, 42.5};
  for (int i = 0; i < 7; i++) EXPECT_EQ(v[i], want[i]) << i;
  rig.Refuse(DRAVEX_SIMULATION_REQ_GET_POSE2D);
  // Start values that a refused call must leave in place.
  double x = 5, y = 5, a = 5;
  EXPECT_EQ(dravexc_simulation_get_pose2d(p, "box", &x, &y, &a), -1);
  EXPECT_EQ(x, 5);

  ASSERT_EQ(dravexc_simulation_pause(p), 0);
  ASSERT_EQ(dravexc_simulation_reset(p), 0);
  ASSERT_EQ(dravexc_simulation_save(p), 0);
  for (uint8_t subtype : {DRAVEX_SIMULATION_CMD_PAUSE, DRAVEX_SIMULATION_CMD_RESET,
                          DRAVEX_SIMULATION_CMD_SAVE})
    EXPECT_EQ(rig.Received(DRAVEX_MSGTYPE_CMD, subtype).size(), 1u) << int(subtype);
  dravexc_simulation_destroy(p);
}

// ---- graphics ----

bool SameColor(dravex_color_t a, dravex_color_t b) {
  // C structs have no equality operator, so the four channels are compared one by one, alpha
  // included.
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(Graphics2dProxy, DrawsInRedUntilTheColourChanges) {
  Rig rig(DRAVEX_GRAPHICS2D_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_graphics2d_t* p = dravexc_graphics2d_create(rig.c(), 0);
  // The proxy has no data handler; it sends commands and takes in nothing.
  EXPECT_EQ(p->info.putmsg, nullptr);
  dravex_point_2d_t pts[2] = {{1, 2}, {3, 4}};
  ASSERT_EQ(dravexc_graphics2d_draw_points(p, pts, 2), 0);
  dravex_graphics2d_cmd_points_t c{};
  ASSERT_TRUE(rig.Command(DRAVEX_GRAPHICS2D_CMD_POINTS, &c));
  // No colour has been set yet, so this is the one the proxy starts with. Alpha comes first in the
  // initializer: 0, then red 255.
  EXPECT_TRUE(SameColor(c.color, dravex_color_t{0, 255, 0, 0}));
  ASSERT_EQ(c.points_count, 2u);
  EXPECT_EQ(c.points[1].y, 4);
  // Decoding gave the command its own array of points, separate from pts, and this releases it.
  dravex_graphics2d_cmd_points_t_cleanup(&c);

  dravex_color_t blue{0, 0, 0, 255}, fill{7, 1, 2, 3};
  ASSERT_EQ(dravexc_graphics2d_setcolor(p, blue), 0);
  ASSERT_EQ(dravexc_graphics2d_draw_polyline(p, pts, 2), 0);
  // The same polygon twice, first with a fill flag of 0 and then with 5. The checks below expect
  // the flag to arrive as 0 or 1, and the fill colour to be sent as zeros when it does not apply.
  ASSERT_EQ(dravexc_graphics2d_draw_polygon(p, pts, 2, 0, fill), 0);
  ASSERT_EQ(dravexc_graphics2d_draw_polygon(p, pts, 2, 5, fill), 0);
  ASSERT_EQ(dravexc_graphics2d_clear(p), 0);
  dravex_graphics2d_cmd_polyline_t line{};
  ASSERT_TRUE(rig.Command(DRAVEX_GRAPHICS2D_CMD_POLYLINE, &line));
  EXPECT_TRUE(SameColor(line.color, blue));
  dravex_graphics2d_cmd_polyline_t_cleanup(&line);
  // Both polygons share a subtype, so they are told apart by their order of arrival.
  auto polys = rig.Received(DRAVEX_MSGTYPE_CMD, DRAVEX_GRAPHICS2D_CMD_POLYGON, 2);
  ASSERT_EQ(polys.size(), 2u);
  dravex_graphics2d_cmd_polygon_t unfilled{}, filled{};
  ASSERT_TRUE(polys[0].Decode(&unfilled));
  ASSERT_TRUE(polys[1].Decode(&filled));
  EXPECT_EQ(unfilled.filled, 0);
  EXPECT_TRUE(SameColor(unfilled.fill_color, dravex_color_t{0, 0, 0, 0}));
  EXPECT_TRUE(SameColor(unfilled.color, blue));
  EXPECT_EQ(filled.filled, 1);
  EXPECT_TRUE(SameColor(filled.fill_color, fill));
  dravex_graphics2d_cmd_polygon_t_cleanup(&unfilled);
  dravex_graphics2d_cmd_polygon_t_cleanup(&filled);
  auto clear = rig.Received(DRAVEX_MSGTYPE_CMD, DRAVEX_GRAPHICS2D_CMD_CLEAR);
  ASSERT_EQ(clear.size(), 1u);
  // Clearing needs no values, so the command has no body.
  EXPECT_TRUE(clear[0].body.empty());
  dravexc_graphics2d_destroy(p);
}

TEST(Graphics3dProxy, DrawTranslateRotate) {
  Rig rig(DRAVEX_GRAPHICS3D_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_graphics3d_t* p = dravexc_graphics3d_create(rig.c(), 0);
  EXPECT_EQ(p->info.putmsg, nullptr);
  dravex_point_3d_t pts[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Drawn before any colour is set and again after, so the two messages show the starting colour
  // and the new one. The mode, 4, must arrive unchanged.
  ASSERT_EQ(dravexc_graphics3d_draw(p, 4, pts, 3), 0);
  dravex_color_t green{0, 0, 255, 0};
  dravexc_graphics3d_setcolor(p, green);
  ASSERT_EQ(dravexc_graphics3d_draw(p, 1, pts, 1), 0);
  ASSERT_EQ(dravexc_graphics3d_translate(p, 1, 2, 3), 0);
  ASSERT_EQ(dravexc_graphics3d_rotate(p, 0.5, 0, 0, 1), 0);
  ASSERT_EQ(dravexc_graphics3d_clear(p), 0);
  auto draws = rig.Received(DRAVEX_MSGTYPE_CMD, DRAVEX_GRAPHICS3D_CMD_DRAW, 2);
  ASSERT_EQ(draws.size(), 2u);
  // Zeroed and decoded separately, as each gets its own array of points and needs its own cleanup.
  dravex_graphics3d_cmd_draw_t d0{}, d1{};
  ASSERT_TRUE(draws[0].Decode(&d0));
  ASSERT_TRUE(draws[1].Decode(&d1));
  EXPECT_EQ(d0.draw_mode, 4u);
  ASSERT_EQ(d0.points_count, 3u);
  EXPECT_EQ(d0.points[2].z, 9);
  EXPECT_TRUE(SameColor(d0.color, dravex_color_t{0, 255, 0, 0}));
  EXPECT_TRUE(SameColor(d1.color, green));
  dravex_graphics3d_cmd_draw_t_cleanup(&d0);
  dravex_graphics3d_cmd_draw_t_cleanup(&d1);
  dravex_graphics3d_cmd_translate_t t{};
  ASSERT_TRUE(rig.Command(DRAVEX_GRAPHICS3D_CMD_TRANSLATE, &t));
  EXPECT_EQ(t.z, 3);
  dravex_graphics3d_cmd_rotate_t r{};
  ASSERT_TRUE(rig.Command(DRAVEX_GRAPHICS3D_CMD_ROTATE, &r));
  // The angle comes first in the call, followed by the axis: 0.5 about (0, 0, 1).
  EXPECT_EQ(r.a, 0.5);
  EXPECT_EQ(r.z, 1);
  EXPECT_EQ(rig.Received(DRAVEX_MSGTYPE_CMD, DRAVEX_GRAPHICS3D_CMD_CLEAR).size(), 1u);
  dravexc_graphics3d_destroy(p);
}

}  // namespace
