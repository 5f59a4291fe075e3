// The Roomba and Create serial libraries against an emulated robot on a
// pseudo-terminal: the drive arithmetic, packet decoding and odometry, the
// opening sequences and the one-shot commands.
#include <gtest/gtest.h>
#include <math.h>
#include <termios.h>

#include <string>

#include "create_comms.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/robot_emulators.h"
#include "irobot_link.h"
#include "irobot_packets.h"
#include "roomba_comms.h"

namespace {

using dravex_test::Bytes;

// Speed in m/s and turn rate in rad/s, with the five bytes expected for them: the opcode, then
// speed and radius in mm, both signed and high byte first.
struct DriveCase {
  double tv, rv;
  Bytes bytes;
};

// The radius is speed over turn rate, then halved: 0.3 / 0.5 is 600 mm, sent as 300 or 0x012C. For
// 0.5 / 0.01 even the half is 25000 mm, so it is held at 2000, 0x07D0. Spinning on the spot uses
// radius 1 or -1 and a speed of 258 mm/s per rad/s: 3 rad/s gives 774, 0x0306. Driving straight
// has the special radius 0x8000.
TEST(IRobotDrive, SpeedAndRadiusBytes) {
  const DriveCase cases[] = {
      {0.2, 0, {0x89, 0x00, 0xC8, 0x80, 0x00}},    // straight
      {0, 1, {0x89, 0x01, 0x02, 0x00, 0x01}},      // spin left
      {0, -1, {0x89, 0x01, 0x02, 0xFF, 0xFF}},     // spin right
      {0.3, 0.5, {0x89, 0x01, 0x2C, 0x01, 0x2C}},  // radius 600, halved
      {0.5, 0.01, {0x89, 0x01, 0xF4, 0x07, 0xD0}}, // radius held at +2000
      {0.5, -0.01, {0x89, 0x01, 0xF4, 0xF8, 0x30}},// and at -2000
      {1, 0, {0x89, 0x01, 0xF4, 0x80, 0x00}},      // speed held at 500
      {-1, 0, {0x89, 0xFE, 0x0C, 0x80, 0x00}},     // and at -500
      {0, 3, {0x89, 0x03, 0x06, 0x00, 0x01}},      // spin speed not limited to 500
      {0, 200, {0x89, 0x7F, 0xFF, 0x00, 0x01}},    // but to 16 bits
      {0, 0, {0x89, 0x00, 0x00, 0x80, 0x00}},      // stop
  };
  for (const DriveCase& c : cases) {
    uint8_t out[5];
    ASSERT_EQ(irobot_drive_bytes(c.tv, c.rv, out), 0);
    EXPECT_EQ(Bytes(out, out + 5), c.bytes) << c.tv << ", " << c.rv;
  }
  uint8_t out[5];
  // Infinity and NaN have no integer form, so either argument being one must be refused, not
  // clamped like a large finite speed.
  EXPECT_EQ(irobot_drive_bytes(NAN, 0, out), -1);
  EXPECT_EQ(irobot_drive_bytes(0.1, INFINITY, out), -1);
}

// One record takes all packets of this test in turn, so each odometry check builds on the position
// and heading left by the packets before it.
TEST(IRobotDecode, RoombaOdometryFlagsAndBattery) {
  roomba_link_t* r = roomba_create("/dev/null");
  SciPacket p;
  p.distance = 100;
  // Five bits: two for the bumpers and three for the wheel drops, which the sums below count.
  p.bumps = 0x1F;
  p.wall = 1;
  p.dirt_left = 7;
  p.dirt_right = 200;
  p.voltage = 15000;
  p.current = -1000;
  p.temperature = -5;
  p.charge = 1000;
  p.capacity = 2000;
  Bytes b = p.Bytes();
  // These two bytes are set in the finished packet: four button bits here, five over-current bits
  // in the next line.
  b[11] = 0x0F;  // every button
  b[7] = 0x1F;   // every over-current flag
  ASSERT_EQ(roomba_parse_sensor_packet(r, b.data(), 26), 0);
  // 100 mm at heading zero moves the robot along x only.
  EXPECT_NEAR(r->odom_x, 0.1, 1e-12);
  EXPECT_NEAR(r->odom_y, 0, 1e-12);
  EXPECT_EQ(r->bumper_left + r->bumper_right, 2u);
  EXPECT_EQ(r->wheeldrop_caster + r->wheeldrop_left + r->wheeldrop_right, 3);
  EXPECT_EQ(r->wall, 1);
  EXPECT_EQ(r->dirt_left, 7);
  EXPECT_EQ(r->dirt_right, 200);
  EXPECT_EQ(r->button_power + r->button_spot + r->button_clean + r->button_max, 4);
  EXPECT_EQ(r->overcurrent_driveleft + r->overcurrent_driveright + r->overcurrent_mainbrush +
                r->overcurrent_sidebrush + r->overcurrent_vacuum,
            5);
  // The packet counts in thousandths, so 15000 reads as 15.0 V and -1000 as -1.0 A; the
  // temperature is taken over unscaled.
  EXPECT_DOUBLE_EQ(r->voltage, 15.0);
  EXPECT_DOUBLE_EQ(r->current, -1.0);
  EXPECT_DOUBLE_EQ(r->temperature, -5.0);
  EXPECT_DOUBLE_EQ(r->charge, 1.0);
  EXPECT_DOUBLE_EQ(r->capacity, 2.0);

  // 129 mm of wheel difference turn the Roomba by 1 rad; the next metre
  // goes along the new heading.
  p = SciPacket();
  // 2 * 0.129 m over the 0.258 m axle is exactly 1 rad.
  p.angle = 129;
  b = p.Bytes();
  roomba_parse_sensor_packet(r, b.data(), 26);
  EXPECT_NEAR(r->odom_yaw, 1.0, 1e-12);
  p = SciPacket();
  p.distance = 1000;
  b = p.Bytes();
  roomba_parse_sensor_packet(r, b.data(), 26);
  // The 0.1 m from the first packet remains and the new metre is split by the heading of 1 rad.
  EXPECT_NEAR(r->odom_x, 0.1 + cos(1.0), 1e-9);
  EXPECT_NEAR(r->odom_y, sin(1.0), 1e-9);

  // Many turns keep the heading in [-pi, pi].
  p = SciPacket();
  // One such packet turns by 60 / 0.258, about 232.6 rad or 37 full turns, so taking off a single
  // turn would not bring the heading back into range.
  p.angle = 30000;
  b = p.Bytes();
  for (int i = 0; i < 50; ++i) {
    roomba_parse_sensor_packet(r, b.data(), 26);
    ASSERT_LE(fabs(r->odom_yaw), M_PI);
  }

  // A packet of the wrong size changes nothing.
  double x = r->odom_x;
  testing::internal::CaptureStdout();
  // One byte short is enough for refusal, even though the buffer itself holds a whole packet.
  EXPECT_EQ(roomba_parse_sensor_packet(r, b.data(), 25), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "roomba_parse_sensor_packet():packet is wrong size"),
            std::string::npos);
  EXPECT_EQ(r->odom_x, x);
  roomba_destroy(r);
}

// The same packet layout is read differently for a Create: the angle is in degrees, and the two
// dirt bytes are ignored.
TEST(IRobotDecode, CreateAngleInDegreesAndNoDirtDetectors) {
  create_link_t* c = create_create("/dev/null");
  EXPECT_EQ(c->odom_x + c->odom_y + c->odom_yaw, 0);
  SciPacket p;
  p.angle = 90;
  p.distance = 100;
  p.dirt_left = 9;
  p.dirt_right = 9;
  Bytes b = p.Bytes();
  ASSERT_EQ(create_parse_sensor_packet(c, b.data(), 26), 0);
  EXPECT_NEAR(c->odom_yaw, M_PI / 2, 1e-12);
  // The turn is applied before the distance: at a heading of 90 degrees the 100 mm go entirely
  // into y.
  EXPECT_NEAR(c->odom_y, 0.1, 1e-12);
  // The packet carried 9 in both dirt bytes, so zero shows that they were not copied.
  EXPECT_EQ(c->dirt_left, 0);
  EXPECT_EQ(c->dirt_right, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_parse_sensor_packet(c, b.data(), 27), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "create_parse_sensor_packet():packet is wrong size"),
            std::string::npos);
  create_destroy(c);
}

// The emulator answers through the pseudo-terminal it is given, so dev has to be declared, and
// thus constructed, before robot.
struct SciPeer : ::testing::Test {
  dravex_test::PtyPeer dev;
  dravex_test::SciEmulator robot{dev};
};

// Both command modes and both line speeds are run through a whole cycle of open, refused second
// open, close and refused second close.
TEST_F(SciPeer, RoombaOpenSendsTheModesAndReadsAFirstPacket) {
  struct Case {
    uint8_t fullcontrol;
    int roomba500;
    Bytes start;
    speed_t speed;
  };
  // The opening bytes are 128 and 130, then 132 for full control only, and finally 0x8E 0x00, the
  // request for the first sensor packet.
  const Case cases[] = {
      {0, 0, {0x80, 0x82, 0x8E, 0x00}, B57600},
      {1, 1, {0x80, 0x82, 0x84, 0x8E, 0x00}, B115200},
  };
  for (const Case& k : cases) {
    // The pseudo-terminal is shared by both cases, so bytes from the previous one must go before
    // the exact comparison.
    dev.ClearWritten();
    SciPacket p;
    p.distance = 50;
    // Queued before the opening because roomba_open itself already asks for a packet and decodes
    // it.
    robot.QueuePacket(p.Bytes());
    roomba_link_t* r = roomba_create(dev.SlavePath().c_str());
    ASSERT_EQ(roomba_open(r, k.fullcontrol, k.roomba500), 0);
    EXPECT_EQ(r->mode, k.fullcontrol ? 3 : 2);
    EXPECT_EQ(dev.Written(), k.start);
    struct termios t = dev.Settings();
    EXPECT_EQ(cfgetispeed(&t), k.speed);
    EXPECT_EQ(cfgetospeed(&t), k.speed);
    // The first packet starts the odometry.
    EXPECT_NEAR(r->odom_x, 0.05, 1e-12);

    testing::internal::CaptureStdout();
    // The refused opening must leave the existing connection alone, which the descriptor check
    // below confirms.
    EXPECT_EQ(roomba_open(r, 0, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("roomba connection already open!"),
              std::string::npos);
    EXPECT_GE(r->fd, 0);

    dev.ClearWritten();
    EXPECT_EQ(roomba_close(r), 0);
    EXPECT_EQ(r->fd, -1);
    // Closing sends a stop first, so the robot does not drive on without a controller.
    EXPECT_EQ(dev.Written(), (Bytes{0x89, 0, 0, 0x80, 0}));
    EXPECT_EQ(roomba_close(r), -1);
    roomba_destroy(r);
  }
}

// Unlike the Roomba, the Create drops what the first packet says about movement. Its mode byte is
// 0x83 for safe or 0x84 for full, with no control byte before it.
TEST_F(SciPeer, CreateOpenSendsSafeOrFullAndZeroesTheOdometry) {
  for (uint8_t full : {0, 1}) {
    dev.ClearWritten();
    SciPacket p;
    // Distance and angle are both non-zero, so the zeros expected below can only come from a
    // reset.
    p.distance = 300;
    p.angle = 45;
    robot.QueuePacket(p.Bytes());
    create_link_t* c = create_create(dev.SlavePath().c_str());
    ASSERT_EQ(create_open(c, full), 0);
    EXPECT_EQ(dev.Written(), (Bytes{0x80, (uint8_t)(full ? 0x84 : 0x83), 0x8E, 0x00}));
    EXPECT_EQ(c->mode, full ? 3 : 2);
    EXPECT_EQ(c->odom_x, 0);
    EXPECT_EQ(c->odom_y, 0);
    EXPECT_EQ(c->odom_yaw, 0);
    struct termios t = dev.Settings();
    EXPECT_EQ(cfgetispeed(&t), B57600);
    EXPECT_EQ(create_close(c), 0);
    create_destroy(c);
  }
}

// Both failures must leave the descriptor at -1. They are told apart by their messages: a failed
// open goes to standard error, a missing answer to standard output.
TEST_F(SciPeer, OpenFailsOnAMissingPortAndASilentRobot) {
  roomba_link_t* r = roomba_create("/dev/no-such-roomba");
  testing::internal::CaptureStderr();
  EXPECT_EQ(roomba_open(r, 0, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("roomba_open():open():"),
            std::string::npos);
  EXPECT_EQ(r->fd, -1);
  roomba_destroy(r);

  robot.SetSilent(true);
  r = roomba_create(dev.SlavePath().c_str());
  testing::internal::CaptureStdout();
  // The port opens and the mode bytes go out, but no packet follows, so the opening fails at its
  // last step and has to close the port again.
  EXPECT_EQ(roomba_open(r, 0, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("roomba_get_sensors: poll timeout"), std::string::npos);
  EXPECT_NE(out.find("roomba_open():failed to get data"), std::string::npos);
  EXPECT_EQ(r->fd, -1);
  // The record stays usable: a robot that answers now opens it.
  robot.SetSilent(false);
  EXPECT_EQ(roomba_open(r, 0, 0), 0);
  roomba_close(r);
  roomba_destroy(r);
}

TEST_F(SciPeer, AShortAnswerOrAHangupFailsThePoll) {
  roomba_link_t* r = roomba_create(dev.SlavePath().c_str());
  ASSERT_EQ(roomba_open(r, 0, 0), 0);
  // Ten bytes of a packet, then nothing: the poll times out and the record
  // stays as it was.
  robot.QueuePacket(Bytes(10, 0xFF));
  double x = r->odom_x;
  testing::internal::CaptureStdout();
  EXPECT_EQ(roomba_get_sensors(r, 200), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("roomba_get_sensors: poll timeout"),
            std::string::npos);
  EXPECT_EQ(r->odom_x, x);
  EXPECT_EQ(r->bumper_left, 0u);

  dev.Hangup();
  // A hangup may surface as an error from a system call, printed to standard error, or as an end
  // of stream on standard output, so both are captured and searched together.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(roomba_get_sensors(r, 1000), -1);
  std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("roomba_get_sensors"), std::string::npos) << said;
  roomba_close(r);
  roomba_destroy(r);
}

// Each command is checked by its exact bytes and by its place in the order sent, first for the
// Roomba and then for the Create on the same line.
TEST_F(SciPeer, OneShotCommands) {
  roomba_link_t* r = roomba_create(dev.SlavePath().c_str());
  ASSERT_EQ(roomba_open(r, 0, 0), 0);
  robot.ClearCommands();
  const uint8_t notes[2] = {60, 62}, lengths[2] = {16, 32};
  EXPECT_EQ(roomba_clean(r), 0);
  EXPECT_EQ(roomba_forcedock(r), 0);
  // A song of no notes is still sent, as its header alone: 0x8C, the song number and a zero
  // length.
  EXPECT_EQ(roomba_set_song(r, 4, 0, notes, lengths), 0);
  EXPECT_EQ(roomba_set_song(r, 1, 2, notes, lengths), 0);
  EXPECT_EQ(roomba_play_song(r, 1), 0);
  EXPECT_EQ(roomba_vacuum(r, 7), 0);
  EXPECT_EQ(roomba_set_speeds(r, 0.3, 0.5), 0);
  // Refused before writing, which is why the expected list below has a single drive command.
  EXPECT_EQ(roomba_set_speeds(r, NAN, 0.5), -1);
  testing::internal::CaptureStdout();
  // The five LED values are packed into one byte: dirt detect 1, clean 4 and status 3 shifted up
  // by four bits give 0x35, printed as 53.
  EXPECT_EQ(roomba_set_leds(r, 1, 0, 1, 0, 3, 200, 255), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Set LEDS[53][200][255]"),
            std::string::npos);
  // The bytes reach the emulator with a delay, so the test waits for the last command before
  // comparing the whole list.
  ASSERT_TRUE(robot.WaitCommand({0x8B, 0x35, 0xC8, 0xFF}));
  const std::vector<Bytes> want = {{0x87},
                                   {0x8F},
                                   {0x8C, 4, 0},
                                   {0x8C, 1, 2, 60, 16, 62, 32},
                                   {0x8D, 1},
                                   {0x8A, 7},
                                   {0x89, 0x01, 0x2C, 0x01, 0x2C},
                                   {0x8B, 0x35, 0xC8, 0xFF}};
  EXPECT_EQ(robot.Commands(), want);
  roomba_close(r);
  roomba_destroy(r);

  create_link_t* c = create_create(dev.SlavePath().c_str());
  ASSERT_EQ(create_open(c, 0), 0);
  robot.ClearCommands();
  EXPECT_EQ(create_run_demo(c, 1), 0);
  // The length of 1 counts notes, so only the first pair, 60 and 16, goes out although the arrays
  // hold two.
  EXPECT_EQ(create_set_song(c, 2, 1, notes, lengths), 0);
  EXPECT_EQ(create_vacuum(c, 0), 0);
  ASSERT_TRUE(robot.WaitCommand({0x8A, 0}));
  EXPECT_EQ(robot.Commands(), (std::vector<Bytes>{{0x88, 1}, {0x8C, 2, 1, 60, 16}, {0x8A, 0}}));
  create_close(c);
  create_destroy(c);
}

}  // namespace
