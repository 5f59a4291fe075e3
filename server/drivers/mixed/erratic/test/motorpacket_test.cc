// Decoding the Erratic motor packet.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "erratic_robot_params.h"
#include "motorpacket.h"

namespace {

// A zeroed packet of 20 bytes, the shortest that Parse accepts. The setters return the packet, so
// calls can be chained and end in b.
struct Packet {
  unsigned char b[20] = {};
  Packet& X(int counter) {
    b[1] = counter & 0xFF;
    b[2] = (unsigned char)(0xF0 | ((counter >> 8) & 0x0F));  // the high bits are not part of it
    return *this;
  }
  Packet& Y(int counter) {
    b[4] = counter & 0xFF;
    b[5] = (counter >> 8) & 0x0F;
    return *this;
  }
  // Writes the low byte first; a negative value leaves its two's complement bytes, so -101 becomes
  // 9B FF.
  Packet& Word(int at, int v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
    return *this;
  }
};

class MotorPacketTest : public ::testing::Test {
 protected:
  RobotParams_t factors = {1.0, 1.0, 1.0, 1.0};
  RobotParams_t* saved = nullptr;
  ErraticMotorPacket mp;
  void SetUp() override {
    saved = RobotParams[0];
    // The global row points into this fixture, so TearDown has to put the old pointer back before
    // the fixture is gone. Tests can change a factor between packets because Parse looks the row
    // up each time.
    RobotParams[0] = &factors;
    mp.xpos = mp.ypos = INT_MAX;
  }
  void TearDown() override { RobotParams[0] = saved; }
};

TEST_F(MotorPacketTest, PositionChangeOnTheCircularCounter) {
  struct Case {
    unsigned short from, to;
    // Covers the wrap both ways, the two half-turn ties, a plain step and no step.
    int step;
  } cases[] = {{4090, 5, 11}, {5, 4090, -11}, {0, 2048, -2048}, {2048, 0, 2048}, {10, 20, 10}, {7, 7, 0}};
  for (const Case& c : cases) EXPECT_EQ(mp.PositionChange(c.from, c.to), c.step) << c.from << "->" << c.to;
}

TEST_F(MotorPacketTest, ShortBufferChangesNothing) {
  Packet p;
  p.b[0] = 0x33;
  p.X(100);
  ErraticMotorPacket before = mp;
  // One byte short. The status and the x counter are filled in, so even a partial decode would
  // show in the comparison.
  EXPECT_EQ(mp.Parse(p.b, 19), 0);
  EXPECT_EQ(memcmp(&before, &mp, sizeof mp), 0);
  EXPECT_EQ(mp.Parse(p.b, 20), 1);
  EXPECT_EQ(mp.status, 0x33);
}

TEST_F(MotorPacketTest, FirstPacketSetsTheReferenceThenStepsAccumulate) {
  factors.distance_factor = 2.0;
  Packet p;
  ASSERT_EQ(mp.Parse(p.X(4000).Y(300).b, 20), 1);
  EXPECT_EQ(mp.xpos, 0);
  EXPECT_EQ(mp.ypos, 0);
  EXPECT_EQ(mp.rawxpos, 4000);
  EXPECT_EQ(mp.rawypos, 300);

  mp.Parse(p.X(10).Y(290).b, 20);  // +106 counts wraps to a step of +106 * 2: a glitch
  EXPECT_EQ(mp.xpos, 0);
  EXPECT_EQ(mp.rawxpos, 10);
  // The y axis goes its own way: -10 counts times 2 is -20, although the x step of the same packet
  // was dropped.
  EXPECT_EQ(mp.ypos, -20);
  mp.Parse(p.X(4090).Y(290).b, 20);  // -16 counts across the wrap
  // Measured from 10, the counter of the dropped packet: -16 times 2 is -32.
  EXPECT_EQ(mp.xpos, -32);

  // A step of exactly 100 mm counts, one that rounds to 101 does not.
  factors.distance_factor = 1.0;
  // The counter goes from 4090 to 94, 100 counts across the wrap, and -32 + 100 = 68.
  mp.Parse(p.X((4090 + 100) % 4096).b, 20);
  EXPECT_EQ(mp.xpos, 68);
  factors.distance_factor = 1.006;
  // 100 x 1.006 = 100.6 rounds to 101 and is dropped, yet the raw counter still moves to 194.
  mp.Parse(p.X((94 + 100) % 4096).b, 20);
  EXPECT_EQ(mp.xpos, 68);
  EXPECT_EQ(mp.rawxpos, 194);
}

TEST_F(MotorPacketTest, FieldsAndFactors) {
  factors.velocity_factor = 1.5;
  factors.control_factor = 0.5;
  Packet p;
  p.Word(7, -1024).Word(9, -101).Word(11, 300).Word(16, 7);
  p.b[13] = 126;
  p.b[14] = 0xFE;  // only bit 0 counts
  p.b[15] = 0x03;
  ASSERT_EQ(mp.Parse(p.b, 20), 1);
  EXPECT_EQ(mp.angle, -1024);
  EXPECT_EQ(mp.lvel, -152);  // rint(-151.5) rounds to even
  EXPECT_EQ(mp.rvel, 450);
  EXPECT_EQ(mp.control, 4);  // rint(3.5)
  EXPECT_EQ(mp.battery, 126);
  EXPECT_EQ(mp.lwstall, 0);
  EXPECT_EQ(mp.rwstall, 1);

  factors.velocity_factor = 4.0;  // 30000 * 4 keeps its low 16 bits
  mp.Parse(p.Word(9, 30000).b, 20);
  // The low 16 bits of 120000 read as a signed number are -11072.
  EXPECT_EQ(mp.lvel, (int16_t)(uint16_t)120000);
}

TEST_F(MotorPacketTest, Fill) {
  factors.turn_factor = 0.5;
  mp.xpos = 1500;
  mp.ypos = -250;
  mp.angle = 1024;
  mp.lvel = 101;
  mp.rvel = 200;
  mp.battery = 126;
  mp.rwstall = 1;
  dravex_erratic_data d = {};
  mp.Fill(&d);
  EXPECT_DOUBLE_EQ(d.position.position.x, 1.5);
  EXPECT_DOUBLE_EQ(d.position.position.y, -0.25);
  EXPECT_DOUBLE_EQ(d.position.position.yaw, M_PI / 2);
  EXPECT_DOUBLE_EQ(d.position.velocity.x, 0.150);  // (101 + 200) / 2 in integers
  EXPECT_EQ(d.position.velocity.y, 0);
  // The wheel difference is 200 - 101 = 99, and 2 / 0.5 makes the divisor 4.
  EXPECT_DOUBLE_EQ(d.position.velocity.yaw, 99 * 0.596 / 4);
  EXPECT_EQ(d.position.stall, 1);
  EXPECT_EQ(d.power.valid, 9u);
  EXPECT_FLOAT_EQ(d.power.volts, 12.6f);
  EXPECT_FLOAT_EQ(d.power.percent, 105.0f);

  // Against a reference pose a quarter turn round, with an offset.
  mp.x_offset = 500;
  mp.y_offset = 750;
  mp.angle_offset = 1024;
  mp.lvel = -3;
  mp.rvel = 0;
  mp.rwstall = 0;
  mp.Fill(&d);
  EXPECT_NEAR(d.position.position.x, -1.0, 1e-12);  // (1.0, -1.0) seen from a frame turned by pi/2
  EXPECT_NEAR(d.position.position.y, -1.0, 1e-12);
  // The packet's angle equals the offset, so the heading in the reference frame is zero.
  EXPECT_DOUBLE_EQ(d.position.position.yaw, 0);
  EXPECT_DOUBLE_EQ(d.position.velocity.x, -0.001);  // -3 / 2 truncates to -1
  EXPECT_EQ(d.position.stall, 0);
}

TEST_F(MotorPacketTest, UnknownModelRowIsRefused) {
  Packet p;
  // The table has one row, so index 5 names none; the second half covers a valid index whose row
  // is null. Both must be refused alike.
  mp.param_index = 5;
  EXPECT_EQ(mp.Parse(p.X(10).b, 20), 0);
  EXPECT_EQ(mp.xpos, INT_MAX);
  mp.param_index = 0;
  RobotParams[0] = nullptr;
  EXPECT_EQ(mp.Parse(p.b, 20), 0);
}

TEST_F(MotorPacketTest, Print) {
  mp.lwstall = 1;
  mp.status = 0xab;
  mp.battery = 120;
  mp.xpos = 5;
  mp.ypos = -6;
  mp.ptu = 7;
  mp.timer = 8;
  mp.angle = -9;
  mp.lvel = 10;
  mp.rvel = 11;
  mp.control = 12;
  testing::internal::CaptureStdout();
  mp.Print();
  // The status has no line end of its own, so the battery follows directly after the hex digits,
  // and the text is compared to the last character.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lwstall:1 rwstall:0\nstatus: 0xabbattery: 120\nxpos: 5 ypos:-6 ptu:7 timer:8\n"
            "angle: -9 lvel: 10 rvel: 11 control: 12\n");
}

}  // namespace
