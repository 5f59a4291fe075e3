// The proxies that convert what they receive: units of the gps fix, the
// imu's five data kinds, the words of a recognised text, the wifi texts,
// the aio count, and the requests and commands of these proxies as the
// server receives them.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dravex/dravexc_aio.h"
#include "dravex/dravexc_fiducial.h"
#include "dravex/dravexc_gps.h"
#include "dravex/dravexc_imu.h"
#include "dravex/dravexc_position1d.h"
#include "dravex/dravexc_sonar.h"
#include "dravex/dravexc_speech_recognition.h"
#include "dravex/dravexc_wifi.h"
#include "proxy_test_util.h"

namespace {

using dravex_test::Ack;
using dravex_test::Msg;
using dravex_test::Nack;
using dravex_test::WireMsg;
using dravexc_test::FakeServer;
using dravexc_test::Got;
using dravexc_test::Put;
using dravexc_test::PushLink;
using dravexc_test::Stderr;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

// Feeds message bodies to the proxies and checks the fields they fill, then checks the requests
// and commands that go the other way. Data takes one of two routes: Put hands a body straight to a
// proxy's putmsg function on a client the test never connects, while PushLink has a FakeServer
// deliver whole messages. A proxy's record lives through its whole test, so many expectations
// depend on what an earlier message left there, and the order of messages matters. Requests need
// their handler registered on the server first, and the server's log then shows what was sent.
TEST(GpsProxy, FixInDegreesMetresAndSeconds) {
  PushLink link;
  dravexc_gps_t* p = dravexc_gps_create(link.c(), 0);
  dravex_gps_data_t fix{};
  // Seconds and microseconds join into one double: 1234567890 + 250000 / 1e6 = 1234567890.25.
  fix.time_sec = 1234567890;
  fix.time_usec = 250000;
  // Angles travel as integers in units of 1e-7 degree, so 525000000 becomes 52.5. Altitude travels
  // in millimetres, so -1500 becomes -1.5. The negative longitude and altitude show that the sign
  // survives the conversion.
  fix.latitude = 525000000;
  fix.longitude = -134000000;
  fix.altitude = -1500;
  // UTM coordinates arrive in centimetres: 12345.0 / 100 = 123.45 m.
  fix.utm_e = 12345.0;
  fix.utm_n = 600000050.0;
  fix.quality = 2;
  fix.num_sats = 9;
  // The dilution figures travel in tenths, 12 becoming 1.2, while the two error estimates below
  // pass through unscaled.
  fix.hdop = 12;
  fix.vdop = 25;
  fix.err_horz = 3.5;
  fix.err_vert = 4.5;
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_GPS_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &fix)}),
            std::vector<int>{1});
  // A double near 1.2e9 has steps of about 2.4e-7, so the time is compared with a tolerance.
  EXPECT_NEAR(p->utc_time, 1234567890.25, 1e-6);
  EXPECT_DOUBLE_EQ(p->lat, 52.5);
  EXPECT_DOUBLE_EQ(p->lon, -13.4);
  EXPECT_DOUBLE_EQ(p->alt, -1.5);
  EXPECT_DOUBLE_EQ(p->utm_e, 123.45);
  EXPECT_DOUBLE_EQ(p->utm_n, 6000000.5);
  EXPECT_DOUBLE_EQ(p->hdop, 1.2);
  EXPECT_DOUBLE_EQ(p->vdop, 2.5);
  EXPECT_EQ(p->err_horz, 3.5);
  EXPECT_EQ(p->err_vert, 4.5);
  EXPECT_EQ(p->quality, 2);
  EXPECT_EQ(p->sat_count, 9);
  dravexc_gps_destroy(p);
}

// One record takes all five kinds in turn. Each block checks both what the new message replaced
// and what it had to leave from earlier ones, so moving or dropping a block changes what later
// blocks should expect.
TEST(ImuProxy, EachDataKindUpdatesWhatItCarries) {
  dravexc_test::Client c(1);
  dravexc_imu_t* p = dravexc_imu_create(c.get(), 0);
  // The six values are x, y, z, then roll, pitch and yaw. The position is read back only after the
  // next message, to show that it outlives it.
  dravex_imu_data_pose_t pose{{1, 2, 3, 0.1, 0.2, 0.3}};
  Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, DRAVEX_IMU_DATA_POSE, &pose);
  dravex_imu_data_euler_t euler{};
  // Each reading equals its index, so raw[8] == 8 shows that the ninth and last value arrived in
  // its own place.
  for (int i = 0; i < 9; i++) euler.raw.readings[i] = (float)i;
  euler.orientation = {1.1, 1.2, 1.3};
  Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, DRAVEX_IMU_DATA_EULER, &euler);
  // The position stays, the angles are replaced.
  EXPECT_EQ(p->pose.x, 1);
  EXPECT_EQ(p->pose.y, 2);
  EXPECT_EQ(p->pose.z, 3);
  EXPECT_EQ(p->pose.roll, 1.1);
  EXPECT_EQ(p->pose.pitch, 1.2);
  EXPECT_EQ(p->pose.yaw, 1.3);
  EXPECT_EQ(p->raw[8], 8.0f);

  // The readings not set here are zero. raw[1] therefore falls from 1 to 0, which shows that this
  // kind replaces the raw values instead of merging them. The yaw of 1.3 stays, because the
  // quaternion is not turned into angles.
  dravex_imu_data_quaternion_t quat{};
  quat.raw.readings[0] = 42;
  quat.raw.readings[3] = 3;
  quat.q0 = 0.5f;
  quat.q3 = -0.5f;
  Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, DRAVEX_IMU_DATA_QUATERNION, &quat);
  EXPECT_EQ(p->raw[0], 42.0f);
  EXPECT_EQ(p->raw[1], 0.0f);
  EXPECT_EQ(p->q0, 0.5f);
  EXPECT_EQ(p->q3, -0.5f);
  EXPECT_EQ(p->pose.yaw, 1.3);

  // The body sets no raw readings. The first three raw values are taken from the linear
  // acceleration, narrowed to float: 0.1, 0.2, 9.81. acc.z keeps the double, hence 9.81f in one
  // check and 9.81 in the other.
  dravex_imu_data_full_t full{};
  full.pose = {4, 5, 6, 0, 0, 0};
  full.vel = {0.5, 0, 0, 0, 0, 0.25};
  full.acc = {0.1, 0.2, 9.81, 0, 0, 0};
  Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, DRAVEX_IMU_DATA_FULL, &full);
  EXPECT_EQ(p->raw[0], 0.1f);
  EXPECT_EQ(p->raw[2], 9.81f);
  EXPECT_EQ(p->raw[3], 3.0f);  // the second triple stays
  EXPECT_EQ(p->pose.x, 4);
  EXPECT_EQ(p->vel.yaw, 0.25);
  EXPECT_EQ(p->acc.z, 9.81);
  EXPECT_EQ(p->q0, 0.5f);

  // Raw data touches the raw values alone: raw[0] drops from 0.1 to 0, while the pose from the
  // full message stays.
  dravex_imu_data_raw_t raw{};
  raw.readings[4] = 7;
  Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, DRAVEX_IMU_DATA_RAW, &raw);
  EXPECT_EQ(p->raw[0], 0.0f);
  EXPECT_EQ(p->raw[4], 7.0f);
  EXPECT_EQ(p->pose.x, 4);

  // The comparison is exact, including both newlines at the end, so an unknown kind must print
  // this warning once and nothing else.
  EXPECT_EQ(Stderr([&] { Put(dravexc_imu_putmsg, p, DRAVEX_IMU_CODE, 6, &raw); }),
            "dravexc warning   : warning : skipping imu message with unknown data "
            "subtype: 6\n\n");
  EXPECT_EQ(p->raw[4], 7.0f);
  dravexc_imu_destroy(p);
}

// Words are not cut at the spaces: each entry runs from the start of its word to the end of the
// text, so words[1] reads "to the door" and not "to".
TEST(SpeechRecognitionProxy, TextAndWords) {
  dravexc_test::Client c(1);
  dravexc_speechrecognition_t* p = dravexc_speechrecognition_create(c.get(), 0);
  char text[] = "go to the door";
  // sizeof counts the terminator too: 14 characters and the NUL make 15.
  dravex_speech_recognition_data_t d{sizeof text, text};
  EXPECT_EQ(Stderr([&] {
              Put(dravexc_speech_recognition_putmsg, p, DRAVEX_SPEECH_RECOGNITION_CODE, 1, &d);
            }),
            "data->text go to the door\n");
  EXPECT_STREQ(p->raw_text, "go to the door");
  EXPECT_NE(p->raw_text, text);  // a copy of its own
  ASSERT_EQ(p->word_count, 4);
  const char* starts[] = {"go to the door", "to the door", "the door", "door"};
  for (int i = 0; i < 4; i++) EXPECT_STREQ(p->words[i], starts[i]) << i;

  // The word count is the number of spaces kept plus one, even for an empty text. Only a message
  // with no character at all gives zero words.
  struct Case {
    const char* name;
    std::vector<char> chars;  // as they travel; the last one is the terminator's place
    const char* text;
    int words;
    const char* last_word;
  } cases[] = {
      {"no character", {}, "", 0, nullptr},
      {"only the terminator", {'\0'}, "", 1, ""},
      // The last character is always taken as the terminator's place, even
      // when the sender put a letter or a space there.
      {"no terminator", {'h', 'i', '!'}, "hi", 1, "hi"},
      {"space before the terminator", {'a', ' ', '\0'}, "a ", 2, ""},
      {"space in the terminator's place", {'a', ' '}, "a", 1, "a"},
  };
  // The same proxy serves every case, so each text must fully replace the one before. The first
  // case has to bring four words down to none.
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The count covers every character sent and the last one is dropped: 'h', 'i', '!' has count 3
    // and leaves "hi". An empty message pairs a count of 0 with a null pointer.
    dravex_speech_recognition_data_t m{(uint32_t)k.chars.size(),
                                       k.chars.empty() ? nullptr : k.chars.data()};
    std::string printed = Stderr([&] {
      Put(dravexc_speech_recognition_putmsg, p, DRAVEX_SPEECH_RECOGNITION_CODE, 1, &m);
    });
    EXPECT_EQ(printed, std::string("data->text ") + k.text + "\n");
    // Even a message without characters leaves an empty string here and not null, so a reader of
    // raw_text needs no null check after a message.
    ASSERT_NE(p->raw_text, nullptr);
    EXPECT_STREQ(p->raw_text, k.text);
    ASSERT_EQ(p->word_count, k.words);
    // With no words there is no last entry, and the index would be -1.
    if (k.words) {
      EXPECT_STREQ(p->words[k.words - 1], k.last_word);
    }
  }
  dravexc_speechrecognition_destroy(p);
}

// Two limits apply to each text, the count that was sent and the size of the field, and the
// smaller one decides how much is copied.
TEST(WifiProxy, TextsAreBoundedByTheirFields) {
  dravexc_test::Client c(1);
  dravexc_wifi_t* p = dravexc_wifi_create(c.get(), 0);
  dravex_wifi_link_t links[2] = {};
  strcpy(links[0].mac, "00:11:22:33:44:55");
  links[0].mac_count = 18;
  // Ten characters are copied without a terminator and the 22 that follow fill the field to 32.
  // Only the count tells the proxy where the text ends.
  memcpy(links[0].ip, "192.0.2.1/", 10);
  memset(links[0].ip + 10, 'x', 22);  // beyond the count
  links[0].ip_count = 10;
  memset(links[0].essid, 'E', 32);
  links[0].essid_count = 40;  // more than the field: 32 characters, no terminator
  links[0].mode = 1;
  links[0].freq = 2412;
  links[0].encrypt = 2;
  links[0].qual = 3;
  links[0].level = 4;
  links[0].noise = 5;
  links[1].essid_count = 6;
  strcpy(links[1].essid, "ESSID");
  dravex_wifi_data_t d{};
  d.links_count = 2;
  d.links = links;
  Put(dravexc_wifi_putmsg, p, DRAVEX_WIFI_CODE, 1, &d);
  ASSERT_EQ(p->link_count, 2);
  dravexc_wifi_link_t* l = dravexc_wifi_get_link(p, 0);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->mac, "00:11:22:33:44:55");
  // All 32 bytes are compared, so the rest of the field must be zeros and none of the 'x' bytes
  // may come through.
  EXPECT_EQ(std::string(l->ip, 32), std::string("192.0.2.1/") + std::string(22, '\0'));
  // A full field has no room for a terminator. It is compared by length, since a string comparison
  // would read past its end, and code using essid must bound its reads likewise.
  EXPECT_EQ(std::string(l->essid, 32), std::string(32, 'E'));
  EXPECT_EQ(l->mode, 1);
  EXPECT_EQ(l->encrypt, 2);
  EXPECT_EQ(l->freq, 2412.0);
  EXPECT_EQ(l->qual, 3);
  EXPECT_EQ(l->level, 4);
  EXPECT_EQ(l->noise, 5);
  EXPECT_STREQ(dravexc_wifi_get_link(p, 1)->essid, "ESSID");
  // Valid indexes run from 0 to link_count - 1. With two links, both 2 and -1 give null.
  EXPECT_EQ(dravexc_wifi_get_link(p, 2), nullptr);
  EXPECT_EQ(dravexc_wifi_get_link(p, -1), nullptr);

  // Whatever the data subtype; and an empty report empties the record.
  d.links_count = 0;
  Put(dravexc_wifi_putmsg, p, DRAVEX_WIFI_CODE, 9, &d);
  EXPECT_EQ(p->link_count, 0);
  EXPECT_EQ(dravexc_wifi_get_link(p, 0), nullptr);
  dravexc_wifi_destroy(p);
}

// A report of 300 voltages is cut to 255, so the last valid index is 254, whose value is 254 / 10
// = 25.4.
TEST(AioProxy, AtMost255Voltages) {
  dravexc_test::Client c(1);
  dravexc_aio_t* p = dravexc_aio_create(c.get(), 0);
  std::vector<float> v(300);
  for (size_t i = 0; i < v.size(); i++) v[i] = (float)i / 10;
  dravex_aio_data_t d{300, v.data()};
  Put(dravexc_aio_putmsg, p, DRAVEX_AIO_CODE, 1, &d);
  EXPECT_EQ(p->voltages_count, 255);
  EXPECT_EQ(dravexc_aio_get_data(p, 254), 25.4f);
  // The same array is sent with a smaller count. Index 2 was valid a moment ago and now must
  // abort, because the bound is the count of the latest message.
  d.voltages_count = 2;
  Put(dravexc_aio_putmsg, p, DRAVEX_AIO_CODE, 1, &d);
  EXPECT_EQ(p->count, 2);
  EXPECT_EQ(dravexc_aio_get_data(p, 1), 0.1f);
  // The death test runs the call in a child process, so the abort does not stop this test and the
  // proxy can still be destroyed below.
  EXPECT_DEATH(dravexc_aio_get_data(p, 2), "index < device->voltages_count");
  dravexc_aio_destroy(p);
}

TEST(Position1dProxy, StateAndPrint) {
  dravexc_test::Client c(1);
  dravexc_position1d_t* p = dravexc_position1d_create(c.get(), 0);
  dravex_position1d_data_t d{1.25f, -0.5f, 1, 6};
  // 1.25 and -0.5 are exact in binary, so the floats can be compared with double literals without
  // a tolerance.
  Put(dravexc_position1d_putmsg, p, DRAVEX_POSITION1D_CODE, 1, &d);
  EXPECT_EQ(p->pos, 1.25);
  EXPECT_EQ(p->vel, -0.5);
  EXPECT_EQ(p->stall, 1);
  EXPECT_EQ(p->status, 6);
  // The time is set by hand to make the printed line predictable. It shows three decimals, padded
  // to fourteen columns.
  p->info.data_time = 12.5;
  testing::internal::CaptureStdout();
  // A null prefix prints the bare heading. A given one goes before the heading only, not before
  // the line of values.
  dravexc_position1d_print(p, nullptr);
  dravexc_position1d_print(p, "arm");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#time\t\tpos\tvel\tstall\tstatus\n        12.500\t1.250\t-0.500\t1\t6\n"
            "arm: #time\t\tpos\tvel\tstall\tstatus\n        12.500\t1.250\t-0.500\t1\t6\n");
  dravexc_position1d_destroy(p);
}

// Requests and commands as the server receives them, their results, and
// what the replies put into the records.
TEST(ConversionProxies, RequestsAndCommands) {
  PushLink link;
  FakeServer& fs = link.server();
  dravex_pose3d_t poses[2] = {{0.1, 0, 0, 0, 0, 0.5}, {-0.1, 0, 0, 0, 0, -0.5}};
  // The geometry refers to poses, and the handlers below capture the geometries by reference. All
  // of them must stay alive and unchanged until the get_geom calls have been answered.
  dravex_sonar_geom_t sonar_geom{2, poses};
  dravex_fiducial_geom_t fid_geom{{1, 2, 3, 0, 0, 0}, {0.2, 0.3, 0.4}, {0.05, 0.06}};
  dravex_position1d_geom_t p1_geom{{1, 2, 0, 0, 0, 0.75}, {0.4, 0.9, 0.1}};
  fs.Handle(DRAVEX_SONAR_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_SONAR_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &sonar_geom)}}; });
  fs.Handle(DRAVEX_FIDUCIAL_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_FIDUCIAL_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &fid_geom)}}; });
  fs.Handle(DRAVEX_POSITION1D_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION1D_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Ack(r.msg, &p1_geom)}}; });
  // These requests need no data back, so the acknowledgement has no body.
  for (uint8_t s : {DRAVEX_POSITION1D_REQ_MOTOR_POWER, DRAVEX_POSITION1D_REQ_SET_ODOM})
    fs.Handle(DRAVEX_POSITION1D_CODE, DRAVEX_MSGTYPE_REQ, s,
              [&](const Received& r) { return Answer{{Ack(r.msg)}}; });
  fs.Handle(DRAVEX_IMU_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_IMU_REQ_SET_DATATYPE,
            [&](const Received& r) { return Answer{{Ack(r.msg)}}; });
  // This request alone is refused at first, to show how a refusal reaches the caller.
  fs.Handle(DRAVEX_IMU_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_IMU_REQ_RESET_ORIENTATION,
            [&](const Received& r) { return Answer{{Nack(r.msg)}}; });

  dravexc_sonar_t* sonar = dravexc_sonar_create(link.c(), 0);
  dravexc_fiducial_t* fid = dravexc_fiducial_create(link.c(), 0);
  dravexc_position1d_t* p1 = dravexc_position1d_create(link.c(), 0);
  dravexc_imu_t* imu = dravexc_imu_create(link.c(), 0);
  dravexc_aio_t* aio = dravexc_aio_create(link.c(), 0);

  // Before the geometry comes, a fiducial finder has a size to draw.
  EXPECT_EQ(fid->fiducial_geom.size.width, 0.01);
  EXPECT_EQ(fid->fiducial_geom.size.length, 0.1);
  EXPECT_EQ(fid->fiducial_geom.size.height, 0);

  ASSERT_EQ(dravexc_sonar_get_geom(sonar), 0) << dravexc_error_str();
  ASSERT_EQ(sonar->poses_count, 2u);
  EXPECT_EQ(sonar->poses[1].yaw, -0.5);
  ASSERT_EQ(dravexc_fiducial_get_geom(fid), 0);
  EXPECT_EQ(fid->fiducial_geom.pose.z, 3);
  EXPECT_EQ(fid->fiducial_geom.size.width, 0.2);
  EXPECT_EQ(fid->fiducial_geom.fiducial_size.length, 0.06);
  ASSERT_EQ(dravexc_position1d_get_geom(p1), 0);
  // The record keeps a planar pose of three values: the third is the yaw, 0.75, and not z, which
  // is 0 in the reply.
  EXPECT_EQ(p1->pose[0], 1);
  EXPECT_EQ(p1->pose[1], 2);
  EXPECT_EQ(p1->pose[2], 0.75);
  EXPECT_EQ(p1->size[0], 0.4);  // along x
  EXPECT_EQ(p1->size[1], 0.9);  // along y

  EXPECT_EQ(dravexc_position1d_enable(p1, 1), 0);
  EXPECT_EQ(dravexc_position1d_set_odom(p1, 2.5), 0);
  EXPECT_EQ(dravexc_imu_datatype(imu, 4), 0);
  // The refusal comes back as -2 here, while a refused sonar geometry below gives -1. A caller
  // that compares with -1 alone would miss this one.
  EXPECT_EQ(dravexc_imu_reset_orientation(imu, 3), -2);
  dravex_position1d_power_req_t power{};
  ASSERT_TRUE(fs.Requests(DRAVEX_POSITION1D_CODE, DRAVEX_POSITION1D_REQ_MOTOR_POWER)[0]
                  .msg.Decode(&power));
  EXPECT_EQ(power.state, 1);
  dravex_position1d_set_odom_req_t odom{};
  ASSERT_TRUE(fs.Requests(DRAVEX_POSITION1D_CODE, DRAVEX_POSITION1D_REQ_SET_ODOM)[0]
                  .msg.Decode(&odom));
  EXPECT_EQ(odom.position, 2.5f);
  dravex_imu_datatype_req_t type{};
  ASSERT_TRUE(fs.Requests(DRAVEX_IMU_CODE, DRAVEX_IMU_REQ_SET_DATATYPE)[0].msg.Decode(&type));
  EXPECT_EQ(type.value, 4);
  dravex_imu_reset_orientation_req_t reset{};
  ASSERT_TRUE(
      fs.Requests(DRAVEX_IMU_CODE, DRAVEX_IMU_REQ_RESET_ORIENTATION)[0].msg.Decode(&reset));
  EXPECT_EQ(reset.value, 3u);

  // A refused geometry leaves the record as it was.
  fs.Handle(DRAVEX_SONAR_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_SONAR_REQ_GET_GEOM,
            [&](const Received& r) { return Answer{{Nack(r.msg)}}; });
  // The handler just set takes the place of the earlier one for the same request. The count of 2
  // below is left from the first, accepted reply.
  EXPECT_EQ(dravexc_sonar_get_geom(sonar), -1);
  EXPECT_EQ(sonar->poses_count, 2u);

  EXPECT_EQ(dravexc_position1d_set_cmd_vel(p1, 0.5, 1), 0);
  // Both position calls send the same command subtype, so two are expected under it below. The
  // call without a velocity sends a speed of 0.
  EXPECT_EQ(dravexc_position1d_set_cmd_pos_with_vel(p1, 1.5, 0.25, 1), 0);
  EXPECT_EQ(dravexc_position1d_set_cmd_pos(p1, 2.5, 0), 0);
  EXPECT_EQ(dravexc_aio_set_output(aio, 3, 1.75f), 0);
  // The handlers above answer requests, not commands, so a result of 0 does not show that a
  // command arrived. Got is therefore told how many to expect.
  auto vel = Got(fs, DRAVEX_POSITION1D_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION1D_CMD_VEL, 1);
  auto pos = Got(fs, DRAVEX_POSITION1D_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION1D_CMD_POS, 2);
  auto out = Got(fs, DRAVEX_AIO_CODE, DRAVEX_MSGTYPE_CMD, DRAVEX_AIO_CMD_STATE, 1);
  ASSERT_EQ(vel.size(), 1u);
  ASSERT_EQ(pos.size(), 2u);
  ASSERT_EQ(out.size(), 1u);
  dravex_position1d_cmd_vel_t v{};
  ASSERT_TRUE(vel[0].msg.Decode(&v));
  EXPECT_EQ(v.speed, 0.5f);
  EXPECT_EQ(v.state, 1);
  dravex_position1d_cmd_pos_t c1{}, c2{};
  ASSERT_TRUE(pos[0].msg.Decode(&c1));
  ASSERT_TRUE(pos[1].msg.Decode(&c2));
  EXPECT_EQ(c1.position, 1.5f);
  EXPECT_EQ(c1.speed, 0.25f);
  EXPECT_EQ(c1.state, 1);
  EXPECT_EQ(c2.position, 2.5f);
  EXPECT_EQ(c2.speed, 0.0f);
  EXPECT_EQ(c2.state, 0);
  dravex_aio_cmd_t a{};
  ASSERT_TRUE(out[0].msg.Decode(&a));
  EXPECT_EQ(a.id, 3u);
  EXPECT_EQ(a.voltage, 1.75f);

  // Sonar ranges, widened.
  float ranges[2] = {0.25f, 3.5f};
  // Both ranges are exact in binary, so the doubles in the record must equal the floats exactly.
  dravex_sonar_data_t scan{2, ranges};
  ASSERT_EQ(link.Deliver({Msg(DRAVEX_SONAR_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &scan)}),
            std::vector<int>{1});
  ASSERT_EQ(sonar->scan_count, 2u);
  EXPECT_EQ(sonar->scan[0], 0.25);
  EXPECT_EQ(sonar->scan[1], 3.5);

  // The proxies were created on the link's client, so they are destroyed while link still exists.
  dravexc_aio_destroy(aio);
  dravexc_imu_destroy(imu);
  dravexc_position1d_destroy(p1);
  dravexc_fiducial_destroy(fid);
  dravexc_sonar_destroy(sonar);
}

}  // namespace
