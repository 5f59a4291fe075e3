// The e-puck in the real server, played by an emulator on a pseudo-terminal:
// a wire client reads odometry, ranges and images, drives the wheels and
// lights an LED, and SIGINT ends the server promptly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/epuck_emulator.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Bytes;
using dravex_test::Decoded;
using dravex_test::EpuckEmulator;
using dravex_test::ReadFrom;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The emulator is loaded with sensor values and wheel steps before the server opens the
// pseudo-terminal. The client then checks one message path per sensor, sends two commands and
// waits for their bytes at the emulator, and last times the shutdown.
TEST(EpuckServer, ServesTheRobotsDevicesAndStopsOnInterrupt) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  EpuckEmulator robot(dev);
  robot.SetIR({942, 941, 404, 403, 0, 0, 0, 0});
  // Both numbers of a pair are equal, and the queue is long enough to keep supplying steps while
  // the client is still subscribing.
  for (int i = 0; i < 1000; ++i) robot.QueueSteps(10, 10);

  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  // The blinkenlight address is written with a key, ring_led0, and a host in front of the port,
  // unlike the other three.
  ASSERT_TRUE(s.Start("driver {\n  name = epuck\n  provides = [" + p + ":position2d:0 " + p +
                      ":ir:0 " + p + ":camera:0 ring_led0:localhost:" + p +
                      ":blinkenlight:0]\n  port = \"" + dev.SlavePath() + "\"\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  for (uint16_t interf : {DRAVEX_POSITION2D_CODE, DRAVEX_IR_CODE, DRAVEX_CAMERA_CODE,
                          DRAVEX_BLINKENLIGHT_CODE})
    ASSERT_EQ(peer.Subscribe(interf, 0), DRAVEX_OPEN_MODE) << interf;

  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 5));
  // The second read overwrites m, so only the later state is checked. The first may still report a
  // robot that has not moved.
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 5));
  {
    // The block frees the body while m still has the header it was decoded with; the next read
    // replaces that header.
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_GT(d.p->position.x, 0);
  }
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_IR_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, &m,
                       5));
  {
    Decoded<dravex_ir_data_t> d(m);
    ASSERT_TRUE(d.p);
    ASSERT_EQ(d.p->ranges_count, 8u);
    EXPECT_NEAR(d.p->ranges[0], 0.019397, 1e-6);
  }
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_CAMERA_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_CAMERA_DATA_STATE, &m, 5));
  {
    Decoded<dravex_camera_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->width, 40u);
    EXPECT_EQ(d.p->height, 40u);
    // 40 x 40 pixels give 1600 bytes, hence one byte per pixel.
    EXPECT_EQ(d.p->image_count, 1600u);
  }

  // The braces zero the other velocities. With forward speed alone both wheels must get the same
  // value, which is why the expected command repeats its group of four bytes.
  dravex_position2d_cmd_vel_t cmd{};
  cmd.velocity.x = 0.1;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &cmd));
  EXPECT_TRUE(robot.WaitCommand({19, 0x04, 0x03, 0, 0, 0x04, 0x03, 0, 0}));
  dravex_blinkenlight_cmd_power_t on{0, 1};
  ASSERT_TRUE(peer.Send(DRAVEX_BLINKENLIGHT_CODE, 0, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_BLINKENLIGHT_CMD_POWER, &on));
  EXPECT_TRUE(robot.WaitCommand({24, 0x01, 0x00}));

  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  // Asked after the server has exited, so the count also covers what was sent during shutdown.
  EXPECT_EQ(robot.Unknown(), 0);
}

}  // namespace
