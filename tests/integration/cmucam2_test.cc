// The CMUcam2 in the real server, played by an emulator on a
// pseudo-terminal: a wire client reads the blobs and the head in radians,
// moves the head, and SIGINT ends the server promptly.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/cmucam2_emulator.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Cmucam2Emulator;
using dravex_test::Decoded;
using dravex_test::ReadFrom;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The emulator's state is set first, then the server is started on the pseudo-terminal's slave
// path, and what the wire client reads is compared with that state. The command goes the opposite
// way, from the client through the server to the emulated servo.
TEST(Cmucam2Server, ServesBlobsAndTheHeadAndStopsOnInterrupt) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  Cmucam2Emulator cam(dev);
  // The first list equals color1 in the configuration below. Nothing is set up for color0, so one
  // blob is expected although num_blobs is 2.
  cam.SetTracking({100, 200, 0, 50, 10, 30}, {40, 60, 10, 50, 70, 80, 50, 9});
  cam.SetServo(0, 30);
  cam.SetServo(1, -10);

  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = cmucam2\n  provides = [" + p + ":blobfinder:0 " + p +
                      ":ptz:0]\n  devicepath = \"" + dev.SlavePath() +
                      "\"\n  num_blobs = 2\n  color0 = [1, 2, 3, 4, 5, 6]\n"
                      "  color1 = [100, 200, 0, 50, 10, 30]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_BLOBFINDER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_PTZ_CODE, 0), DRAVEX_OPEN_MODE);

  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_BLOBFINDER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_BLOBFINDER_DATA_BLOBS, &m, 5));
  {
    // Decoded keeps a reference to m and reads its header when it frees the body. The block ends
    // that lifetime before the next read overwrites m.
    Decoded<dravex_blobfinder_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->width, 174u);
    ASSERT_EQ(d.p->blobs_count, 1u);
    // The colour is made of the middles of the tracked ranges: 100 to 200 gives 150 (0x96), 0 to
    // 50 gives 25 (0x19) and 10 to 30 gives 20 (0x14).
    EXPECT_EQ(d.p->blobs[0].color, 0x961914u);
    EXPECT_EQ(d.p->blobs[0].x, 80u);
    EXPECT_EQ(d.p->blobs[0].top, 80u);
  }
  ASSERT_TRUE(
      ReadFrom(peer, DRAVEX_PTZ_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, &m, 5));
  {
    Decoded<dravex_ptz_data_t> d(m);
    ASSERT_TRUE(d.p);
    // Angles have the opposite sign to the servo positions: servo 0 at 30 degrees reads as a pan
    // of -30 degrees, and servo 1 at -10 as a tilt of +10.
    EXPECT_NEAR(d.p->pan, -0.523599, 1e-6);
    EXPECT_NEAR(d.p->tilt, 0.174533, 1e-6);
  }

  dravex_ptz_cmd_t cmd{};
  // This is about 30.7 degrees. The servo is expected at -30, so the fraction is cut off; rounding
  // would give -31.
  cmd.pan = 0.5358f;
  ASSERT_TRUE(peer.Send(DRAVEX_PTZ_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_PTZ_CMD_STATE, &cmd));
  EXPECT_TRUE(cam.WaitLine("SV 0 -30"));
  EXPECT_EQ(cam.Servo(0), -30);

  // The clock starts before the signal, so the 2 s limit covers the whole shutdown. The longer
  // wait of 5 s lets a slow exit still be told apart from none.
  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

}  // namespace
