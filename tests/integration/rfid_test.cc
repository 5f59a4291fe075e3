// The RFID readers in the real server, each played on a pseudo-terminal:
// wire clients receive the tags, a reader whose port is missing fails alone,
// and silent readers neither hold an unsubscription nor the server's stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/rfid_emulators.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

using dravex_test::Bytes;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Uses the steady clock, so a change of the system time cannot upset the time limits.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads rfid records of the device until one has tags; its first tag.
bool FirstTag(WirePeer& peer, uint16_t index, uint32_t* type, Bytes* guid) {
  // All readers report over one connection, so records of other indexes are skipped, as are those
  // without tags. The result is false when five seconds pass, a read fails or a record cannot be
  // decoded; type and guid are then left untouched.
  auto t0 = std::chrono::steady_clock::now();
  WireMessage m;
  while (Seconds(t0) < 5 && peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS)) {
    if (m.hdr.addr.interf != DRAVEX_RFID_CODE || m.hdr.addr.index != index) continue;
    auto* d = static_cast<dravex_rfid_data_t*>(m.Decode());
    if (!d) return false;
    bool found = d->tags_count > 0;
    if (found) {
      *type = d->tags[0].type;
      *guid = Bytes(d->tags[0].guid, d->tags[0].guid + d->tags[0].guid_count);
    }
    // The tag was copied out above because this frees the record, and it is freed whether or not
    // it held a tag.
    dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
    if (found) return true;
  }
  return false;
}

// Builds one driver block. Reader("skyetekM1", 7000, 1, path) provides 7000:rfid:1 and opens the
// given path as its port.
std::string Reader(const std::string& name, int port, int index, const std::string& path) {
  return "driver {\n  name = " + name + "\n  provides = [" + std::to_string(port) + ":rfid:" +
         std::to_string(index) + "]\n  port = \"" + path + "\"\n}\n";
}

TEST(RfidServer, TheReadersAreCompiledIn) {
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(""));
  // The error output is read only after the server has ended, so that it is complete.
  s.WaitExit();
  std::string err = s.Stderr();
  // The spaces around the name make it match as a whole word and not as part of a longer one.
  for (const char* name : {"insideM300", "sickrfi341", "skyetekM1"})
    EXPECT_NE(err.find(std::string(" ") + name + " "), std::string::npos) << name << "\n" << err;
}

TEST(RfidServer, EachReaderServesItsTagsAndAMissingPortFailsAlone) {
  dravex_test::PtyPeer m300_line, m1_line, rfi_line;
  ASSERT_TRUE(m300_line.ok() && m1_line.ok() && rfi_line.ok());
  dravex_test::T0Coupler coupler(m300_line);
  // The tag is expected below as type 5 with the last eight bytes in reverse order, 0x88 first.
  coupler.Field({{0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}});
  dravex_test::FramedReader m1(m1_line);
  // The payload's first byte is the type, 1, and the other eight are expected as the guid in the
  // order given. A second frame without payload is appended, so both go out as one answer.
  Bytes responses = dravex_test::FramedReader::Frame(0x14, {0x01, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes end = dravex_test::FramedReader::Frame(0x94, {});
  responses.insert(responses.end(), end.begin(), end.end());
  m1.Responses(responses);
  dravex_test::TextReader rfi(rfi_line);
  // After 6C21 and 0001 come eight hex pairs, A1 to 18, which are expected back reversed, from
  // 0x18 to 0xA1.
  rfi.Set("6C21", dravex_test::TextReader::Text("6C210001A1B2C3D4E5F60718"));

  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Reader("insideM300", port, 0, m300_line.SlavePath()) +
                      Reader("skyetekM1", port, 1, m1_line.SlavePath()) +
                      Reader("sickrfi341", port, 2, rfi_line.SlavePath()) +
                      Reader("skyetekM1", port, 3, "/dev/no-such-reader")));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  // Subscribing succeeds for index 3 as well, although its port does not exist. That failure shows
  // only in the log, so the log is polled for it next.
  for (uint16_t i = 0; i < 4; ++i) ASSERT_EQ(peer.Subscribe(DRAVEX_RFID_CODE, i), DRAVEX_OPEN_MODE);
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    return s.Stderr().find("error   : > Connecting to Skyetek M1 on [/dev/no-such-reader]; "
                           "[No such file or directory]...[failed!]") != std::string::npos;
  })) << s.Stderr();

  struct Want {
    uint16_t index;
    uint32_t type;
    Bytes guid;
  } wants[] = {
      {0, 5, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, 1, {0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}},
  };
  // Records of the other readers that arrive while one is awaited are dropped by FirstTag, so the
  // later passes depend on those readers reporting their tags again.
  for (const Want& w : wants) {
    uint32_t type = 0;
    Bytes guid;
    ASSERT_TRUE(FirstTag(peer, w.index, &type, &guid)) << "rfid:" << w.index;
    EXPECT_EQ(type, w.type) << "rfid:" << w.index;
    EXPECT_EQ(guid, w.guid) << "rfid:" << w.index;
  }

  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_RFID_CODE, 0, DRAVEX_RFID_REQ_READTAG, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);

  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  // The wait is longer than the two seconds allowed below, so a slow stop is reported as slow and
  // not as a missing exit.
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Seconds(t0), 2.0);
}

TEST(RfidServer, SilentReadersStopPromptly) {
  dravex_test::PtyPeer m300_line, m1_line, rfi_line;
  ASSERT_TRUE(m300_line.ok() && m1_line.ok() && rfi_line.ok());
  dravex_test::T0Coupler coupler(m300_line);
  dravex_test::FramedReader m1(m1_line);
  // This reader is mute from the start, while the coupler above must answer at first, or its
  // driver would not get through synchronising.
  m1.Silent(true);
  dravex_test::TextReader rfi(rfi_line);
  rfi.Set("6C20", dravex_test::TextReader::Silence());
  rfi.Set("6C21", dravex_test::TextReader::Silence());

  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Reader("insideM300", port, 0, m300_line.SlavePath()) +
                      Reader("skyetekM1", port, 1, m1_line.SlavePath()) +
                      Reader("sickrfi341", port, 2, rfi_line.SlavePath())));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_RFID_CODE, 0), DRAVEX_OPEN_MODE);
  // The coupler synchronised, then falls silent in the middle of the cycles.
  WireMessage m;
  // At this point only rfid:0 is subscribed, so the record must be the coupler's and proves that
  // its driver is running. Silencing it earlier would test the start-up instead.
  ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS));
  coupler.Silent(true);
  ASSERT_EQ(peer.Subscribe(DRAVEX_RFID_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_RFID_CODE, 2), DRAVEX_OPEN_MODE);
  // Every reader is waiting for an answer now.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    return s.Stderr().find("warning : skyetekM1: len <= 0 after serial read") != std::string::npos;
  })) << s.Stderr();

  // From here on this type hides the function of the same name, which is no longer needed since
  // the configuration is already built. The third reader is left out because it must stay
  // subscribed until the server stops.
  struct Reader {
    uint16_t index;
    const char* goodbye;
  } readers[] = {
      {0, "> InsideM300 driver shutting down... [done]"},
      {1, "> SkyetekM1 driver shutting down... [done]"},
  };
  for (const Reader& r : readers) {
    auto t0 = std::chrono::steady_clock::now();
    // Closing goes through the same call as opening, and the access returned confirms it.
    ASSERT_EQ(peer.Subscribe(DRAVEX_RFID_CODE, r.index, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
    EXPECT_TRUE(dravex_test::WaitFor(
        [&] { return s.Stderr().find(r.goodbye) != std::string::npos; }, 3.0))
        << s.Stderr();
    // The time covers the closing request as well as the wait for the log line, so a driver that
    // holds up either one fails here.
    EXPECT_LT(Seconds(t0), 1.5) << r.goodbye;
  }

  // The last one is still waiting when the server is stopped.
  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Seconds(t0), 2.0);
  // The message proves that the reader still subscribed was shut down in order and not just cut
  // off when the process ended.
  EXPECT_NE(s.Stderr().find("> SICK RFI341 driver shutting down... [done]"), std::string::npos);
}

}  // namespace
