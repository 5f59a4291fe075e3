// Robot bases in the real server, each played by an emulator on a
// pseudo-terminal: odometry reaches wire clients, velocity commands reach
// the robot, and SIGINT stops the robot and the server promptly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/robot_emulators.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

using dravex_test::Bytes;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Uses the steady clock, so a change of the system time cannot distort the measured interval.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The next position2d record of the device with that index.
bool NextPosition(WirePeer& peer, uint16_t index, dravex_position2d_data_t* out) {
  WireMessage m;
  // ReadUntil() is given a type and a subtype but no interface, and subtype numbers are shared
  // between interfaces. Records of other interfaces or indexes are therefore skipped here.
  while (peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE)) {
    if (m.hdr.addr.interf != DRAVEX_POSITION2D_CODE || m.hdr.addr.index != index) continue;
    // The decoded record must go back through dravexxdr_free_message(). The caller gets a plain
    // struct copy made before that, which would not be enough for a record that holds pointers.
    auto* d = static_cast<dravex_position2d_data_t*>(m.Decode());
    if (!d) return false;
    *out = *d;
    dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
    return true;
  }
  // Reached when ReadUntil() gives up without a matching record.
  return false;
}

TEST(BasesServer, TheDriversAreCompiledIn) {
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(""));
  s.WaitExit();
  // The usage text indents its lines with spaces and puts a space after each name, so a name has a
  // space on both sides even at the start or end of a line. Searching with both spaces keeps a
  // longer name from matching.
  std::string err = s.Stderr();
  for (const char* name : {"clodbuster", "create", "obot", "roomba"})
    EXPECT_NE(err.find(std::string(" ") + name + " "), std::string::npos) << name << "\n" << err;
}

TEST(BasesServer, RoombaDrivesAndStopsOnInterrupt) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  dravex_test::SciEmulator robot(dev);
  Bytes packet(26, 0);
  packet[13] = 0x64;  // 100 mm per packet
  robot.QueuePacket(packet);

  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = roomba\n  provides = [" + std::to_string(port) +
                      ":position2d:0]\n  port = \"" + dev.SlavePath() + "\"\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
  dravex_position2d_data_t a, b;
  ASSERT_TRUE(NextPosition(peer, 0, &a));
  ASSERT_TRUE(NextPosition(peer, 0, &b));
  // Compares two successive records instead of checking one position, because packets may have
  // been counted before the client subscribed. 100 mm per packet is a step of 0.1 m.
  EXPECT_NEAR(b.position.x - a.position.x, 0.1, 1e-6);

  dravex_position2d_cmd_vel_t cmd{};
  cmd.velocity.x = 0.3;
  cmd.velocity.yaw = 0.5;
  cmd.state = 1;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &cmd));
  // The speed follows the first byte, high byte first: 0.3 m/s is 300 mm/s, or 0x012C, sent as 01
  // 2C.
  EXPECT_TRUE(robot.WaitCommand({0x89, 0x01, 0x2C, 0x01, 0x2C}));

  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  // The wait allows 5 s and the limit is 2 s, so a slow exit is reported as slow and not as a
  // hang.
  EXPECT_LT(Seconds(t0), 2.0);
  // The zero speed has to be the last command of all; a later one could set the robot moving
  // again.
  EXPECT_EQ(robot.Commands().back(), (Bytes{0x89, 0x00, 0x00, 0x80, 0x00}));
}

TEST(BasesServer, ObotAndClodBusterServeClientsAndStopOnInterrupt) {
  dravex_test::PtyPeer obot_line, board_line;
  ASSERT_TRUE(obot_line.ok() && board_line.ok());
  dravex_test::ObotEmulator obot(obot_line);
  // The battery value is in tenths of a volt: 240 must reach the client as 24.0.
  obot.SetBattery(240);
  dravex_test::GraspEmulator board(board_line);
  board.SetLimits(200, 50, 128);
  uint32_t timer = 0;
  // The encoder counts stay at 0 while the timer moves on by 125000 per reading, so the board
  // reports a robot that stands still as time passes. The last value, 99 times 125000, is far
  // below the 32-bit limit.
  for (int i = 0; i < 100; ++i, timer += 125000) board.QueueEncoders(0, 0, timer);

  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  // Both drivers share one TCP port, and the two bases differ by index alone: 0 for obot and 1 for
  // clodbuster.
  ASSERT_TRUE(s.Start("driver {\n  name = obot\n  provides = [" + p + ":position2d:0 " + p +
                      ":power:0]\n  port = \"" + obot_line.SlavePath() + "\"\n}\n"
                      "driver {\n  name = clodbuster\n  provides = [" + p +
                      ":position2d:1]\n  port = \"" + board_line.SlavePath() + "\"\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_POWER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);
  dravex_position2d_data_t d;
  EXPECT_TRUE(NextPosition(peer, 0, &d));
  EXPECT_TRUE(NextPosition(peer, 1, &d));
  WireMessage m;
  // Three devices are subscribed on this connection, so a record that passes the type and subtype
  // filter may come from a base. The loop drops those until one is from the power interface.
  do {
    ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_POWER_DATA_STATE));
  } while (m.hdr.addr.interf != DRAVEX_POWER_CODE);
  auto* pw = static_cast<dravex_power_data_t*>(m.Decode());
  ASSERT_TRUE(pw);
  EXPECT_FLOAT_EQ(pw->volts, 24.0f);
  dravexxdr_free_message(pw, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);

  dravex_position2d_cmd_vel_t cmd{};
  // The state field stays 0 from the initializer, and the base is still expected to carry out the
  // velocity.
  cmd.velocity.x = 0.3;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &cmd));
  // There is no yaw in the command, so the same value, 0x14 or 20, appears twice.
  EXPECT_TRUE(obot.WaitCommand({0x76, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x76}));

  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Seconds(t0), 2.0);
  // The base was stopped, then released.
  auto cmds = obot.Commands();
  // Guards the index below: with fewer than two commands, size() - 2 would wrap round to a huge
  // unsigned number.
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], (Bytes{0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0x76}));
  EXPECT_EQ(cmds.back(), (Bytes{0xFA}));
  EXPECT_TRUE(board.WaitCommand(dravex_test::GraspEmulator::Packet(0x90, {0}), 2));
}

}  // namespace
