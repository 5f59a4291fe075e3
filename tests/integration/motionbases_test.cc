// Bases made of other devices in the real server: the Segway pair over
// dummy units, and the MotionMind controller over serialstream on a
// pseudo-terminal played by the controller's emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/motionmind_emulator.h"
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

TEST(MotionBasesServer, SegwayOverDummyUnits) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  std::string units;
  for (const char* dev : {"position2d:1", "position2d:2", "position3d:1", "position3d:2"})
    units += "driver {\n  name = dummy\n  provides = [" + p + ":" + dev + "]\n  rate = 20\n}\n";
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(units + "driver {\n  name = segwayrmp400\n  provides = [" + p +
                      ":position2d:0 " + p + ":position3d:0]\n  requires = [front2d:localhost:" + p +
                      ":position2d:1 back2d:localhost:" + p + ":position2d:2 front:localhost:" +
                      p + ":position3d:1 back:localhost:" + p + ":position3d:2]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION3D_CODE, 0), DRAVEX_OPEN_MODE);

  WireMessage m;
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 5.0))
      << s.Stderr();
  {
    Decoded<dravex_position2d_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_DOUBLE_EQ(d.p->position.x, 1.0);
  }
  ASSERT_TRUE(peer.Request(DRAVEX_POSITION2D_CODE, 0, DRAVEX_POSITION2D_REQ_GET_GEOM, nullptr, &m));
  ASSERT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  {
    Decoded<dravex_position2d_geom_t> g(m);
    ASSERT_TRUE(g.p);
    EXPECT_DOUBLE_EQ(g.p->size.width, 0.508);
    EXPECT_DOUBLE_EQ(g.p->size.length, 0.61);
  }
  // The dummies refuse every request, so the pair does.
  ASSERT_TRUE(peer.Request(DRAVEX_POSITION3D_CODE, 0, 7, nullptr, &m, 8.0));
  EXPECT_EQ(m.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);

  dravex_position2d_cmd_vel_t v;
  memset(&v, 0, sizeof v);
  v.velocity.x = 0.3;
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, &v));
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    std::string err = s.Stderr();
    int n = 0;
    for (size_t at = err.find("Unhandled message for driver device="); at != std::string::npos;
         at = err.find("Unhandled message for driver device=", at + 1)) {
      size_t eol = err.find('\n', at);
      std::string line = err.substr(at, eol - at);
      if (line.find(":position2d:") != std::string::npos &&
          line.find("type=command subtype=1") != std::string::npos)
        n++;
    }
    return n >= 2;
  })) << s.Stderr();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
}

TEST(MotionBasesServer, MotionMindOverASerialLine) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  dravex_test::MotionMindEmulator mm(dev);
  mm.SetCounts(1000);
  mm.SplitReplies(2);
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = serialstream\n  provides = [" + p + ":opaque:0]\n"
                      "  port = \"" + dev.SlavePath() + "\"\n  baud = 19200\n}\n"
                      "driver {\n  name = motionmind\n  provides = [" + p + ":position1d:0]\n"
                      "  requires = [" + p + ":opaque:0]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION1D_CODE, 0), DRAVEX_OPEN_MODE);

  // The first reads may go out before the line is open; a later one is
  // answered.
  WireMessage m;
  bool got = dravex_test::WaitFor([&] {
    if (!ReadFrom(peer, DRAVEX_POSITION1D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                  DRAVEX_POSITION1D_DATA_STATE, &m, 1.0))
      return false;
    Decoded<dravex_position1d_data_t> d(m);
    return d.p && d.p->position == 2.0f;
  }, 5.0);
  ASSERT_TRUE(got) << s.Stdout() << s.Stderr();

  dravex_position1d_cmd_pos_t cmd{2.0f, 0.0f, 1};
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION1D_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION1D_CMD_POS,
                        &cmd));
  EXPECT_TRUE(mm.WaitPacket({0x15, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x01}));

  // Over two seconds: packets 20 ms apart or more, and so at most 50 cycles.
  // The stream device hands commands to the line within its 10 ms poll, so
  // single gaps may look shorter by that much; ten of them may not.
  double start = dravex_monotonic_seconds();
  int records = 0;
  while (dravex_monotonic_seconds() - start < 2.0) {
    if (ReadFrom(peer, DRAVEX_POSITION1D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                 DRAVEX_POSITION1D_DATA_STATE, &m, 2.0 - (dravex_monotonic_seconds() - start)))
      records++;
  }
  EXPECT_GT(records, 0);
  EXPECT_LE(records, 50);
  auto packets = mm.Packets();
  ASSERT_GT(packets.size(), 10u);
  for (size_t i = 1; i < packets.size(); i++)
    EXPECT_GE(packets[i].at - packets[i - 1].at, 0.008) << i;
  for (size_t i = 10; i < packets.size(); i++)
    EXPECT_GE(packets[i].at - packets[i - 10].at, 0.185) << i;

  // Garbage and a bad checksum before the next reply cost bytes, not the
  // reading after them.
  mm.PrefixNextReply({0x55, 0x01, 0x02});
  mm.CorruptNextChecksum();
  mm.SetCounts(1500);
  got = dravex_test::WaitFor([&] {
    if (!ReadFrom(peer, DRAVEX_POSITION1D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                  DRAVEX_POSITION1D_DATA_STATE, &m, 1.0))
      return false;
    Decoded<dravex_position1d_data_t> d(m);
    return d.p && d.p->position == 3.0f;
  }, 5.0);
  EXPECT_TRUE(got) << s.Stdout();

  // A silent controller: time-outs, and the last reading keeps coming.
  mm.SetSilent(true);
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    return s.Stdout().find(" mm pos request message timeout triggered\n") != std::string::npos;
  })) << s.Stdout();
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION1D_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION1D_DATA_STATE, &m, 3.0));

  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
}

}  // namespace
