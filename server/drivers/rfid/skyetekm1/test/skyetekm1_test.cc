// The Skyetek M1 driver in process against a framed reader played on a
// pseudo-terminal: the requests on the wire, select responses with good and
// bad check values, short frames, the wake reply and a silent reader.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/rfid_emulators.h"
#include "skyetekm1.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// The length byte counts the payload and the two check bytes: 3 + 2 = 5 here, and 7 for the wake
// request, whose payload has five bytes.
const Bytes kSelect = {0x02, 0x05, 0x22, 0x14, 0x00, 0x2A, 0x25};
const Bytes kWake = {0x02, 0x07, 0x20, 0x42, 0x04, 0x01, 0xFF, 0x26, 0x40};

using dravex_test::FramedReader;

Bytes Frame(uint8_t code, const Bytes& data) { return FramedReader::Frame(code, data); }

// The length 0x0C is 12: the code 0x14, the type 0x01, eight identifier bytes and two check bytes.
// That is the shortest response the driver records as a tag.
const Bytes kTagFrame = {0x02, 0x0C, 0x14, 0x01, 0x11, 0x22, 0x33, 0x44,
                         0x55, 0x66, 0x77, 0x88, 0xB9, 0xF5};
// The same with its last check byte wrong.
const Bytes kBadCrcFrame = {0x02, 0x0C, 0x14, 0x01, 0x11, 0x22, 0x33, 0x44,
                            0x55, 0x66, 0x77, 0x88, 0xB9, 0xF4};
const Bytes kEnd = Frame(0x94, {});

using Tag = dravex_test::RfidTag;
using dravex_test::RfidTagsOf;

TEST(SkyetekM1Frame, TheCheckValue) {
  // The check covers the length byte and the payload but not the start byte, hence the offset of 1
  // and the 4 bytes 05 22 14 00. The high byte is sent first, so 0x2A25 travels as 2A 25.
  EXPECT_EQ(SkyetekM1::CRC16(kSelect.data() + 1, 4), 0x2A25);
  EXPECT_EQ(SkyetekM1::CRC16(kWake.data() + 1, 6), 0x2640);
  EXPECT_TRUE(SkyetekM1::VerifyCRC(kTagFrame.data() + 1));
  EXPECT_FALSE(SkyetekM1::VerifyCRC(kBadCrcFrame.data() + 1));
  // Longer than the reply buffer: fails whatever follows.
  Bytes long_frame(100, 0);
  // One more than kMaxFrame (80), so VerifyCRC refuses the frame on its length alone, before it
  // computes anything.
  long_frame[0] = 81;
  EXPECT_FALSE(SkyetekM1::VerifyCRC(long_frame.data()));
}

// The reader is built on dev and the address comes from h, so both must be declared before their
// users.
struct SkyetekM1Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  FramedReader reader{dev};
  dravex_devaddr_t rfid = h.Addr(DRAVEX_RFID_CODE);

  void SetUp() override { skyetekM1_Register(driverTable); }
  bool Configure(const std::string& extra = "") {
    return h.Configure("driver {\n  name = skyetekM1\n  provides = [rfid:0]\n  port = \"" +
                       dev.SlavePath() + "\"\n" + extra + "}\n");
  }
  bool WaitTags(TestClient& c, const std::vector<Tag>& want) {
    return dravex_test::WaitRfidTags(c, rfid, want);
  }
  // The tags of the next cycle.
  bool NextTags(TestClient& c, std::vector<Tag>* out) {
    // A cycle with a silent reader waits a second for the select response and another for the wake
    // reply, so five seconds cover it.
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid, 5.0);
    if (!m) return false;
    *out = RfidTagsOf(*m);
    return true;
  }
};

TEST_F(SkyetekM1Driver, SelectResponsesBecomeTags) {
  const Tag tag{1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
  const Bytes& bad_crc = kBadCrcFrame;
  Bytes short_frame = kTagFrame;
  // With L at 5 the driver takes only seven bytes as the frame, and 22 33 stand where the check
  // value should be. The next header then starts with 0x44 instead of 0x02, so the driver flushes
  // the line and ends the selection without a tag.
  short_frame[1] = 0x05;
  Bytes two = kTagFrame;
  // A different type, 7, shows that the type is taken from the response and not fixed at 1.
  Bytes second = Frame(0x14, {0x07, 1, 2, 3, 4, 5, 6, 7, 8});
  two.insert(two.end(), second.begin(), second.end());
  Bytes many;
  // 100 responses exceed kMaxTags (64), so the selection stops at the limit, before it reaches the
  // end frame.
  for (int i = 0; i < 100; ++i) many.insert(many.end(), kTagFrame.begin(), kTagFrame.end());
  // A response that fails its check is dropped without ending the selection, so the good one
  // behind it must still be recorded.
  Bytes noisy = bad_crc;
  noisy.insert(noisy.end(), kTagFrame.begin(), kTagFrame.end());
  struct Case {
    const char* what;
    Bytes responses;
    std::vector<Tag> tags;
  };
  // Neighbours differ, so that a cycle of the case before never passes.
  const Case cases[] = {
      {"one tag", kTagFrame, {tag}},
      {"a failed check", bad_crc, {}},
      {"two tags", two, {tag, {7, {1, 2, 3, 4, 5, 6, 7, 8}}}},
      {"L of 5", short_frame, {}},
      {"a failed check before a good response", noisy, {tag}},
      {"too short for a tag", Frame(0x14, {0x01, 0x11, 0x22}), {}},
      {"more tags than a cycle takes", many, std::vector<Tag>(64, tag)},
  };
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  for (const Case& k : cases) {
    Bytes r = k.responses;
    // The 0x94 response ends a selection at once. Without it the driver would wait out a second
    // for another header and then warn.
    r.insert(r.end(), kEnd.begin(), kEnd.end());
    reader.Responses(r);
    EXPECT_TRUE(WaitTags(c, k.tags)) << k.what;
  }
  EXPECT_GT(diag.Count("warning : skyetekM1: response dropped, CRC check failed"), 0);
}

TEST_F(SkyetekM1Driver, TheRequestsOnTheWire) {
  Bytes r = kTagFrame;
  r.insert(r.end(), kEnd.begin(), kEnd.end());
  // The answers are in place before the subscription starts the worker, so even the first cycle
  // finds a complete selection.
  reader.Responses(r);
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  std::vector<Tag> got;
  ASSERT_TRUE(NextTags(c, &got));
  // Seven bytes of select and nine of wake make one cycle of 16.
  ASSERT_TRUE(dev.WaitWritten(kSelect.size() + kWake.size()));
  Bytes cycle = kSelect;
  cycle.insert(cycle.end(), kWake.begin(), kWake.end());
  Bytes w = dev.Written();
  // The wake request comes after the selection has ended and nothing else is written between the
  // two.
  EXPECT_EQ(Bytes(w.begin(), w.begin() + cycle.size()), cycle);
  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
  // Eight data bits, no parity and one stop bit.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), (tcflag_t)CS8);
}

TEST_F(SkyetekM1Driver, SpeedsBeyondTheTableGive9600) {
  // 115200 is not among the supported speeds, so the fallback B9600 is used and the set-up still
  // succeeds.
  ASSERT_TRUE(Configure("  speed = 115200\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  // The line is set up before the first request is written, so once the request is seen the
  // settings can be read.
  ASSERT_TRUE(dev.WaitWritten(kSelect.size()));
  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
}

TEST_F(SkyetekM1Driver, ASilentReaderGivesEmptyListsAndStopsPromptly) {
  reader.Silent(true);
  ASSERT_TRUE(Configure("  speed = 38400\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  // Starts with a tag in it, so that an empty list afterwards can only come from the message.
  std::vector<Tag> got = {{9, {}}};
  ASSERT_TRUE(NextTags(c, &got));
  EXPECT_TRUE(got.empty());
  EXPECT_GT(diag.Count("warning : skyetekM1: len <= 0 after serial read\n"), 0);
  struct termios t = dev.Settings();
  // 38400 is in the table and is used as given, unlike a speed that falls back to 9600.
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);

  for (uint8_t subtype : {DRAVEX_RFID_REQ_READTAG, DRAVEX_RFID_REQ_WRITETAG}) {
    // The worker handles messages only between cycles, so the answer may have to wait for a silent
    // cycle to run out.
    MessagePtr m = c.Request(rfid, subtype);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    // The refusal carries the subtype of the request, which tells the client what was refused.
    EXPECT_EQ(m->GetHeader()->subtype, subtype);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(rfid), 0);
  h.GetDriver(rfid)->Terminate();
  // A full silent cycle takes about two seconds, so stopping must not have to wait for a whole
  // one.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
}

TEST_F(SkyetekM1Driver, AMissingPortFailsTheSetup) {
  ASSERT_TRUE(h.Configure("driver {\n  name = skyetekM1\n  provides = [rfid:0]\n"
                          "  port = \"/dev/no-such-reader\"\n}\n"));
  TestClient c(h);
  // The port is opened by the worker, so subscribing succeeds and the failure shows only in the
  // diagnostic and the absence of data.
  EXPECT_EQ(c.Subscribe(rfid), 0);
  EXPECT_TRUE(diag.WaitFor("error   : > Connecting to Skyetek M1 on [/dev/no-such-reader]; "
                           "[No such file or directory]...[failed!]"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
