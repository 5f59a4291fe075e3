// The SICK RFI341 driver and its protocol in process against a text reader
// played on a pseudo-terminal: command frames, tag replies whole, short and
// broken, the change of rate and back, and requests.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/rfid_emulators.h"
#include "dravex_test/wait.h"
#include "rfi341_protocol.h"
#include "sickrfi341.h"

namespace {

using dravex_test::Bytes;
using dravex_test::BytesOf;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

using dravex_test::TextReader;

Bytes Framed(const std::string& text) { return TextReader::Framed(text); }

using Tag = dravex_test::RfidTag;
using dravex_test::RfidTagsOf;

const char kId1[] = "0102030405060708";
const char kId2[] = "A1B2C3D4E5F60718";
// The driver publishes the bytes of an identifier in the reverse of their order in the text, so
// "0102...08" is expected as 0x08 first and 0x01 last. A missing or doubled reversal fails every
// case that compares tags.
const Tag kTag1{1, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}};
const Tag kTag2{1, {0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}};

TEST(Rfi341Protocol, CommandFrames) {
  rfi341_protocol p("/dev/null", 0);
  const unsigned char text[] = "6C21";
  // Framing adds three bytes to the text, hence 4 + 3 = 7. The check byte is the XOR of STX, the
  // text and ETX: 0x02 ^ 0x36 ^ 0x43 ^ 0x32 ^ 0x31 ^ 0x03 = 0x77.
  ASSERT_EQ(p.assemblecommand(text, 4), 7u);
  EXPECT_EQ(Bytes(p.Command(), p.Command() + 7), (Bytes{0x02, 0x36, 0x43, 0x32, 0x31, 0x03, 0x77}));
  // Holds the emulator to the same framing rule, because the tests below search the wire for
  // frames built by this helper.
  EXPECT_EQ(Framed("10039600"), (Bytes{0x02, '1', '0', '0', '3', '9', '6', '0', '0', 0x03, 0x0C}));
  // The code of a rate is the rate itself in hexadecimal: 19200 is 0x4B00.
  EXPECT_STREQ(rfi341_protocol::SpeedCode(19200), "4B00");
  EXPECT_EQ(rfi341_protocol::SpeedCode(1234), nullptr);
}

// Members are built in the order they are declared, so h must come before rfid, which asks it for
// an address, and dev before reader, which plays on it.
struct SickRFI341Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  TextReader reader{dev};
  dravex_devaddr_t rfid = h.Addr(DRAVEX_RFID_CODE);

  void SetUp() override { sickRFI341_Register(driverTable); }
  bool Configure(const std::string& extra = "") {
    return h.Configure("driver {\n  name = sickrfi341\n  provides = [rfid:0]\n  port = \"" +
                       dev.SlavePath() + "\"\n" + extra + "}\n");
  }
  bool WaitTags(TestClient& c, const std::vector<Tag>& want) {
    return dravex_test::WaitRfidTags(c, rfid, want);
  }
  // Finds the bytes anywhere in what the driver has written so far, so a match does not say in
  // which cycle they were sent.
  bool Written(const Bytes& part) {
    Bytes w = dev.Written();
    return std::search(w.begin(), w.end(), part.begin(), part.end()) != w.end();
  }
};

TEST_F(SickRFI341Driver, TagRepliesBecomeTags) {
  // The text repeats the command 6C21, then gives a count in four digits and 16 characters for
  // each identifier.
  std::string two = std::string("6C210002") + kId1 + kId2;
  // The count promises nine, but only two whole identifiers and four characters of a third follow.
  // The length of the text must bound the parsing, not the count.
  std::string nine = std::string("6C210009") + kId1 + kId2 + "0102";
  // The G spoils the last byte of the second identifier. The first one, already read, is still
  // published.
  std::string bad_hex = std::string("6C210002") + kId1 + "01020304050607G8";
  Bytes no_etx = {0x02};
  // More than the kReplySize of 4096, so the reply buffer fills before an ETX is seen and the read
  // fails with an empty text.
  no_etx.insert(no_etx.end(), 5000, 'A');
  struct Case {
    const char* what;
    TextReader::Answer answer;
    std::vector<Tag> tags;
  };
  // Neighbours differ, so that a cycle of the case before never passes.
  const Case cases[] = {
      {"two tags", TextReader::Text(two), {kTag1, kTag2}},
      {"no tag", TextReader::Text("6C210000"), {}},
      {"a count of 9 with two identifiers", TextReader::Text(nine), {kTag1, kTag2}},
      {"5000 bytes without ETX", TextReader::Raw(no_etx), {}},
      {"an identifier that is not hexadecimal", TextReader::Text(bad_hex), {kTag1}},
      {"a reply too short for a count", TextReader::Text("6C2"), {}},
  };
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  for (const Case& k : cases) {
    // The worker is already cycling when the answer changes, so cycles with the former answer may
    // still arrive first.
    reader.Set("6C21", k.answer);
    EXPECT_TRUE(WaitTags(c, k.tags)) << k.what;
  }
  EXPECT_TRUE(Written({0x02, 0x36, 0x43, 0x32, 0x31, 0x03, 0x77}));
  EXPECT_TRUE(Written(Framed("6C20s")));
  // Both rates 9600: the rate is never changed.
  EXPECT_EQ(reader.Count("1003"), 0);
  // ProcessMessage refuses everything with -1, and the client must still get an answer rather than
  // wait in vain.
  MessagePtr m = c.Request(rfid, DRAVEX_RFID_REQ_READTAG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(c.Unsubscribe(rfid), 0);
  // MainQuit switches back only when the current rate differs from the connect rate, so the
  // shutdown must not send a speed command here either.
  h.GetDriver(rfid)->Terminate();
  EXPECT_EQ(reader.Count("1003"), 0);
}

TEST_F(SickRFI341Driver, TheTransferRateIsSwitchedToAndBack) {
  ASSERT_TRUE(Configure("  transfer_rate = 38400\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid));
  Bytes w = dev.Written();
  // The 9600 in this command is not the old rate but the code of the new one: 38400 is 0x9600. It
  // must be the first thing on the wire, before any tag command.
  Bytes speed = Framed("10039600");
  ASSERT_GE(w.size(), speed.size());
  EXPECT_EQ(Bytes(w.begin(), w.begin() + speed.size()), speed);
  auto cmds = reader.Commands();
  ASSERT_GE(cmds.size(), 2u);
  // The second command follows the speed change at once, ahead of the first tag read.
  EXPECT_EQ(cmds[1], "1002");
  // The line has to follow the reader to the new rate, or the two could no longer understand each
  // other.
  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);
  EXPECT_TRUE(diag.WaitFor("> Changing transfer speed to 38400bps...[done]"));

  EXPECT_EQ(c.Unsubscribe(rfid), 0);
  h.GetDriver(rfid)->Terminate();
  // Back at 9600, and the reader told to keep it.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return reader.Commands().back() == "1002"; }));
  // 9600 is 0x2580, so this is the command that returns the reader to the connect rate.
  EXPECT_TRUE(Written(Framed("10032580")));
  // MainQuit allows a single try, where the set-up allows kSpeedTries.
  EXPECT_EQ(reader.Count("10032580"), 1);
}

// A reply with a wrong check byte ends the change after one command, while silence is retried
// until kSpeedTries (5) commands are sent. Either way MainSetup returns -1 and Main never runs.
TEST_F(SickRFI341Driver, ASpeedChangeThatFailsFailsTheSetup) {
  struct Case {
    const char* what;
    TextReader::Answer answer;
    const char* diagnostic;
    int speed_commands;
  } cases[] = {
      {"a check byte other than 5", TextReader::Text("1003", 7), "warning : > Checksum error [0x7]!", 1},
      {"a reader that never acknowledges", TextReader::Silence(), "error   : ", 5},
  };
  for (const Case& k : cases) {
    // Each case gets its own line, reader and harness, so the command counts start from zero.
    dravex_test::PtyPeer line;
    TextReader r(line);
    r.Set("1003", k.answer);
    dravex_test::DriverHarness hh;
    sickRFI341_Register(driverTable);
    ASSERT_TRUE(hh.Configure("driver {\n  name = sickrfi341\n  provides = [rfid:0]\n  port = \"" +
                             line.SlavePath() + "\"\n  transfer_rate = 19200\n}\n"));
    // The captured lines are shared by the cases, and "error   : " is broad enough to match one
    // left by an earlier step.
    diag.Clear();
    TestClient c(hh);
    // Subscribing succeeds even though the set-up fails: the worker reports the failure later, as
    // a diagnostic.
    ASSERT_EQ(c.Subscribe(hh.Addr(DRAVEX_RFID_CODE)), 0);
    // Ten seconds leave room for five tries that may each wait a second for a byte.
    EXPECT_TRUE(diag.WaitFor("Driver failed to Setup", 10.0)) << k.what;
    EXPECT_TRUE(diag.Count(k.diagnostic) > 0) << k.what;
    EXPECT_EQ(r.Count("10034B00"), k.speed_commands) << k.what;
    EXPECT_EQ(r.Count("1002"), 0) << k.what;
    // 6C2 is the common start of the two tag commands, 6C20s and 6C21.
    EXPECT_EQ(r.Count("6C2"), 0) << k.what;
  }
}

TEST_F(SickRFI341Driver, AnUnsupportedConnectRateFailsTheSetup) {
  ASSERT_TRUE(Configure("  connect_rate = 1234\n"));
  TestClient c(h);
  EXPECT_EQ(c.Subscribe(rfid), 0);
  // SpeedCode has no code for 1234, so Connect fails before any tag is read.
  EXPECT_TRUE(diag.WaitFor("error   : >> Unsupported speed [1234] given!\n"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

TEST_F(SickRFI341Driver, ASilentReaderStopsPromptly) {
  reader.Set("6C20", TextReader::Silence());
  reader.Set("6C21", TextReader::Silence());
  // Both rates stay at 9600, so the set-up needs no reply and succeeds with a silent reader.
  ASSERT_TRUE(Configure("  debug = 1\n"));
  TestClient c(h);
  // Capturing must begin before the subscription starts the worker, whose debug output is examined
  // at the end.
  testing::internal::CaptureStdout();
  ASSERT_EQ(c.Subscribe(rfid), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid);
  ASSERT_TRUE(m);
  // A cycle without replies still publishes, with an empty list.
  EXPECT_TRUE(RfidTagsOf(*m).empty());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(rfid), 0);
  h.GetDriver(rfid)->Terminate();
  // The bound lets one byte wait of a second run out, but not two in a row.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--> STX 6C21 ETX 0x77\n"), std::string::npos) << out;
}

}  // namespace
