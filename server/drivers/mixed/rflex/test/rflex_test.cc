// The rFLEX controller link against a controller played on a
// pseudo-terminal: the frames of each command, the drain and frame check,
// and the report readers (motor, system, infrared, sonar, joystick,
// digital I/O with bumpers and the home switch).
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dravex_test/byte_peer.h"
#include "dravex_test/wait.h"
#include "rflex-io.h"
#include "rflex_commands.h"
#include "rflex_configs.h"

namespace {

using dravex_test::Bytes;

// Builds one frame as it goes over the wire: 0x1B 0x02, port, id, opcode, data length, the data,
// checksum, 0x1B 0x03. That is nine bytes around the data, and since the length is a single byte,
// data must stay within 255 bytes.
Bytes Frame(int port, int opcode, const Bytes& data, int id = 0) {
  Bytes f;
  f.reserve(data.size() + 9);
  for (uint8_t b : {(uint8_t)0x1B, (uint8_t)0x02, (uint8_t)port, (uint8_t)id, (uint8_t)opcode,
                    (uint8_t)data.size()})
    f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  uint8_t crc = 0;
  // The checksum is the XOR from the port through the last data byte, without the two start bytes.
  // Port 2, id 0, opcode 0x0A and length 0 give 0x08.
  for (size_t i = 2; i < f.size(); ++i) crc ^= f[i];
  f.push_back(crc);
  f.push_back(0x1B);
  f.push_back(0x03);
  return f;
}

// Appends a 32-bit number with its highest byte first, so 100000 becomes 00 01 86 A0.
void Put32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back((uint8_t)(v >> s));
}

// A motor report: axis, position, velocity; n = 29 unless cut.
Bytes MotorReport(int axis, int32_t position, int32_t velocity = 0, size_t n = 29) {
  // The axis lands at data offset 8, the position at 9 to 12 and the velocity at 13 to 16.
  Bytes d;
  Put32(&d, 0);
  Put32(&d, 0);
  d.push_back((uint8_t)axis);
  Put32(&d, (uint32_t)position);
  Put32(&d, (uint32_t)velocity);
  Put32(&d, 0);
  Put32(&d, 0);
  // The fields above make 25 bytes. The default of 29 pads them with zeros, while 16 cuts off the
  // last byte of the velocity.
  d.resize(n);
  return Frame(2, 33, d);
}

// One command as the controller received it, without start, length, checksum and end. The
// comparison and the stream operator let EXPECT_EQ compare whole frames and print them when they
// differ.
struct SentFrame {
  int port, id, opcode;
  Bytes data;
  bool operator==(const SentFrame& o) const {
    return port == o.port && id == o.id && opcode == o.opcode && data == o.data;
  }
};

std::ostream& operator<<(std::ostream& os, const SentFrame& f) {
  os << "port " << f.port << " id " << f.id << " op " << f.opcode << " data";
  for (uint8_t b : f.data) os << " " << std::hex << (int)b << std::dec;
  return os;
}

// The frames in bytes written, each with its checksum and end checked.
std::vector<SentFrame> Frames(const Bytes& w) {
  std::vector<SentFrame> out;
  size_t i = 0;
  // Nine bytes is a frame without data. A frame whose tail has not arrived ends the loop and is
  // left out, so callers that need an exact count wait for the bytes first.
  while (i + 9 <= w.size()) {
    EXPECT_EQ(w[i], 0x1B);
    EXPECT_EQ(w[i + 1], 0x02);
    size_t n = w[i + 5];
    if (i + 9 + n > w.size()) break;
    uint8_t crc = 0;
    for (size_t k = i + 2; k < i + 6 + n; ++k) crc ^= w[k];
    EXPECT_EQ(w[i + 6 + n], crc);
    EXPECT_EQ(w[i + 7 + n], 0x1B);
    EXPECT_EQ(w[i + 8 + n], 0x03);
    out.push_back({w[i + 2], w[i + 3], w[i + 4], Bytes(w.begin() + (long)i + 6, w.begin() + (long)(i + 6 + n))});
    i += 9 + n;
  }
  return out;
}

// The data of an axis command: 1 + 3 x 4 + 1 = 14 bytes, which makes a frame of 23 bytes.
Bytes AxisData(int axis, uint32_t speed, uint32_t accel, uint32_t torque, int dir) {
  Bytes d = {(uint8_t)axis};
  Put32(&d, speed);
  Put32(&d, accel);
  Put32(&d, torque);
  d.push_back((uint8_t)dir);
  return d;
}

// Gives each test an opened and initialised link to a pseudo-terminal. The status record and the
// configuration are shared by the whole process, so the record is reset before and after each test
// and the configuration is refilled, which keeps one test's readings out of the next.
struct Rflex : ::testing::Test {
  dravex_test::PtyPeer dev;
  int fd = -1;
  // The configuration keeps pointers to these two arrays, so they are members and not locals of
  // SetUp.
  int sonars_in_bank[1] = {4};
  int ir_in_bank[1] = {3};

  void SetUp() override {
    ASSERT_TRUE(dev.ok());
    rflex_reset_for_test();
    rflex_configs = rflex_config_t{};
    rflex_configs.odo_distance_conversion = 100;
    // 1000 counts per radian make a full turn 6283 counts, which the home switch test relies on.
    rflex_configs.odo_angle_conversion = 1000;
    rflex_configs.trans_acceleration = 2;
    rflex_configs.home_bearing_address = 0x30;
    rflex_configs.joy_trans_scale = 0.01;
    rflex_configs.joy_rot_scale = 0.001;
    rflex_configs.sonar_count = 4;
    rflex_configs.sonar_report_max = 16;
    rflex_configs.sonar_echo_depth = 3;
    rflex_configs.sonar_bank_count = 1;
    rflex_configs.sonar_bank_stride = 4;
    rflex_configs.sonars_in_bank = sonars_in_bank;
    rflex_configs.sonar_max_range = 3000;
    rflex_configs.bumper_count = 12;
    rflex_configs.bumper_address = 0x40;
    rflex_configs.bumper_style = 0;
    rflex_configs.ir_count = 3;
    rflex_configs.ir_bank_count = 1;
    rflex_configs.ir_in_bank = ir_in_bank;
    RFLEX::joy_control = 0;
    std::string path = dev.SlavePath();
    testing::internal::CaptureStdout();
    ASSERT_EQ(rflex_open_connection(&path[0], &fd), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "trying port " + path + "\n");
    rflex_initialize(fd, 1000, 2000, 0, 0);
    // The startup frames: 8 and 4 data bytes, none, and two axis commands of 23 bytes each.
    // Waiting for them all means a test that notes the size of Written() starts counting after
    // them, on a frame boundary.
    ASSERT_TRUE(dev.WaitWritten(17 + 13 + 9 + 46));
  }
  void TearDown() override {
    if (fd >= 0) {
      testing::internal::CaptureStdout();
      rflex_close_connection(&fd);
      testing::internal::GetCapturedStdout();
    }
    rflex_reset_for_test();
  }
  // Sends the bytes and waits until the line holds them all (and whatever
  // came before).
  void Report(const Bytes& b) {
    // What is already waiting counts towards the target, so several reports can be queued before
    // one drain reads them.
    int before = bytesWaiting(fd);
    ASSERT_TRUE(dev.Send(b));
    ASSERT_TRUE(dravex_test::WaitFor([&] { return bytesWaiting(fd) >= before + (int)b.size(); }));
  }
  // Enough filler after a short report that the drain takes it (it reads
  // only while more than 32 bytes wait); the filler is left on the line and
  // dropped.
  void ShortReport(const Bytes& b) {
    Bytes padded = b;
    // A 17-byte frame grows to 34 bytes, past the limit of 32. The zeros cannot be taken for a
    // frame start, which needs 0x1B.
    padded.resize(std::max<size_t>(b.size() + 1, 34), 0x00);
    Report(padded);
  }
  // Without this, the leftover filler would stay in front of the next report and add to the number
  // of bytes waiting.
  void Drop() { tcflush(fd, TCIFLUSH); }
  // The status call drains the line before it copies, so this also decodes whatever Report or
  // ShortReport has just queued.
  int Distance() {
    int d, b, t, r;
    rflex_update_status(fd, &d, &b, &t, &r);
    return d;
  }
  int Bearing() {
    int d, b, t, r;
    rflex_update_status(fd, &d, &b, &t, &r);
    return b;
  }
  // The offset is a size of Written() noted earlier and must lie between two frames, because
  // parsing starts right at it.
  std::vector<SentFrame> SentSince(size_t from) {
    Bytes w = dev.Written();
    return Frames(Bytes(w.begin() + (long)from, w.end()));
  }
};

TEST_F(Rflex, OpeningSetsTheLineAndSwitchesReportsOn) {
  auto f = Frames(dev.Written());
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0], (SentFrame{2, 0, 34, {0x00, 0x01, 0x86, 0xA0, 0, 0, 0, 0x03}}));
  EXPECT_EQ(f[1], (SentFrame{5, 0, 0, {0x00, 0x01, 0x86, 0xA0}}));
  Bytes w = dev.Written();
  // This frame carries no data and follows the first two, at byte 17 + 13 = 30.
  Bytes defaults = {0x1B, 0x02, 0x02, 0x00, 0x0A, 0x00, 0x08, 0x1B, 0x03};
  EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), w.begin() + 17 + 13));
  // The initialisation's two axis commands.
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[3], (SentFrame{2, 0, 7, AxisData(0, 0, 1000, 0, 0)}));
  EXPECT_EQ(f[4], (SentFrame{2, 0, 7, AxisData(1, 0, 2000, 0, 0)}));

  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
  EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST(RflexOpen, AMissingDeviceIsReported) {
  char path[] = "/nonexistent/rflex";
  int fd = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rflex_open_connection(path, &fd), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open device /nonexistent/rflex\n");
  // A failed open leaves the caller's descriptor variable as it was.
  EXPECT_EQ(fd, 7);
}

TEST(RflexLine, SettingsOfEachField) {
  // 1234 is no line speed and gives 9600 baud; likewise the 9 data bits further down give eight.
  EXPECT_EQ(cBaudrate(1234), B9600);
  EXPECT_EQ(cBaudrate(500000), B500000);
  EXPECT_EQ(cParity(E), PARENB);
  EXPECT_EQ(cParity(O), PARENB | PARODD);
  EXPECT_EQ(iParity(E), INPCK);
  EXPECT_EQ(iParity(O), INPCK);
  EXPECT_EQ(iParity(N), IGNPAR);
  EXPECT_EQ(iSoftControl(0), IXOFF);
  EXPECT_EQ(cFlowControl(0), CLOCAL);
  EXPECT_EQ(cFlowControl(1), CRTSCTS);
  EXPECT_EQ(cDataSize(9), CS8);
  EXPECT_EQ(cStopSize(2), CSTOPB);
}

// Each call sends a translation command (axis 0) and then a rotation command (axis 1). A rotation
// speed with a 0x1B byte goes out as a neighbouring value without one: 0x1B80 becomes 0x1C00,
// 0x1B10 becomes 0x1AFF.
TEST_F(Rflex, VelocityCommandsSteerClearOfTheFrameStart) {
  size_t from = dev.Written().size();
  rflex_set_velocity(fd, 0x1B10, 0x1B80, 500);
  rflex_set_velocity(fd, -5, 0x1B10, 500);
  rflex_set_velocity(fd, 1, 0x1B123456, 500);
  rflex_stop_robot(fd, 300);
  ASSERT_TRUE(dev.WaitWritten(from + 8 * 23));
  auto f = SentSince(from);
  ASSERT_EQ(f.size(), 8u);
  // The caller's acceleration reaches only the translation axis; the rotation axis is sent 100000
  // each time.
  EXPECT_EQ(f[0].data, AxisData(0, 0x1B10, 500, 30000, 1));
  EXPECT_EQ(f[1].data, AxisData(1, 0x1C00, 100000, 35000, 1));
  // The sign travels apart from the speed: -5 goes out as speed 5 with direction 0. Zero and
  // positive speeds have direction 1.
  EXPECT_EQ(f[2].data, AxisData(0, 5, 500, 30000, 0));
  EXPECT_EQ(f[3].data, AxisData(1, 0x1AFF, 100000, 35000, 1));
  EXPECT_EQ(f[5].data, AxisData(1, 0x1AFF3456, 100000, 35000, 1));
  // A stop is a pair of commands with speed 0, the deceleration taking the place of the
  // translation's acceleration.
  EXPECT_EQ(f[6].data, AxisData(0, 0, 300, 30000, 1));
  EXPECT_EQ(f[7].data, AxisData(1, 0, 100000, 35000, 1));
}

TEST_F(Rflex, MotorReportsAfterGarbage) {
  // The garbage holds 0x1B three times, but never followed by 0x02, so the search has to carry on
  // after each false start. With the 38-byte report behind it, the line holds 44 bytes and needs
  // no filler.
  Bytes b = {0x55, 0x1B, 0x00, 0x1B, 0x1B, 0x7E};
  Bytes m = MotorReport(0, 1234, -7);
  b.insert(b.end(), m.begin(), m.end());
  Report(b);
  int d, br, t, r;
  rflex_update_status(fd, &d, &br, &t, &r);
  EXPECT_EQ(d, 1234);
  EXPECT_EQ(t, -7);

  Bytes bad = MotorReport(0, 99);
  // The third byte from the end is the checksum; one flipped bit must lose the frame and leave the
  // old distance in place.
  bad[bad.size() - 3] ^= 0x01;
  ShortReport(bad);
  EXPECT_EQ(Distance(), 1234);
  Drop();
  ShortReport(MotorReport(0, 99, 0, 16));  // too short for its velocity
  EXPECT_EQ(Distance(), 1234);
  Drop();
  Report(MotorReport(1, -4321));
  EXPECT_EQ(Bearing(), -4321);
}

TEST_F(Rflex, OnlyInfraredFramesMayCarryASurplusByte) {
  // Infrared data: first bank byte, then sensors from offset 11.
  Bytes data = {0xEE, 0, 0, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17};
  Bytes f = Frame(6, 1, data);
  // One byte more than the length says, before the checksum; the checksum
  // is that of the frame without the first data byte.
  Bytes surplus;
  // The header is copied as it is, so its length byte still says 13 although 14 bytes follow.
  for (size_t i = 0; i < 6; ++i) surplus.push_back(f[i]);
  for (uint8_t b : data) surplus.push_back(b);
  surplus.push_back(0x99);
  uint8_t crc = 0;
  for (size_t i = 2; i < 6; ++i) crc ^= surplus[i];
  // Index 6, the 0xEE, is left out of the checksum. Offsets here count from the frame's start: the
  // value 11 sits at offset 12 and moves to 11 once 0xEE is gone.
  for (size_t i = 7; i < surplus.size(); ++i) crc ^= surplus[i];
  surplus.push_back(crc);
  surplus.push_back(0x1B);
  surplus.push_back(0x03);
  ShortReport(surplus);
  unsigned char ir[3] = {0, 0, 0};
  rflex_update_ir(fd, 3, ir);
  // Without 0xEE everything moved one place down: offset 11 holds 11 (it
  // would hold 0 with the first byte kept).
  EXPECT_EQ(ir[0], 11);
  EXPECT_EQ(ir[1], 12);
  EXPECT_EQ(ir[2], 13);
  Drop();

  // On the motor port the same surplus loses the frame.
  Bytes m = MotorReport(0, 555);
  Bytes ms(m.begin(), m.end() - 3);
  ms.push_back(0x42);
  uint8_t c = 0;
  // The loop stops before 0x42, so the checksum equals that of the plain report. The distance must
  // then stay at the 0 left by the reset.
  for (size_t i = 2; i < ms.size() - 1; ++i) c ^= ms[i];
  ms.push_back(c);
  ms.push_back(0x1B);
  ms.push_back(0x03);
  ShortReport(ms);
  EXPECT_EQ(Distance(), 0);
}

TEST_F(Rflex, SystemReports) {
  Bytes st;
  // The battery is the second 32-bit word and the brake the byte after it, nine bytes in all.
  Put32(&st, 0);
  Put32(&st, 2456);
  st.push_back(1);
  ShortReport(Frame(1, 1, st));
  int battery = 0, brake = 0;
  testing::internal::CaptureStderr();
  rflex_update_system(fd, &battery, &brake);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(battery, 2456);
  EXPECT_EQ(brake, 1);
  Drop();

  // Each text is everything the report may print. Several frames are just one byte short: 8 of 9
  // for the status, 6 of 7 for digital I/O, 12 of 13 for the joystick. The two LCD frames with 240
  // and 239 at data offset 4 lie on either side of the limit.
  struct Case {
    Bytes frame;
    const char* text;
  } cases[] = {
      {Frame(1, 7, {1, 2, 3}), "Unknown sys opcode recieved\n"},
      {Frame(1, 1, {1, 2, 3, 4, 5, 6, 7, 8}), "Got bad Sys packet (status)\n"},
      {Frame(1, 0, {1, 2, 3, 4, 5}), "Got bad Sys packet (lcd)\n"},
      // 20 bytes announced, 4 in the frame.
      {Frame(1, 0, {0, 0, 0, 0, 3, 20, 1, 2, 3, 4}), "LCD Data Overflow\n"},
      {Frame(1, 0, {0, 0, 0, 0, 240, 1, 1}), "LCD Data Overflow\n"},
      {Frame(1, 0, {0, 0, 0, 0, 239, 1, 9}), ""},
      {Frame(5, 1, {0, 0, 0, 0, 0x40, 1}), "DIO Data Packet too small\n"},
      {Frame(6, 1, {}), "IR Data Packet too small\n"},
      {Frame(3, 0, Bytes(12, 0)), "Joystick Packet too small\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ShortReport(k.frame);
    testing::internal::CaptureStderr();
    // Any read function drains the line and decodes reports of every port, so this one call serves
    // all the cases. The message appears during the drain, which is why capturing starts just
    // before it.
    rflex_update_system(fd, &battery, &brake);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.text);
    Drop();
  }
  EXPECT_EQ(battery, 2456);
}

TEST_F(Rflex, SonarKeepsTheNearestOfItsLastReadings) {
  // A second initialisation makes the arrays anew (the first ones freed).
  rflex_initialize(fd, 1000, 2000, 0, 0);
  const int readings[] = {500, 400, 300, 900, 900, 900};
  // With an echo depth of 3, the range is the smallest of the last three readings. The 300
  // therefore outlasts two readings of 900 and drops out at the third.
  const int expected[] = {500, 400, 300, 300, 300, 900};
  for (int i = 0; i < 6; ++i) {
    Bytes d;
    Put32(&d, 0);
    Put32(&d, 0);
    d.push_back(2);  // sonar 2
    // After eight leading bytes, each entry is a sonar index and a 16-bit range, high byte first:
    // 500 is 01 F4.
    d.push_back((uint8_t)(readings[i] >> 8));
    d.push_back((uint8_t)readings[i]);
    d.push_back(9);  // an index beyond the sonars: skipped
    d.push_back(0);
    d.push_back(1);
    ShortReport(Frame(4, 2, d));
    int ranges[4];
    ASSERT_EQ(rflex_update_sonar(fd, 4, ranges), 0);
    EXPECT_EQ(ranges[2], expected[i]) << "after reading " << i + 1;
    // A sonar that has not reported yet reads -1.
    EXPECT_EQ(ranges[0], -1);
    Drop();
  }
  // One more than the configured four: the request is refused as a whole and not cut down.
  int more[5];
  testing::internal::CaptureStderr();
  EXPECT_EQ(rflex_update_sonar(fd, 5, more), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Requested 5 sonar only 4 supported\n");
}

TEST_F(Rflex, JoystickDrivesWhileItsButtonIsDown) {
  auto joystick = [](int32_t x, int32_t y, int buttons) {
    Bytes d;
    Put32(&d, 0);
    Put32(&d, (uint32_t)x);
    Put32(&d, (uint32_t)y);
    d.push_back((uint8_t)buttons);
    return Frame(3, 0, d);
  };
  rflex_configs.use_joystick = true;
  int battery, brake;
  size_t from = dev.Written().size();
  ShortReport(joystick(100, 200, 1));
  rflex_update_system(fd, &battery, &brake);
  EXPECT_EQ(RFLEX::joy_control, 5);
  Drop();
  // The first report with the button up sends the stop. The second one must send nothing, or a
  // released joystick would keep overriding other motion commands.
  ShortReport(joystick(0, 0, 0));
  rflex_update_system(fd, &battery, &brake);
  Drop();
  ShortReport(joystick(0, 0, 0));
  rflex_update_system(fd, &battery, &brake);
  Drop();
  std::vector<SentFrame> axis;
  for (const SentFrame& f : SentSince(from))
    if (f.port == 2 && f.opcode == 7) axis.push_back(f);
  ASSERT_EQ(axis.size(), 4u);  // a drive and one stop
  // y sets the translation. The acceleration is also 200, from 2 x 100 counts.
  EXPECT_EQ(axis[0].data, AxisData(0, 200, 200, 30000, 1));  // 200 x 0.01 x 100
  // x sets the rotation: 100 x 0.001 x 1000 counts per radian = 100.
  EXPECT_EQ(axis[1].data, AxisData(1, 100, 100000, 35000, 1));
  EXPECT_EQ(axis[2].data, AxisData(0, 0, 200, 30000, 1));
  EXPECT_EQ(axis[3].data, AxisData(1, 0, 100000, 35000, 1));
}

TEST_F(Rflex, BumpersEightPerAddress) {
  // Address 0x41 is one above the base 0x40, so it stands for bumpers 8 to 15, of which only 8 to
  // 11 exist with a count of 12.
  ShortReport(Frame(5, 1, {0, 0, 0, 0, 0x41, 0xFF, 0xFF}));
  char values[16];
  // The 0x77 marks the entries that the call leaves untouched.
  memset(values, 0x77, sizeof values);
  testing::internal::CaptureStderr();
  rflex_update_bumpers(fd, 16, values);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(bump) address = 0x41 "), std::string::npos);
  EXPECT_NE(err.find("Requested more bumpers than available.\n"), std::string::npos);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], 0) << i;
  // A pressed bumper reads as its own bit within the group, not as 1.
  EXPECT_EQ(values[8], 1);
  EXPECT_EQ(values[9], 2);
  EXPECT_EQ(values[10], 4);
  EXPECT_EQ(values[11], 8);
  EXPECT_EQ(values[12], 0x77);  // only what exists is copied
  Drop();

  testing::internal::CaptureStderr();
  // Address 0x42 would begin at bumper 16, beyond the 12 configured, so it is reported as plain
  // digital I/O. The exact text also shows that asking for all 12 draws no complaint.
  ShortReport(Frame(5, 1, {0, 0, 0, 0, 0x42, 0, 1}));  // no third group
  rflex_update_bumpers(fd, 12, values);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "(dio) address = 0x42 ");
}

TEST_F(Rflex, TheHomeSwitchFixesTheBearingsZero) {
  Report(MotorReport(1, 5000));
  EXPECT_EQ(Bearing(), 5000);
  ShortReport(Frame(5, 1, {0, 0, 0, 0, 0x30, 0, 1}));
  EXPECT_EQ(Bearing(), 5000);  // the first reading only
  Drop();
  // Half a turn on (6283 counts a turn): no turn is added for a bearing
  // ahead of the first reading.
  Report(MotorReport(1, 5300));
  testing::internal::CaptureStdout();
  // The motor report is still unread here, so one drain takes both in order: the bearing becomes
  // 5300 first, and the switch then makes that value the zero.
  ShortReport(Frame(5, 1, {0, 0, 0, 0, 0x30, 0, 1}));
  EXPECT_EQ(Bearing(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Home bearing found 5300\n");
  Drop();
  Report(MotorReport(1, 5400));
  // Later positions are counted from home: 5400 - 5300 = 100.
  EXPECT_EQ(Bearing(), 100);
}

TEST(RflexLine, ASearchEndsWhenItsBufferIsFull) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The junk fills the search buffer and leaves 100 bytes over. Everything is written before
  // anything reads, so it has to fit into the pipe.
  Bytes junk(RFLEX_ANSWER_BUFFER + 100, 0x55);
  Bytes f = MotorReport(0, 1);
  junk.insert(junk.end(), f.begin(), f.end());
  ASSERT_EQ(write(p[1], junk.data(), junk.size()), (ssize_t)junk.size());
  std::vector<unsigned char> buf(RFLEX_ANSWER_BUFFER);
  int len = -1;
  EXPECT_EQ(waitForAnswer(p[0], buf.data(), &len), 0);
  EXPECT_EQ(len, RFLEX_ANSWER_BUFFER);
  // The next search finds the frame after the rest of the junk.
  EXPECT_EQ(waitForAnswer(p[0], buf.data(), &len), 1);
  EXPECT_EQ(len, (int)f.size());
  // The frame is stored from the start of the buffer, without the junk that preceded it.
  EXPECT_TRUE(std::equal(f.begin(), f.end(), buf.begin()));
  close(p[0]);
  close(p[1]);
}

// Calls the frame check directly, with no line behind it, hence the descriptor -1. The refused
// frames are one that ends before its length byte, an empty one, and one that announces 200 data
// bytes but is ten bytes long.
TEST(RflexFrames, TheCheckRefusesWhatDoesNotFit) {
  rflex_reset_for_test();
  struct Case {
    Bytes frame;
    int ok;
  } cases[] = {
      {Frame(2, 33, Bytes(29, 0)), 1},
      {Bytes{0x1B, 0x02, 2, 0, 33}, 0},
      {Bytes(), 0},
      {Bytes{0x1B, 0x02, 2, 0, 33, 200, 0, 0, 0x1B, 0x03}, 0},
      {Frame(9, 1, {1, 2}), 1},  // another port: checked, then ignored
  };
  for (const Case& k : cases) {
    // The check takes a pointer to modifiable bytes, so each constant case is copied first.
    Bytes f = k.frame;
    EXPECT_EQ(rflex_parse_frame_for_test(-1, f.data(), (unsigned)f.size()), k.ok);
  }
}

}  // namespace
