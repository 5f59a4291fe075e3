// The command gate and the command fan-out in the real server, over canned
// bases: what the switch lets through, and one command or request to many.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Occurrences;
using dravex_test::ReadFrom;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Reads switch words of dio:0 until one has these bits.
bool SwitchReads(WirePeer& peer, uint32_t bits) {
  // Words sent before a switch command took effect may still be queued, so a word that does not
  // match is dropped and the next one is read. Each read waits up to 0.5 s, and the whole search
  // about 3 s.
  return dravex_test::WaitFor(
      [&] {
        WireMessage m;
        if (!ReadFrom(peer, DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &m,
                      0.5))
          return false;
        auto* d = static_cast<dravex_dio_data_t*>(m.Decode());
        // A word that cannot be decoded is no match. The comparison is stored because the message
        // is freed before the return.
        bool match = d && d->count == 1 && d->bits == bits;
        if (d) dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
        return match;
      },
      3.0);
}

// The peer talks to position2d:1, the gated device, while the base behind it is position2d:0. What
// passes the gate is therefore seen in the base's own lines on stderr.
TEST(GateServer, TheSwitchGatesTheCannedBase) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(ShippedConfig("inhibitor.cfg", port), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_DIO_CODE, 0), DRAVEX_OPEN_MODE);
  // Off, with block_data: no data for a second, but the switch reads 0.
  WireMessage m;
  EXPECT_FALSE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_DATA,
                        DRAVEX_POSITION2D_DATA_STATE, &m, 1.0));
  EXPECT_TRUE(SwitchReads(peer, 0));

  // One valid bit, set to 1; the off command below also has a count of 1, but its bit is 0.
  dravex_dio_cmd_t on{1, 1};
  ASSERT_TRUE(peer.Send(DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, &on));
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_POSITION2D_DATA_STATE, &m, 3.0));
  auto* pos = static_cast<dravex_position2d_data_t*>(m.Decode());
  ASSERT_TRUE(pos);
  // The canned state holds 1.0, which a double represents exactly, so plain equality will do.
  EXPECT_EQ(pos->position.x, 1.0);
  dravexxdr_free_message(pos, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
  EXPECT_TRUE(SwitchReads(peer, 1));

  const std::string passed = ":position2d:0 type=command subtype=1";
  dravex_position2d_cmd_vel_t v{};
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
  // Exactly one line is wanted, as one velocity command was sent while the gate was open.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return Occurrences(s.Stderr(), passed) == 1; }, 3.0))
      << s.Stderr();

  dravex_dio_cmd_t off{1, 0};
  ASSERT_TRUE(peer.Send(DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, &off));
  // The switch must read 0 before the next command goes out, or that command could meet a gate
  // that is still open.
  EXPECT_TRUE(SwitchReads(peer, 0));
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 1, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
  // The line of the first command stays in the output, so the count rests at 1 and only a second
  // line would show a leak. The full second is spent when the test passes.
  EXPECT_FALSE(dravex_test::WaitFor([&] { return Occurrences(s.Stderr(), passed) > 1; }, 1.0));

  // A switch command without body changes nothing; the server serves on.
  ASSERT_TRUE(peer.Send(DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES));
  EXPECT_TRUE(SwitchReads(peer, 0));
  EXPECT_TRUE(s.Running());
}

TEST(GateServer, OneCommandAndOneRequestToTwoBases) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start(ShippedConfig("cmdsplitter.cfg", port), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION2D_CODE, 2), DRAVEX_OPEN_MODE);
  WireMessage m;
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, 3.0));
  // The data comes from a base with another index, but the client must see it under the index it
  // subscribed to.
  EXPECT_EQ(m.hdr.addr.index, 2);

  dravex_position2d_cmd_vel_t v{};
  ASSERT_TRUE(peer.Send(DRAVEX_POSITION2D_CODE, 2, DRAVEX_MSGTYPE_CMD,
                        DRAVEX_POSITION2D_CMD_VEL, &v));
  const std::string to0 = ":position2d:0 type=command subtype=1";
  const std::string to1 = ":position2d:1 type=command subtype=1";
  // The wait is for at least one line from each base, and the exact counts are checked after it. A
  // command delivered twice then shows as a wrong count and not as a timeout.
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] { return Occurrences(s.Stderr(), to0) >= 1 && Occurrences(s.Stderr(), to1) >= 1; },
      3.0))
      << s.Stderr();
  EXPECT_EQ(Occurrences(s.Stderr(), to0), 1);
  EXPECT_EQ(Occurrences(s.Stderr(), to1), 1);

  // Both bases refuse; only base 0's refusal comes back.
  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_POSITION2D_CODE, 2, DRAVEX_POSITION2D_REQ_GET_GEOM, nullptr,
                           &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(reply.hdr.addr.index, 2);
  // Request has already taken the first NACK off the connection, so another one found here would
  // be the second base's refusal passed on as well.
  EXPECT_FALSE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.5));
  EXPECT_TRUE(s.Running());
}

TEST(GateServer, SeventeenDevicesAreRefused) {
  ServerProcess s;
  // The requires list names just one device, but the error looked for is the one about the number,
  // so the count of 17 has to be refused by itself.
  ASSERT_TRUE(s.Start("driver { name = dummy\n  provides = [position2d:0]\n}\n"
                      "driver {\n  name = cmdsplitter\n  provides = [position2d:2]\n"
                      "  devices = 17\n  requires = [0:localhost:6665:position2d:0]\n}\n",
                      {"-p", std::to_string(dravex_test::FreePort())}));
  // The server ends by itself with status 255; no signal is sent.
  EXPECT_EQ(s.WaitExit(5.0), 255);
  EXPECT_NE(s.Stderr().find("error   : Invalid number of devices to subscribe\n"),
            std::string::npos)
      << s.Stderr();
}

}  // namespace
