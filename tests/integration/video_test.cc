// The Video4Linux camera drivers in the real server, on device nodes that
// do not exist: each set-up fails with its error, and the server goes on
// serving the other devices of its configuration.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Three camera drivers share one missing path and a dummy laser stands beside them. Subscribing to
// the cameras provokes the failures, and the laser is then read to show that the server outlived
// them.
TEST(VideoServer, MissingDevicesLeaveTheOtherDevicesServed) {
  const std::string missing = "/nonexistent/video-node";
  std::string cfg =
      "driver {\n  name = camerav4l2\n  provides = [camera:0]\n  port = \"" + missing +
      "\"\n}\n"
      "driver {\n  name = camerauvc\n  provides = [camera:1]\n  port = \"" + missing +
      "\"\n}\n"
      "driver {\n  name = camerav4l\n  provides = [camera:2]\n  port = \"" + missing +
      "\"\n}\n"
      "driver {\n  name = dummy\n  provides = [laser:0]\n  rate = 20\n}\n";
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(cfg, {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  // Looked for before any client subscribes, so the warning has to come from loading the
  // configuration.
  EXPECT_NE(s.Stderr().find("warning : Implicitly using channel 0\n"), std::string::npos)
      << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  // The results are left unchecked on purpose: the set-ups are bound to fail, and the test judges
  // them by the messages they print.
  peer.Subscribe(DRAVEX_CAMERA_CODE, 0);
  peer.Subscribe(DRAVEX_CAMERA_CODE, 1);
  peer.Subscribe(DRAVEX_CAMERA_CODE, 2);
  // One message from each driver; they are tested together, so their order does not matter.
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    return s.Stderr().find("error   : cannot open " + missing) != std::string::npos &&
           s.Stderr().find("error   : CameraUvc: Error setting up video capture!\n") !=
               std::string::npos &&
           s.Stderr().find("error   : unable to open " + missing + "\n") != std::string::npos;
  })) << s.Stderr();
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    return s.Stdout().find("Error opening device. (-1, 2)\r\n") != std::string::npos;
  })) << s.Stdout();

  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  // Several scans show a stream that goes on, where one could be a leftover. ReadUntil is given no
  // interface, so the address is checked afterwards.
  for (int i = 0; i < 3; ++i) {
    WireMessage m;
    ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0))
        << s.Stderr();
    EXPECT_EQ(m.hdr.addr.interf, DRAVEX_LASER_CODE);
  }
  s.Signal(SIGINT);
  // Failed cameras must not spoil the shutdown: an interrupt still ends the server with code 0.
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
}

}  // namespace
