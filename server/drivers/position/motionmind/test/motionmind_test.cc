// "motionmind" over a scripted opaque device that answers its packets: the
// packets it sends, replies found in the stream, status words, a full
// buffer, refused settings and a silent controller. The packet functions
// are also tested on their own.
#include <gtest/gtest.h>

#include <math.h>

#include <chrono>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "motionmind.h"
#include "motionmind_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// The last byte of a packet is the low byte of the sum of those before it: 0x1A + 0x01 + 0x01 =
// 0x1C. The two requests end alike because each has a single 0x01 after the address, only in a
// different place.
const Bytes kReadPosition{0x1A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x1C};
const Bytes kReadStatus{0x1A, 0x01, 0x00, 0x00, 0x01, 0x00, 0x1C};

// Builds the six-byte reply: address, counts with the low byte first, then the checksum over those
// five. 1000 counts (0x3E8) from address 1 give 01 E8 03 00 00 EC, since 0x01 + 0xE8 + 0x03 =
// 0xEC.
Bytes PositionReply(int32_t counts, uint8_t address = 1) {
  Bytes r{address, (uint8_t)counts, (uint8_t)(counts >> 8), (uint8_t)(counts >> 16),
          (uint8_t)(counts >> 24)};
  r.push_back(MotionMindChecksum(r.data(), 5));
  return r;
}
// Same layout as a position reply but four bytes long: the word takes two bytes, low byte first,
// and the checksum covers three.
Bytes StatusReply(uint16_t word, uint8_t address = 1) {
  Bytes r{address, (uint8_t)word, (uint8_t)(word >> 8)};
  r.push_back(MotionMindChecksum(r.data(), 3));
  return r;
}

TEST(MotionMindPackets, CommandBytes) {
  // Eight bytes, because the set-position packet is one byte longer than the other three.
  uint8_t b[8];
  int32_t counts = 0;
  struct Case {
    double x;
    Bytes want;
  } moves[] = {{2.0, {0x15, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x01}},
               {-0.5, {0x15, 0x01, 0x06, 0xFF, 0xFF, 0xFF, 0x19}}};
  for (auto& m : moves) {
    // 2.0 * 500 * 1.0 gives 1000 counts, sent as E8 03 00 00; -0.5 gives -250, sent in two's
    // complement as 06 FF FF FF. The sums are 0x101 and 0x319, so the checksums keep 0x01 and
    // 0x19.
    ASSERT_TRUE(MotionMindCounts(m.x, 500, 1.0, &counts));
    MotionMindMove(b, 1, counts);
    EXPECT_EQ(Bytes(b, b + 7), m.want) << m.x;
  }
  MotionMindReadPosition(b, 1);
  EXPECT_EQ(Bytes(b, b + 7), kReadPosition);
  MotionMindReadStatus(b, 1);
  EXPECT_EQ(Bytes(b, b + 7), kReadStatus);
  // This packet carries a zero byte between the address and the counts, so 500 (0x1F4) starts at
  // the fourth byte and the checksum is the eighth.
  MotionMindSetPosition(b, 1, 500);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x18, 0x01, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x0E}));
}

TEST(MotionMindPackets, CountsAreClampedAndMustBeNumbers) {
  int32_t counts = 1;
  // 1e12 * 500 is far outside 32 bits. The result must stop at the limit of the sign asked for; a
  // wrapped value could send the motor the other way.
  EXPECT_TRUE(MotionMindCounts(1e12, 500, 1.0, &counts));
  EXPECT_EQ(counts, INT32_MAX);
  EXPECT_TRUE(MotionMindCounts(-1e12, 500, 1.0, &counts));
  EXPECT_EQ(counts, INT32_MIN);
  // 0.0019 * 500 is 0.95, which rounding would turn into 1. The variable still holds INT32_MIN
  // here, so the 0 below must have been written by this call.
  EXPECT_TRUE(MotionMindCounts(0.0019, 500, 1.0, &counts));
  EXPECT_EQ(counts, 0);  // toward zero
  EXPECT_FALSE(MotionMindCounts(NAN, 500, 1.0, &counts));
  // Infinity is refused rather than clamped, unlike a finite value that is merely too large.
  EXPECT_FALSE(MotionMindCounts(INFINITY, 500, 1.0, &counts));
}

TEST(MotionMindPackets, ReplySearch) {
  uint8_t reply[6];
  StreamBuffer rx(64);
  // Noise before the address is dropped; nothing is left behind.
  Bytes bytes{0x07, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xEC};
  // The reply comes in three pieces. Three bytes hold the noise and the first two bytes of the
  // reply, so the search has to report 0 and keep what may still become a reply.
  ASSERT_TRUE(rx.Append(bytes.data(), 3));
  EXPECT_EQ(MotionMindTakeReply(&rx, 1, 6, reply), 0);
  // Four of the six reply bytes are there now, still too few for a checksum test.
  ASSERT_TRUE(rx.Append(bytes.data() + 3, 2));
  EXPECT_EQ(MotionMindTakeReply(&rx, 1, 6, reply), 0);
  ASSERT_TRUE(rx.Append(bytes.data() + 5, 2));
  ASSERT_EQ(MotionMindTakeReply(&rx, 1, 6, reply), 1);
  EXPECT_EQ(MotionMindReplyCounts(reply), 1000);
  // The noise and the reply are both consumed, so the next search starts on an empty buffer.
  EXPECT_EQ(rx.Count(), 0);

  // A wrong checksum costs one byte; the good reply behind it is found.
  Bytes bad = PositionReply(7);
  // Only the checksum is damaged. The address still matches, so the search has to take this as a
  // candidate and reject it on its sum.
  bad[5] ^= 0xFF;
  Bytes good = PositionReply(-3);
  bad.insert(bad.end(), good.begin(), good.end());
  ASSERT_TRUE(rx.Append(bad.data(), (uint32_t)bad.size()));
  // One call has to get past the rejected candidate and return the reply after it; 0 here would
  // mean that a good reply waits for more input.
  ASSERT_EQ(MotionMindTakeReply(&rx, 1, 6, reply), 1);
  EXPECT_EQ(MotionMindReplyCounts(reply), -3);
}

// Bit 2 of the word works inverted: 0x0000 gives 32 and 0x0004 gives 0. Bit 0 adds 1 and bit 7
// adds 8, so 0x0001 gives 33 and 0x0080 gives 40. 0x0283 has bits 0, 1, 7 and 9 set and gives 32 +
// 16 + 8 + 4 + 1 = 61.
TEST(MotionMindPackets, StatusWords) {
  struct Case {
    uint16_t word;
    uint8_t status;
  } cases[] = {{0x0000, 32}, {0x0004, 0}, {0x0283, 61}, {0x0001, 33}, {0x0080, 40}};
  for (auto& c : cases) EXPECT_EQ(MotionMindStatusBits(c.word), c.status) << c.word;
}

// The controller as the scripted opaque device plays it.
struct Controller {
  int32_t counts = 0;
  uint16_t status = 0;
  bool silent = false;
  Bytes prefix;         // sent before the next position reply
  size_t oversize = 0;  // a burst of this many bytes in place of a reply
  // The checks are ranked: silence beats a pending burst, and a burst beats a normal reply. A
  // burst therefore replaces the answer to whichever command comes next, be it a position or a
  // status request.
  Bytes Answer(const Bytes& cmd) {
    if (silent) return {};
    if (oversize) {
      Bytes burst(oversize, 0x55);
      // Cleared on use, so one setting spoils one answer and the controller then replies normally
      // again.
      oversize = 0;
      return burst;
    }
    if (cmd == kReadPosition) {
      Bytes r = prefix;
      // The prefix goes out once, in the same answer as the position reply, and later replies are
      // clean of it.
      prefix.clear();
      Bytes p = PositionReply(counts);
      r.insert(r.end(), p.begin(), p.end());
      return r;
    }
    if (cmd == kReadStatus) return StatusReply(status);
    // Moves and set-position packets get an empty answer; the tests check these by looking at what
    // was sent.
    return {};
  }
};

class MotionMindTest : public testing::Test {
 protected:
  MotionMindTest() {
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    motionmind_Register(driverTable);
  }
  // The extra keys are pasted into the motionmind block, so each must be a whole line ending in a
  // newline. Returns false when the configuration is refused or the subscription fails; in the
  // first case stream stays null.
  bool Make(const std::string& keys = "") {
    if (!h.Configure("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                     "driver {\n  name = motionmind\n  provides = [position1d:0]\n"
                     "  requires = [opaque:0]\n" + keys + "}\n"))
      return false;
    stream = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_OPAQUE_CODE, 0));
    // The answers are installed before the subscription below, so the first request already finds
    // a controller. The lambda reads the controller member at each command, which lets a test
    // change counts or status while the driver runs.
    stream->AnswerCommands([this](const Bytes& cmd) { return controller.Answer(cmd); });
    return c.Subscribe(dev) == 0;
  }
  // The next data record, the scripted device run meanwhile.
  bool NextData(dravex_position1d_data_t* out, double timeout = 5.0) {
    MessagePtr m;
    RunUntil(h, [&] {
      // Polls without waiting, because the scripted device has to be run between tries; blocking
      // here would keep it from answering the driver.
      m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION1D_DATA_STATE, dev, 0.0);
      return m != nullptr;
    }, timeout);
    // On a timeout the caller's record is left untouched.
    if (!m) return false;
    *out = *static_cast<dravex_position1d_data_t*>(m->GetPayload());
    return true;
  }
  // Rebuilds the list of packets, oldest first, from all the commands the device holds, so indexes
  // count from the start of the test.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (auto& m : stream->Commands()) {
      auto* d = static_cast<dravex_opaque_data_t*>(m->GetPayload());
      out.emplace_back(d->data, d->data + d->data_count);
    }
    return out;
  }
  // Waits until the packet is among those sent. It says nothing of repeats: a test that needs an
  // exact number has to count in Sent().
  bool SentOnce(const Bytes& packet) {
    return RunUntil(h, [&] {
      for (auto& b : Sent())
        if (b == packet) return true;
      return false;
    });
  }

  // Declared before the harness, so it is built first and destroyed last and covers what the
  // driver reports while it is set up and torn down.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  // The initializer calls h, so h must stay declared above it; the client below holds the harness
  // too.
  const dravex_devaddr_t dev = h.Addr(DRAVEX_POSITION1D_CODE, 0);
  ScriptedDevice* stream = nullptr;
  Controller controller;
  TestClient c{h};
};

TEST_F(MotionMindTest, ReadsPositionAndStatusEveryCycle) {
  controller.counts = 1000;
  controller.status = 0x0283;
  // A stray byte ahead of the first position reply: the first record must still read 1000 / 500 =
  // 2.0.
  controller.prefix = {0x07};
  ASSERT_TRUE(Make());
  dravex_position1d_data_t d;
  ASSERT_TRUE(NextData(&d));
  EXPECT_FLOAT_EQ(d.position, 2.0f);
  EXPECT_EQ(d.status, 61);
  controller.counts = -250;
  controller.status = 0x0004;
  // Records made from the old values may still be queued, so this reads on until one record
  // carries both new values: -250 / 500 = -0.5, and status 0 for 0x0004.
  ASSERT_TRUE(RunUntil(h, [&] {
    dravex_position1d_data_t e;
    return NextData(&e, 0.2) && e.position == -0.5f && e.status == 0;
  }));
  // The position request goes out before the status request; the indexes hold because Sent()
  // starts at the first packet.
  EXPECT_EQ(Sent()[0], kReadPosition);
  EXPECT_EQ(Sent()[1], kReadStatus);
}

TEST_F(MotionMindTest, CommandsAndTheOdometryRequest) {
  ASSERT_TRUE(Make("  cpr = 500\n  gear_ratio = 1.0\n"));
  dravex_position1d_cmd_pos_t cmd{2.0f, 0.5f, 1};
  c.Command(dev, DRAVEX_POSITION1D_CMD_POS, &cmd, sizeof cmd);
  EXPECT_TRUE(SentOnce({0x15, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x01}));

  // A position that is no number moves nothing.
  dravex_position1d_cmd_pos_t nan_cmd{NAN, 0, 1};
  // The warning shows that the command was handled; that no packet came of it is checked by the
  // count of moves at the end.
  c.Command(dev, DRAVEX_POSITION1D_CMD_POS, &nan_cmd, sizeof nan_cmd);
  EXPECT_TRUE(RunUntil(h, [&] {
    return diag.Count("warning : MotionMind: a position that is no number is not obeyed") > 0;
  }));

  // The driver prints the register text to standard output while it handles the request. The
  // capture is ended before the first ASSERT below, since a test that returned early with it open
  // would break the next capture.
  testing::internal::CaptureStdout();
  dravex_position1d_set_odom_req_t odom{1.0f};
  c.SendRequest(dev, DRAVEX_POSITION1D_REQ_SET_ODOM, &odom, sizeof odom);
  MessagePtr ack;
  RunUntil(h, [&] {
    ack = c.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION1D_REQ_SET_ODOM, 0.0);
    return ack != nullptr;
  });
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->GetDataSize(), 0u);
  EXPECT_TRUE(SentOnce({0x18, 0x01, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x0E}));
  EXPECT_NE(out.find("Setting position register to 1.000000 : 500\n"), std::string::npos) << out;
  int moves = 0;
  // Counts the packets that start with the move byte. The one expected is the 2.0 command, so
  // neither the NaN command nor the odometry request moved the motor.
  for (auto& b : Sent()) moves += b[0] == 0x15;
  EXPECT_EQ(moves, 1);
}

TEST_F(MotionMindTest, AFullBufferIsEmptied) {
  // Eight bytes hold one six-byte position reply, but not the ten-byte burst sent below.
  ASSERT_TRUE(Make("  buffer_size = 8\n"));
  controller.counts = 1000;
  dravex_position1d_data_t d;
  // Normal reading is confirmed before the burst, so the warning that follows can be put down to
  // the burst.
  ASSERT_TRUE(RunUntil(h, [&] { return NextData(&d, 0.2) && d.position == 2.0f; }));
  controller.oversize = 10;
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("warning : MotionMind driver Buffer Full") > 0; }));
  // A new value, 1500 / 500 = 3.0, is needed here: 2.0 could come from a record made before the
  // buffer was emptied.
  controller.counts = 1500;
  EXPECT_TRUE(RunUntil(h, [&] { return NextData(&d, 0.2) && d.position == 3.0f; }));
}

TEST_F(MotionMindTest, ASilentControllerTimesOutAndDataGoesOn) {
  controller.silent = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Make());
  dravex_position1d_data_t d;
  // With no reply at all a record must still arrive within three seconds, and a second one shows
  // that the cycle goes on after a timeout.
  ASSERT_TRUE(NextData(&d, 3.0));
  ASSERT_TRUE(NextData(&d, 3.0));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(c.Unsubscribe(dev), 0);
  // The subscription count of the opaque device falls to 0 when the driver lets go of it. That has
  // to happen within a second even though the controller is still silent.
  ASSERT_TRUE(RunUntil(h, [&] { return stream->Subscriptions() == 0; }));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  // Read after the driver has let go, so that the output covers the timeouts and the shutdown.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("0 2"), std::string::npos) << out;
  EXPECT_NE(out.find(" mm pos request message timeout triggered\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" mm status message request timeout triggered\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MotionMind driver has been shutdown"), std::string::npos) << out;
}

TEST(MotionMindConfig, RefusedSettings) {
  struct Case {
    const char* keys;
    const char* text;
    bool on_stdout;
  } cases[] = {
      {"", "No Opaque driver specified\n", true},
      {"  requires = [opaque:0]\n  gear_ratio = 0\n",
       "gear_ratio cannot be 0.0: adjust your gear_ratio value", false},
      {"  requires = [opaque:0]\n  cpr = 0\n", "cpr cannot be 0: adjust your cpr value", false},
      {"  requires = [opaque:0]\n  buffer_size = 5\n", "buffer_size must be at least 6", false},
  };
  // Each case builds its own harness and registers the drivers again, so a refused configuration
  // leaves nothing behind for the next one.
  for (auto& k : cases) {
    dravex_test::CapturedDiagnostics diag;
    DriverHarness h;
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    motionmind_Register(driverTable);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The first case adds no requires line, which is what it tests. The buffer_size case uses 5,
    // one less than the six bytes of a position reply.
    bool made = h.Configure(std::string("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                                        "driver {\n  name = motionmind\n  provides = [position1d:0]\n") +
                            k.keys + "}\n");
    // Both captures are ended before any check, so that a failing case cannot leave one open for
    // the next round.
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(made) << k.text;
    EXPECT_NE((k.on_stdout ? out : err).find(k.text), std::string::npos) << k.text << out << err;
  }
}

}  // namespace
