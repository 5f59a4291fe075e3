// The Inside M300 driver in process against a coupler played on a
// pseudo-terminal: synchronisation, inventories with no, one, two and many
// tags, the anticollision search, the line settings, requests and a reader
// that stops answering.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/rfid_emulators.h"
#include "insidem300.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;
using dravex_test::T0Coupler;
using Response = T0Coupler::Response;  // R0 ... R9 of an inventory

// Byte 1 is the tag type and bytes 2 to 9 the identifier, least significant first; kA and kB below
// hold the same tags as published, so 0x11 comes first here and last there.
const Response kTagA = {0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Response kTagB = {0x00, 0x07, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

using Tag = dravex_test::RfidTag;
using dravex_test::RfidTagsOf;

std::string Config(const std::string& port, const std::string& extra = "") {
  return "driver {\n  name = insideM300\n  provides = [rfid:0]\n  port = \"" + port + "\"\n" +
         extra + "}\n";
}

bool WaitTags(TestClient& c, dravex_devaddr_t rfid, const std::vector<Tag>& want,
              std::vector<Tag>* last = nullptr) {
  return dravex_test::WaitRfidTags(c, rfid, want, last);
}

const Tag kA{5, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}};
const Tag kB{7, {0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1}};

// coupler is built on dev, so dev has to be declared first. SetUp registers the driver ahead of
// Configure, whose text refers to it by name.
struct InsideM300Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  T0Coupler coupler{dev};
  dravex_devaddr_t rfid = h.Addr(DRAVEX_RFID_CODE);

  void SetUp() override { insideM300_Register(driverTable); }
  bool Configure(const std::string& extra = "") { return h.Configure(Config(dev.SlavePath(), extra)); }
  // Searches everything the driver has written so far. A command's header and its data lie next to
  // each other there, since the echoed procedure byte travels the other way.
  bool Written(const Bytes& part) {
    Bytes w = dev.Written();
    return std::search(w.begin(), w.end(), part.begin(), part.end()) != w.end();
  }
};

TEST_F(InsideM300Driver, InventoriesGiveTheTagsInTheField) {
  struct Case {
    std::vector<Response> field;
    std::vector<Tag> tags;
  };
  const Case cases[] = {
      {{kTagA}, {kA}},
      {{kTagA, kTagB}, {kA, kB}},
      {{}, {}},
      {{kTagB}, {kB}},
  };
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  // One subscription serves the cases: the field changes while the worker keeps cycling, so the
  // empty field in third place also shows that earlier tags are dropped.
  for (const Case& k : cases) {
    coupler.Field(k.field);
    std::vector<Tag> last;
    EXPECT_TRUE(WaitTags(c, rfid, k.tags, &last))
        << k.field.size() << " tags in the field, last cycle " << last.size();
  }
  // A collision and an empty field are normal outcomes and leave no warning.
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

TEST_F(InsideM300Driver, TheFirstTagOfACollisionIsToldToKeepQuiet) {
  coupler.Field({kTagA, kTagB});
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  ASSERT_TRUE(WaitTags(c, rfid, {kA, kB}));
  Bytes quiet = {0x80, 0xC2, 0xB3, 0x00, 0x0A, 0x20, 0x02};
  // Bytes 2 to 9 of the response, in received order, complete the ten bytes announced by 0x0A.
  quiet.insert(quiet.end(), kTagA.begin() + 2, kTagA.end());
  EXPECT_TRUE(Written(quiet));
  // The anticollision asked with depth 1 and the first tag's R2 as mask.
  EXPECT_TRUE(Written({0x80, 0xC2, 0xF3, 0x0A, 0x05, 0x36, 0x01, 0x00, 0x01, 0x11}));
}

TEST_F(InsideM300Driver, ACollisionThatRecordsNoTagEndsTheSelection) {
  coupler.Field({kTagA, kTagB});
  // With the masked search finding nothing, InsideInventory returns false and SelectTags leaves
  // before the keep-quiet command, hence no 80 C2 B3 on the line.
  coupler.MaskedFinds(false);
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  ASSERT_TRUE(WaitTags(c, rfid, {}));
  ASSERT_TRUE(WaitTags(c, rfid, {}));
  EXPECT_FALSE(Written({0x80, 0xC2, 0xB3}));
}

TEST_F(InsideM300Driver, AFieldThatNeverSettlesGivesAtMost64Tags) {
  coupler.Field({kTagA, kTagB});
  // Tags that ignore the command collide again after each pass, so tags already recorded are
  // recorded again until kMaxTags stops the cycle.
  coupler.IgnoreQuiet(true);
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  for (int i = 0; i < 3; ++i) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid);
    ASSERT_TRUE(m);
    EXPECT_EQ(RfidTagsOf(*m).size(), 64u);
  }
}

// A word the driver does not accept uses up one try. Six of them leave the seventh to succeed;
// seven exhaust the tries.
TEST(InsideM300Sync, TheCouplerHasSevenTries) {
  struct Case {
    std::deque<uint16_t> answers;
    bool synchronised;
  } cases[] = {
      {{0x0000, 0x0000, 0x6E00}, true},
      {{0x1234, 0x9835}, true},
      {std::deque<uint16_t>(6, 0x0000), true},
      {std::deque<uint16_t>(7, 0x0000), false},
  };
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics diag;
    dravex_test::DriverHarness h;
    dravex_test::PtyPeer dev;
    T0Coupler coupler(dev);
    coupler.SyncAnswers(k.answers);
    insideM300_Register(driverTable);
    ASSERT_TRUE(h.Configure(Config(dev.SlavePath())));
    dravex_devaddr_t rfid = h.Addr(DRAVEX_RFID_CODE);
    TestClient c(h);
    // Succeeds in the failing case too: the failure shows in the error line and in the absence of
    // data.
    ASSERT_EQ(c.Subscribe(rfid), 0);
    if (k.synchronised) {
      EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid)) << k.answers.size();
      EXPECT_EQ(diag.Count("Unable to synchronize"), 0);
    } else {
      EXPECT_TRUE(diag.WaitFor("error   : >> Unable to synchronize with the reader !\n"));
      EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
      // One zero byte per try and nothing after: no command is sent to a reader that is not
      // synchronised.
      EXPECT_EQ(dev.Written(), Bytes(7, 0x00));
    }
  }
}

TEST(InsideM300Line, SettingsOfTheSpeedKey) {
  struct Case {
    const char* speed;
    speed_t code;
  } cases[] = {{"57600", B57600}, {"12345", B9600}, {"115200", B115200}, {nullptr, B9600}};
  // 12345 is not among the supported rates, and the null entry leaves the key out so that the
  // default 13 applies; both end at B9600.
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics diag;
    dravex_test::DriverHarness h;
    dravex_test::PtyPeer dev;
    T0Coupler coupler(dev);
    insideM300_Register(driverTable);
    std::string speed = k.speed ? std::string("  speed = ") + k.speed + "\n" : "";
    ASSERT_TRUE(h.Configure(Config(dev.SlavePath(), speed)));
    TestClient c(h);
    dravex_devaddr_t rfid = h.Addr(DRAVEX_RFID_CODE);
    ASSERT_EQ(c.Subscribe(rfid), 0);
    // Data arrives only after MainSetup is through, so the settings read next are final.
    ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid));
    struct termios t = dev.Settings();
    EXPECT_EQ(cfgetospeed(&t), k.code) << (k.speed ? k.speed : "default");
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    // (A pseudo-terminal keeps no parity.)
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // Each of these would spoil binary traffic: ICANON holds bytes back until a line end, ECHO
    // returns the reader's bytes to it, and ISIG turns certain bytes into signals.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  }
}

TEST_F(InsideM300Driver, RequestsAreRefusedWithTheirSubtype) {
  coupler.Field({kTagA});
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  for (uint8_t subtype : {DRAVEX_RFID_REQ_READTAG, DRAVEX_RFID_REQ_POWER}) {
    MessagePtr m = c.Request(rfid, subtype);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    EXPECT_EQ(m->GetHeader()->subtype, subtype);
  }
}

TEST_F(InsideM300Driver, AReaderThatStopsAnsweringEndsTheCycleAndStopsPromptly) {
  coupler.Field({kTagA});
  ASSERT_TRUE(Configure());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(rfid), 0);
  ASSERT_TRUE(WaitTags(c, rfid, {kA}));
  coupler.Silent(true);
  // Each cycle ends at its first unanswered read, with no tag.
  ASSERT_TRUE(WaitTags(c, rfid, {}));
  ASSERT_TRUE(WaitTags(c, rfid, {}));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(rfid), 0);
  h.GetDriver(rfid)->Terminate();
  // A read in progress may last its full second before it gives up; 1.5 seconds leaves room for
  // one such wait but not for two.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
  EXPECT_TRUE(diag.WaitFor("> InsideM300 driver shutting down... [done]"));
}

TEST_F(InsideM300Driver, AMissingPortFailsTheSetup) {
  ASSERT_TRUE(h.Configure("driver {\n  name = insideM300\n  provides = [rfid:0]\n"
                          "  port = \"/dev/no-such-reader\"\n}\n"));
  TestClient c(h);
  // Subscribing succeeds although the port cannot be opened; the error line carries the system's
  // text for ENOENT.
  EXPECT_EQ(c.Subscribe(rfid), 0);
  EXPECT_TRUE(diag.WaitFor("error   : > Connecting to Inside M/R300 on [/dev/no-such-reader]; "
                           "[No such file or directory]...[failed!]"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
