// The scanners on byte streams in the real server: an S3000 behind
// serialstream on a pseudo-terminal, an LD-MRS behind tcpstream against a
// loopback listener that plays the scanner.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "byteframes.h"
#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Bytes;
using dravex_test::Decoded;
using dravex_test::ReadFrom;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The telegram passes through two drivers: serialstream turns the line into opaque data, and
// sicks3000, which requires that device, turns it into laser scans.
TEST(ByteLasersServer, S3000TelegramsOnASerialLineReachTheClient) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = serialstream\n  provides = [" + p + ":opaque:0]\n"
                      "  port = \"" + dev.SlavePath() + "\"\n  baud = 38400\n}\n"
                      "driver {\n  name = sicks3000\n  provides = [" + p + ":laser:0]\n"
                      "  requires = [" + p + ":opaque:0]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  // Waits until the line has the configured speed before sending. The granted subscription alone
  // does not tell that the port is set up, and bytes sent earlier could be lost to the change of
  // settings.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    struct termios t = dev.Settings();
    return cfgetispeed(&t) == B38400;
  }));
  // Builds 541 ranges of 250 each. The unit is the centimetre, so the client must see 2.5 m.
  Bytes t = byteframes::S3000Scan(541, 250);
  ASSERT_TRUE(dev.Send(t, 40));
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN,
                       &m, 5.0))
      << s.Stderr();
  Decoded<dravex_laser_data_t> scan(m);
  ASSERT_TRUE(scan.p);
  ASSERT_EQ(scan.p->ranges_count, 541u);
  EXPECT_FLOAT_EQ(scan.p->ranges[0], 2.5f);
  // One telegram must give one scan; a second within 0.3 s would mean that it was delivered twice.
  EXPECT_FALSE(ReadFrom(peer, DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN,
                        &m, 0.3));
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
}

TEST(ByteLasersServer, LdmrsOverTcpStartsScansAndStops) {
  dravex_test::TcpListenerPeer scanner;
  ASSERT_TRUE(scanner.ok());
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  // Two ports are in play: p is where the server listens for clients, and the port key is where
  // tcpstream connects to the scanner.
  ASSERT_TRUE(s.Start("driver {\n  name = tcpstream\n  provides = [" + p + ":opaque:0]\n"
                      "  host = \"127.0.0.1\"\n  port = " + std::to_string(scanner.Port()) +
                      "\n}\n"
                      "driver {\n  name = sickLDMRS\n  provides = [" + p + ":laser:0]\n"
                      "  requires = [" + p + ":opaque:0]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);

  Bytes start_cmd = byteframes::LdmrsMessage(0x2010, {0x02, 0, 0, 0, 0xC0, 0x26, 0x40, 0x06,
                                                      0x80, 0x0C, 0x03, 0x03, 0, 0});
  // The command is 38 bytes long, 14 of payload after 24 of header. Written() keeps growing over
  // the test, so the later waits use multiples: 76 after the stop and 114 after the second start.
  ASSERT_TRUE(scanner.WaitWritten(38)) << s.Stderr();
  EXPECT_EQ(scanner.Written(), start_cmd);

  Bytes scan = byteframes::LdmrsScan(5, {{0, 0, 320, 1000, 50}, {1, 0, -320, 2000, 60}});
  ASSERT_TRUE(scanner.Send(scan, 17));
  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_LASER_DATA_SCANANGLE, &m, 5.0))
      << s.Stderr();
  {
    // The braces end the life of the decoded scan before m is read into again below. Distances are
    // in centimetres here too: 2000 is 20 m.
    Decoded<dravex_laser_data_angles_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->id, 5u);
    ASSERT_EQ(d.p->ranges_count, 2u);
    EXPECT_FLOAT_EQ(d.p->ranges[1], 20.0f);
  }

  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
  ASSERT_TRUE(scanner.WaitWritten(76)) << s.Stderr();
  Bytes stop_cmd = start_cmd;
  // Positions 34 and 35 are payload bytes 10 and 11, the two 0x03 values of the start command. The
  // stop command differs from it in these alone.
  stop_cmd[34] = stop_cmd[35] = 0;
  Bytes written = scanner.Written();
  EXPECT_EQ(Bytes(written.begin() + 38, written.end()), stop_cmd);

  // Again, and the scanner goes away in the middle of a message.
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(scanner.WaitWritten(114)) << s.Stderr();
  // Sends 60 bytes, the whole header and part of the body, then closes. The half message must not
  // come out as a scan, and the server must survive the loss.
  ASSERT_TRUE(scanner.Send(Bytes(scan.begin(), scan.begin() + 60)));
  scanner.CloseAll();
  EXPECT_FALSE(ReadFrom(peer, DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                        DRAVEX_LASER_DATA_SCANANGLE, &m, 1.5));
  ASSERT_TRUE(s.Running()) << s.Stderr();

  // The client is still subscribed and the scanner is gone, so this checks that no driver holds up
  // the exit by waiting for a peer that cannot answer.
  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

}  // namespace
