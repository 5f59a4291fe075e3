// The simple proxies: what their records take of each message (the power
// mask, the widths of the dio, point cloud and rfid counts, the rfid tags'
// own bytes), and their commands and requests as the server receives them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_blinkenlight.h"
#include "dravex/dravexc_blobfinder.h"
#include "dravex/dravexc_dio.h"
#include "dravex/dravexc_health.h"
#include "dravex/dravexc_ir.h"
#include "dravex/dravexc_opaque.h"
#include "dravex/dravexc_pointcloud3d.h"
#include "dravex/dravexc_power.h"
#include "dravex/dravexc_rfid.h"
#include "dravex/dravexc_speech.h"
#include "dravex/dravexc_wsn.h"
#include "proxy_test_util.h"

namespace {

using dravex_test::Ack;
using dravex_test::Msg;
using dravex_test::Nack;
using dravexc_test::FakeServer;
using dravexc_test::Got;
using dravexc_test::Put;
using dravexc_test::PushLink;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

// The messages go straight to the proxy's putmsg function, so the client is never connected. Three
// messages follow each other on one record: all values, then two of them, then the other three.
TEST(PowerProxy, OnlyTheValuesTheMaskMarks) {
  dravexc_test::Client c(1);
  dravexc_power_t* p = dravexc_power_create(c.get(), 0);
  // 31 is 1 + 2 + 4 + 8 + 16, one bit for each of the five values that follow.
  dravex_power_data_t all{31, 12.5f, 80, 1000, 20, 1};
  Put(dravexc_power_putmsg, p, DRAVEX_POWER_CODE, 1, &all);
  EXPECT_EQ(p->valid, 31u);
  EXPECT_EQ(p->volts, 12.5);
  EXPECT_EQ(p->watts, 20);
  dravex_power_data_t some{DRAVEX_POWER_MASK_VOLTS | DRAVEX_POWER_MASK_PERCENT, 11.0f, 40, 5,
                           5, 0};
  Put(dravexc_power_putmsg, p, DRAVEX_POWER_CODE, 7, &some);  // any data subtype
  EXPECT_EQ(p->valid, 9u);
  // The value marked as volts is read back through charge here and through volts above.
  EXPECT_EQ(p->charge, 11.0);
  EXPECT_EQ(p->percent, 40);
  // The message carried 5 joules, 5 watts and a charging flag of 0, but did not mark them; 1000,
  // 20 and 1 from the first message must survive.
  EXPECT_EQ(p->joules, 1000);
  EXPECT_EQ(p->watts, 20);
  EXPECT_EQ(p->charging, 1);
  // The complement of the previous mask. Volts and percent are sent as 0 and left unmarked, so the
  // 11.0 must stay.
  dravex_power_data_t rest{DRAVEX_POWER_MASK_JOULES | DRAVEX_POWER_MASK_WATTS |
                               DRAVEX_POWER_MASK_CHARGING,
                           0, 0, 7.5f, 2.25f, 0};
  Put(dravexc_power_putmsg, p, DRAVEX_POWER_CODE, 1, &rest);
  EXPECT_EQ(p->charge, 11.0);
  EXPECT_EQ(p->joules, 7.5);
  EXPECT_EQ(p->watts, 2.25);
  // A marked zero is a real value and is stored, unlike the unmarked zero of the second message.
  EXPECT_EQ(p->charging, 0);
  dravexc_power_destroy(p);
}

// The message counts are 32 bits wide, the record's fields narrower. Plain truncation would give a
// small, wrong count, so each proxy has to stop at the largest value its field can hold.
TEST(CountedProxies, CountsWiderThanTheirFieldsAreClamped) {
  dravexc_test::Client c(1);
  dravexc_dio_t* dio = dravexc_dio_create(c.get(), 0);
  // All 32 lines are on, so the top bit is set too and the word must come through as unsigned.
  dravex_dio_data_t lines{32, 0xFFFFFFFF};
  Put(dravexc_dio_putmsg, dio, DRAVEX_DIO_CODE, 1, &lines);
  EXPECT_EQ(dio->count, 32);
  EXPECT_EQ(dio->digin, 0xFFFFFFFFu);
  lines = {300, 5};
  Put(dravexc_dio_putmsg, dio, DRAVEX_DIO_CODE, 1, &lines);
  // Cut to eight bits, 300 would become 44; the clamp gives 255.
  EXPECT_EQ(dio->count, 255);
  EXPECT_EQ(dio->bits, 5u);

  dravexc_pointcloud3d_t* cloud = dravexc_pointcloud3d_create(c.get(), 0);
  // Cut to sixteen bits, 65536 would become 0 and 70000 would become 4464. The second round also
  // replaces an array that is already at its limit.
  for (uint32_t n : {65536u, 70000u}) {
    SCOPED_TRACE(n);
    std::vector<dravex_pointcloud3d_element_t> pts(n);
    // Each point carries its own number in x, so the check of the last element shows that the
    // first 65535 points were kept, in order.
    for (uint32_t i = 0; i < n; i++) pts[i].point.x = i;
    dravex_pointcloud3d_data_t d{n, pts.data()};
    Put(dravexc_pointcloud3d_putmsg, cloud, DRAVEX_POINTCLOUD3D_CODE, 1, &d);
    ASSERT_EQ(cloud->points_count, 65535);
    EXPECT_EQ(cloud->points[65534].point.x, 65534);
  }

  dravexc_rfid_t* rfid = dravexc_rfid_create(c.get(), 0);
  std::vector<uint8_t> guid{1, 2, 3};
  // All 65540 tags point at the same three bytes. A truncated count would be 4; the clamped one is
  // 65535.
  std::vector<dravex_rfid_tag_t> tags(65540, dravex_rfid_tag_t{7, 3, guid.data()});
  dravex_rfid_data_t d{(uint32_t)tags.size(), tags.data()};
  Put(dravexc_rfid_putmsg, rfid, DRAVEX_RFID_CODE, 1, &d);
  ASSERT_EQ(rfid->tags_count, 65535);
  EXPECT_EQ(rfid->tags[65534].type, 7u);
  EXPECT_EQ(rfid->tags[65534].guid[2], 3);
  dravexc_rfid_destroy(rfid);
  dravexc_pointcloud3d_destroy(cloud);
  dravexc_dio_destroy(dio);
}

// Each message replaces the tags; the bytes of the earlier ones are the
// proxy's to release (a leak here is what the sanitizer build catches).
TEST(RfidProxy, TagsOwnTheirBytes) {
  // Here the messages travel over a connection and are read by the client, so the decoding of
  // nested arrays is part of what is tested.
  PushLink link;
  dravexc_rfid_t* p = dravexc_rfid_create(link.c(), 0);
  uint8_t a[4] = {0xde, 0xad, 0xbe, 0xef}, b[2] = {0x12, 0x34};
  dravex_rfid_tag_t first[2] = {{1, 4, a}, {2, 2, b}};
  dravex_rfid_tag_t second[1] = {{3, 2, b}};
  // The sequence is two tags, one tag, none, then two again: the list shrinks, empties and grows,
  // and the tags of the earlier message have to be released at each step.
  dravex_rfid_data_t m1{2, first}, m2{1, second}, none{0, nullptr};
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_RFID_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &m1)}),
            std::vector<int>{1});
  ASSERT_EQ(p->tags_count, 2);
  EXPECT_EQ(p->tags[0].guid_count, 4u);
  EXPECT_EQ(p->tags[0].guid[3], 0xef);
  EXPECT_EQ(p->tags[1].type, 2u);
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_RFID_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &m2)}),
            std::vector<int>{1});
  ASSERT_EQ(p->tags_count, 1);
  EXPECT_EQ(p->tags[0].type, 3u);
  EXPECT_EQ(p->tags[0].guid[1], 0x34);
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_RFID_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &none)}),
            std::vector<int>{1});
  EXPECT_EQ(p->tags_count, 0);
  // The list is filled once more so that the destroy call finds tags whose bytes it has to
  // release.
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_RFID_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &m1)}),
            std::vector<int>{1});
  dravexc_rfid_destroy(p);
}

// Each record is checked against the message it was filled from. Where the message holds an array,
// the proxy must have one of its own, since the message's array belongs to the caller.
TEST(SimpleProxies, RecordsAreCopied) {
  dravexc_test::Client c(1);
  dravexc_blobfinder_t* blobs = dravexc_blobfinder_create(c.get(), 0);
  dravex_blobfinder_blob_t items[2] = {{1, 0xff0000, 50, 10, 20, 5, 15, 15, 25, 1.5f},
                                       {2, 0x00ff00, 60, 30, 40, 25, 35, 35, 45, 2.5f}};
  dravex_blobfinder_data_t bd{320, 240, 2, items};
  Put(dravexc_blobfinder_putmsg, blobs, DRAVEX_BLOBFINDER_CODE, 1, &bd);
  EXPECT_EQ(blobs->width, 320);
  EXPECT_EQ(blobs->height, 240);
  ASSERT_EQ(blobs->blobs_count, 2);
  // Different addresses with equal contents: the blobs were copied, not borrowed.
  EXPECT_NE(blobs->blobs, items);
  EXPECT_EQ(blobs->blobs[1].color, 0x00ff00u);
  EXPECT_EQ(blobs->blobs[1].range, 2.5f);
  // The items pointer stays set while the count becomes 0. The count decides: the record ends up
  // with no array at all.
  bd.blobs_count = 0;
  Put(dravexc_blobfinder_putmsg, blobs, DRAVEX_BLOBFINDER_CODE, 1, &bd);
  EXPECT_EQ(blobs->blobs_count, 0);
  EXPECT_EQ(blobs->blobs, nullptr);

  dravexc_health_t* health = dravexc_health_create(c.get(), 0);
  // Near 1e9 neighbouring floats lie 64 apart, so 1e9 - 3 would be rounded to 1e9 if it passed
  // through a float anywhere on the way.
  dravex_health_data_t hd{90.5f, 4, 5.5f, 8e9, 2e9, 6e9, 1e9, 3, 1e9 - 3};
  Put(dravexc_health_putmsg, health, DRAVEX_HEALTH_CODE, 1, &hd);
  EXPECT_EQ(health->cpu_idle, 90.5f);
  EXPECT_EQ(health->cpu_user, 5.5f);
  EXPECT_EQ(health->mem_free, 6e9);
  EXPECT_EQ(health->swap_used, 3);
  EXPECT_EQ(health->swap_free, 1e9 - 3);

  dravexc_ir_t* ir = dravexc_ir_create(c.get(), 0);
  float v[2] = {0.5f, 0.6f}, r[3] = {1, 2, 3};
  dravex_ir_data_t id{2, v, 3, r};
  Put(dravexc_ir_putmsg, ir, DRAVEX_IR_CODE, 1, &id);
  ASSERT_EQ(ir->data.voltages_count, 2u);
  ASSERT_EQ(ir->data.ranges_count, 3u);
  EXPECT_NE(ir->data.ranges, r);
  EXPECT_EQ(ir->data.ranges[2], 3.0f);
  // Only the voltages are emptied; the three ranges in the same message must not be affected by
  // that.
  id.voltages_count = 0;
  Put(dravexc_ir_putmsg, ir, DRAVEX_IR_CODE, 1, &id);
  EXPECT_EQ(ir->data.voltages_count, 0u);
  EXPECT_EQ(ir->data.ranges_count, 3u);

  dravexc_blinkenlight_t* light = dravexc_blinkenlight_create(c.get(), 0);
  // The colour starts with alpha, here 9. The proxy's red has to be 10, the second of the four
  // values, so a shift by one would show.
  dravex_blinkenlight_data_t ld{1, 2.5f, 0.25f, {9, 10, 20, 30}};
  Put(dravexc_blinkenlight_putmsg, light, DRAVEX_BLINKENLIGHT_CODE, 1, &ld);
  EXPECT_EQ(light->enabled, 1);
  EXPECT_EQ(light->period, 2.5);
  EXPECT_EQ(light->duty_cycle, 0.25);
  EXPECT_EQ(light->red, 10);
  EXPECT_EQ(light->green, 20);
  EXPECT_EQ(light->blue, 30);

  dravexc_blinkenlight_destroy(light);
  dravexc_ir_destroy(ir);
  dravexc_health_destroy(health);
  dravexc_blobfinder_destroy(blobs);
}

// Handlers are set up first, then requests are made and checked, then one command of each kind is
// sent, and last the server's record of the commands is decoded field by field.
TEST(SimpleProxies, CommandsAndRequests) {
  PushLink link;
  FakeServer& fs = link.server();
  dravex_pose3d_t poses[2] = {{0.1, 0, 0, 0, 0, 1}, {0.2, 0, 0, 0, 0, 2}};
  dravex_ir_pose_t ir_poses{2, poses};
  // The handler captures this flag by reference, so setting it later turns the same handler from
  // acknowledging to refusing.
  bool refuse_ir = false;
  fs.Handle(DRAVEX_IR_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_IR_REQ_POSE, [&](const Received& r) {
    return Answer{{refuse_ir ? Nack(r.msg) : Ack(r.msg, &ir_poses)}};
  });
  uint8_t answer_bytes[3] = {7, 8, 9};
  dravex_opaque_data_t answer{3, answer_bytes};
  fs.Handle(DRAVEX_OPAQUE_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_OPAQUE_REQ_DATA,
            [&](const Received& r) { return Answer{{Ack(r.msg, &answer)}}; });
  // One handler per subtype; s is captured by value because the loop variable is gone by the time
  // a request arrives. The datatype request is the one refused.
  for (uint8_t s : {DRAVEX_WSN_REQ_POWER, DRAVEX_WSN_REQ_DATATYPE, DRAVEX_WSN_REQ_DATAFREQ})
    fs.Handle(DRAVEX_WSN_CODE, DRAVEX_MSGTYPE_REQ, s, [&, s](const Received& r) {
      return Answer{{s == DRAVEX_WSN_REQ_DATATYPE ? Nack(r.msg) : Ack(r.msg)}};
    });

  dravexc_dio_t* dio = dravexc_dio_create(link.c(), 0);
  dravexc_ir_t* ir = dravexc_ir_create(link.c(), 0);
  dravexc_opaque_t* opaque = dravexc_opaque_create(link.c(), 0);
  dravexc_speech_t* speech = dravexc_speech_create(link.c(), 0);
  dravexc_wsn_t* wsn = dravexc_wsn_create(link.c(), 0);
  // Index 2, unlike the other proxies, so that the address in the command's header can be checked
  // below.
  dravexc_blinkenlight_t* light = dravexc_blinkenlight_create(link.c(), 2);

  ASSERT_EQ(dravexc_ir_get_geom(ir), 0) << dravexc_error_str();
  ASSERT_EQ(ir->poses.poses_count, 2u);
  EXPECT_EQ(ir->poses.poses[1].yaw, 2);
  refuse_ir = true;
  // A refusal is reported as -2 here, and the two poses from the earlier answer remain in the
  // record.
  EXPECT_EQ(dravexc_ir_get_geom(ir), -2);
  EXPECT_EQ(ir->poses.poses_count, 2u);

  uint8_t sent[2] = {1, 2};
  dravex_opaque_data_t req{2, sent};
  // Starts as null so that the check after the call proves the request has set it.
  dravex_opaque_data_t* reply = nullptr;
  ASSERT_EQ(dravexc_opaque_req(opaque, &req, &reply), 0);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->data_count, 3u);
  EXPECT_EQ(reply->data[2], 9);
  // The reply belongs to the caller, structure and bytes alike, hence the _free call; got below
  // lives on the stack and needs only _cleanup for its bytes.
  dravex_opaque_data_t_free(reply);
  // A caller with no interest in the reply may pass null for it and still gets 0.
  EXPECT_EQ(dravexc_opaque_req(opaque, &req, nullptr), 0);
  dravex_opaque_data_t got{};
  ASSERT_TRUE(fs.Requests(DRAVEX_OPAQUE_CODE, DRAVEX_OPAQUE_REQ_DATA)[0].msg.Decode(&got));
  ASSERT_EQ(got.data_count, 2u);
  EXPECT_EQ(got.data[1], 2);
  dravex_opaque_data_t_cleanup(&got);

  EXPECT_EQ(dravexc_wsn_power(wsn, 5, 6, 1), 0);
  EXPECT_EQ(dravexc_wsn_datatype(wsn, 2), -2);
  EXPECT_EQ(dravexc_wsn_datafreq(wsn, 5, 6, 0.5), 0);
  dravex_wsn_power_req_t pw{};
  ASSERT_TRUE(fs.Requests(DRAVEX_WSN_CODE, DRAVEX_WSN_REQ_POWER)[0].msg.Decode(&pw));
  EXPECT_EQ(pw.node_id, 5);
  EXPECT_EQ(pw.group_id, 6);
  EXPECT_EQ(pw.value, 1);
  dravex_wsn_datatype_req_t dt{};
  // The server refused this request but recorded it all the same, so its value can still be
  // checked.
  ASSERT_TRUE(fs.Requests(DRAVEX_WSN_CODE, DRAVEX_WSN_REQ_DATATYPE)[0].msg.Decode(&dt));
  EXPECT_EQ(dt.value, 2);
  dravex_wsn_datafreq_req_t df{};
  ASSERT_TRUE(fs.Requests(DRAVEX_WSN_CODE, DRAVEX_WSN_REQ_DATAFREQ)[0].msg.Decode(&df));
  EXPECT_EQ(df.frequency, 0.5);

  // The return values of these commands do not show what was sent; that is checked from the
  // messages the server received.
  EXPECT_EQ(dravexc_dio_set_output(dio, 4, 10), 0);
  EXPECT_EQ(dravexc_opaque_cmd(opaque, &req), 0);
  EXPECT_EQ(dravexc_speech_say(speech, "hello"), 0);
  EXPECT_EQ(dravexc_wsn_set_devstate(wsn, 1, 2, 3, 4), 0);
  EXPECT_EQ(dravexc_blinkenlight_enable(light, 1), 0);
  EXPECT_EQ(dravexc_blinkenlight_color(light, 5, 10, 20, 30), 0);
  EXPECT_EQ(dravexc_blinkenlight_blink(light, 6, 1.5f, 0.25f), 0);

  auto dio_cmd = Got(fs, DRAVEX_DIO_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, 1);
  ASSERT_EQ(dio_cmd.size(), 1u);
  dravex_dio_cmd_t dc{};
  ASSERT_TRUE(dio_cmd[0].msg.Decode(&dc));
  EXPECT_EQ(dc.count, 4u);
  EXPECT_EQ(dc.bits, 10u);  // lines 1 and 3 of four

  auto opaque_cmd = Got(fs, DRAVEX_OPAQUE_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, 1);
  ASSERT_EQ(opaque_cmd.size(), 1u);
  ASSERT_TRUE(opaque_cmd[0].msg.Decode(&got));
  EXPECT_EQ(got.data_count, 2u);
  dravex_opaque_data_t_cleanup(&got);

  auto say = Got(fs, DRAVEX_SPEECH_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_SPEECH_CMD_SAY, 1);
  ASSERT_EQ(say.size(), 1u);
  dravex_speech_cmd_t sc{};
  ASSERT_TRUE(say[0].msg.Decode(&sc));
  // The five letters and the terminator: the string is sent with its closing null byte, and the
  // count includes it.
  ASSERT_EQ(sc.string_count, 6u);
  // Both strings are built with an explicit length of 6, so the null byte takes part in the
  // comparison.
  EXPECT_EQ(std::string(sc.string, 6), std::string("hello", 6));
  dravex_speech_cmd_t_cleanup(&sc);

  auto dev = Got(fs, DRAVEX_WSN_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_WSN_CMD_DEVSTATE, 1);
  ASSERT_EQ(dev.size(), 1u);
  dravex_wsn_cmd_t wc{};
  ASSERT_TRUE(dev[0].msg.Decode(&wc));
  EXPECT_EQ(wc.node_id, 1);
  EXPECT_EQ(wc.group_id, 2);
  EXPECT_EQ(wc.device, 3u);
  EXPECT_EQ(wc.state, 4);

  auto on = Got(fs, DRAVEX_BLINKENLIGHT_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_BLINKENLIGHT_CMD_POWER, 1);
  auto color =
      Got(fs, DRAVEX_BLINKENLIGHT_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_BLINKENLIGHT_CMD_COLOR, 1);
  auto blink =
      Got(fs, DRAVEX_BLINKENLIGHT_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_BLINKENLIGHT_CMD_BLINK, 1);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(color.size(), 1u);
  ASSERT_EQ(blink.size(), 1u);
  EXPECT_EQ(on[0].msg.hdr.addr.index, 2);
  dravex_blinkenlight_cmd_power_t bp{};
  ASSERT_TRUE(on[0].msg.Decode(&bp));
  EXPECT_EQ(bp.id, 0);  // always light 0
  EXPECT_EQ(bp.enable, 1);
  dravex_blinkenlight_cmd_color_t bc{};
  ASSERT_TRUE(color[0].msg.Decode(&bc));
  EXPECT_EQ(bc.id, 5);
  // The colour call takes red, green and blue only; alpha goes out as 0.
  EXPECT_EQ(bc.color.alpha, 0);
  EXPECT_EQ(bc.color.red, 10);
  EXPECT_EQ(bc.color.blue, 30);
  dravex_blinkenlight_cmd_blink_t bb{};
  ASSERT_TRUE(blink[0].msg.Decode(&bb));
  EXPECT_EQ(bb.id, 6);
  EXPECT_EQ(bb.period, 1.5f);
  EXPECT_EQ(bb.duty_cycle, 0.25f);

  dravexc_blinkenlight_destroy(light);
  dravexc_wsn_destroy(wsn);
  dravexc_speech_destroy(speech);
  dravexc_opaque_destroy(opaque);
  dravexc_ir_destroy(ir);
  dravexc_dio_destroy(dio);
}

}  // namespace
