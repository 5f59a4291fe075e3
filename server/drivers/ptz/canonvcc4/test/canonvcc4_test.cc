// The VC-C4 driver in process against a head played on a pseudo-terminal:
// the packets of a command, the decoding of the head's counts, busy and bad
// answers during the set-up, generic requests and a head that falls silent.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "canonvcc4.h"
#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/pose_emulators.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::Bytes;
using dravex_test::BytesOf;
using dravex_test::CanonHead;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Uses the steady clock, so a change of the system time cannot distort the limits tested below.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// FF 30 30 00, the code, the text's bytes, EF.
Bytes Packet(uint8_t code, const std::string& text) {
  Bytes p = {0xFF, 0x30, 0x30, 0x00, code};
  for (char c : text) p.push_back((uint8_t)c);
  p.push_back(0xEF);
  return p;
}

// Plays the head on a pseudo-terminal and runs the real driver against it. A test arranges the
// head's behaviour, calls Start, then looks at the packets the head received and the texts the
// driver printed.
struct CanonVCC4Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  // The head outlives the driver, whose shutdown still talks to it.
  dravex_test::PtyPeer dev;
  CanonHead head{dev};
  dravex_test::DriverHarness h;
  dravex_devaddr_t ptz = h.Addr(DRAVEX_PTZ_CODE);
  std::string out, err;

  void SetUp() override {
    canonvcc4_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver {\n  name = canonvcc4\n  provides = [ptz:0]\n  port = \"" +
                            dev.SlavePath() + "\"\n}\n"));
    // Set before any subscription starts the worker. Each answer ends with one such silence, so
    // the default of 1 s would make each exchange in these tests take over a second.
    h.GetDriverAs<canonvcc4>(ptz)->SetAnswerSilence(0.05);
  }
  // Subscribes and waits for the end of the set-up ("Done." or the
  // harness's failure line); its standard output and error are kept.
  bool Start(TestClient& c) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = c.Subscribe(ptz);
    // The first published data shows that the set-up succeeded, because Main publishes only after
    // it. True is returned for a failed set-up as well, so a test that expects success must also
    // look for "Done." or for data.
    bool ended = dravex_test::WaitFor([&] {
      return diag.Count("Driver failed to Setup") > 0 ||
             !c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, 0.05);
    });
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r == 0 && ended;
  }
  bool Sent(const Bytes& packet) {
    auto ps = head.Packets();
    return std::find(ps.begin(), ps.end(), packet) != ps.end();
  }
  // config is taken by value, so the storage that req points to lives until the request has been
  // answered.
  MessagePtr Generic(TestClient& c, std::vector<uint32_t> config) {
    dravex_ptz_req_generic_t req{};
    req.config_count = (uint32_t)config.size();
    req.config = config.empty() ? nullptr : config.data();
    return c.Request(ptz, DRAVEX_PTZ_REQ_GENERIC, &req, sizeof req);
  }
};

// Checks the set-up packets, then the digits sent for commands with ordinary, fractional and
// out-of-range values.
TEST_F(CanonVCC4Driver, CommandsBecomeZoomAndPanTiltPackets) {
  TestClient c(h);
  ASSERT_TRUE(Start(c));
  EXPECT_NE(out.find("PTZ connection initializing (" + dev.SlavePath() + ")..."), std::string::npos);
  EXPECT_NE(out.find("Done.\n"), std::string::npos) << out;
  EXPECT_NE(err.find("Powering off/on the camera!!!!!!!!!!!!!!"), std::string::npos);
  EXPECT_TRUE(Sent(Packet(0xA0, "0")));
  EXPECT_TRUE(Sent(Packet(0xA0, "1")));
  EXPECT_TRUE(Sent(Packet(0x90, "0")));
  // The leading 1 is the packet's own digit; 7EF5 is -30 degrees (267 counts below 8000) and 830E
  // is 88 degrees (782 above).
  EXPECT_TRUE(Sent(Packet(0x64, "17EF5830E")));

  // In the first case 0.1745 rad rounds to 10 degrees and its sign is turned: -10 degrees is 89
  // counts below 8000, or 7FA7. In the last, -3 rad becomes +172 degrees and 2 rad 115, both
  // beyond the limits, and the zoom of 100.7 loses its fraction to give 0064.
  const struct {
    float pan, tilt, zoom;
    const char* zoom_digits;
    const char* pan_tilt;
  } cases[] = {
      {0.1745f, 0, 0, "0000", "7FA78000"},
      {0, 0, 5000, "07A8", "80008000"},
      {0, 0, -5, "0000", "80008000"},
      {-3.0f, 2.0f, 100.7f, "0064", "8367830E"},  // clamped to 98 and 88 degrees
  };
  for (const auto& k : cases) {
    // The search starts after the packets already received, since some cases send the same
    // pan-and-tilt packet as the case before.
    size_t before = head.Packets().size();
    dravex_ptz_cmd_t cmd{};
    cmd.pan = k.pan;
    cmd.tilt = k.tilt;
    cmd.zoom = k.zoom;
    c.Command(ptz, DRAVEX_PTZ_CMD_STATE, &cmd, sizeof cmd);
    Bytes zoom = Packet(0xB3, k.zoom_digits), pan_tilt = Packet(0x62, k.pan_tilt);
    ASSERT_TRUE(dravex_test::WaitFor([&] {
      auto ps = head.Packets();
      auto z = std::find(ps.begin() + before, ps.end(), zoom);
      // The two packets must be neighbours: one ProcessMessage call sends both, so no poll may
      // come between them. The test for the end covers a zoom packet whose partner has not arrived
      // yet.
      return z != ps.end() && z + 1 != ps.end() && *(z + 1) == pan_tilt;
    })) << k.zoom_digits << " " << k.pan_tilt;
  }
  // Spells out one packet byte by byte, so that the Packet helper is itself checked and not just
  // compared with its own output.
  EXPECT_EQ(Packet(0x62, "7FA78000"),
            (Bytes{0xFF, 0x30, 0x30, 0x00, 0x62, 0x37, 0x46, 0x41, 0x37, 0x38, 0x30, 0x30, 0x30, 0xEF}));
}

TEST_F(CanonVCC4Driver, TheHeadsCountsArePublished) {
  // 0x8058 is 88 counts above the centre, 9.9 degrees, which is cut to 9 and published as -0.15708
  // rad. 0x7F4E is 178 counts below, -20.025 degrees, cut to -20; tilt keeps its sign, giving
  // -0.34907.
  head.SetPanTilt(0x8058, 0x7F4E);  // +10 and -20 degrees of the camera
  head.SetZoom(1234);
  TestClient c(h);
  ASSERT_TRUE(Start(c));
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, ptz);
  ASSERT_TRUE(m);
  auto* d = static_cast<dravex_ptz_data_t*>(m->GetPayload());
  EXPECT_NEAR(d->pan, -0.15708, 1e-5);
  EXPECT_NEAR(d->tilt, -0.34907, 1e-5);
  EXPECT_FLOAT_EQ(d->zoom, 1234);
  EXPECT_EQ(d->status, 0u);

  // Requests: the generic one writes its packet; the others are refused.
  MessagePtr r = Generic(c, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // The leading 1 selects the path whose write result decides between ACK and NACK. Three elements
  // mean a packet of three bytes, and on a little-endian machine these all come from the first
  // element, so 0x33 and 0x44 are never sent.
  r = Generic(c, {1, 0x33, 0x44});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  Bytes raw = {1, 0, 0};  // the first three bytes of the elements
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    Bytes w = dev.Written();
    return std::search(w.begin(), w.end(), raw.begin(), raw.end()) != w.end();
  }));
  // ProcessMessage matches no status request and returns -1, which reaches the client as a
  // refusal.
  r = c.Request(ptz, DRAVEX_PTZ_REQ_STATUS);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

// Of the four busy answers the power-off takes one without repeating. Power-on is then busy three
// times and succeeds on its fourth try, so three lines are printed.
TEST_F(CanonVCC4Driver, ABusyHeadIsAskedAgain) {
  head.Busy(0xA0, 4);  // the power-off answer, then three power-on answers
  TestClient c(h);
  ASSERT_TRUE(Start(c));
  size_t n = 0;
  // The 31 is the status character '1' printed in hexadecimal.
  for (size_t at = out.find("power on busy: 31\n"); at != std::string::npos;
       at = out.find("power on busy: 31\n", at + 1))
    ++n;
  EXPECT_EQ(n, 3u) << out;
  EXPECT_LT(out.find("power on busy"), out.find("Done.\n")) << out;
}

// Runs one driver and one head through three failing set-ups in turn. The malformed answer leaves
// a status of 0, so it fails without a repeat; the two busy cases fail after their 20 tries.
TEST_F(CanonVCC4Driver, SetUpFailures) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* out_text;
    const char* err_text;
  } cases[] = {
      {"an answer of 8 bytes", [&] { head.CommandAnswerLength(8); }, "Could not set power on: 0",
       "canonvcc4::receiveCommand:Incorrect number of bytes in response packet."},
      {"a head busy for ever", [&] { head.Busy(0xA0, -1); }, "Could not set power on: 31", nullptr},
      {"control mode busy for ever", [&] { head.Busy(0x90, -1); }, "Could not set control mode",
       nullptr},
  };
  for (const Case& k : cases) {
    // Start takes a recorded failure line as the end of the set-up, so one left from the case
    // before would end its wait too early.
    diag.Clear();
    k.arrange();
    TestClient c(h);
    ASSERT_TRUE(Start(c)) << k.what;
    EXPECT_GT(diag.Count("Driver failed to Setup (-1)"), 0) << k.what;
    EXPECT_NE(out.find(k.out_text), std::string::npos) << k.what << "\n" << out;
    if (k.err_text) {
      EXPECT_NE(err.find(k.err_text), std::string::npos) << k.what << "\n" << err;
    }
    // Powered off before the port was closed.
    EXPECT_EQ(head.Packets().back(), Packet(0xA0, "0")) << k.what;
    // Ends this case's worker and puts the head's behaviour back to normal, so that the next case
    // starts with just its own fault.
    EXPECT_EQ(c.Unsubscribe(ptz), 0);
    h.GetDriver(ptz)->Terminate();
    head.CommandAnswerLength(6);
    head.Busy(0xA0, 0);
    head.Busy(0x90, 0);
  }
}

TEST_F(CanonVCC4Driver, ASilentHeadStopsTheWorkerPromptly) {
  TestClient c(h);
  ASSERT_TRUE(Start(c));
  head.Silent(true);
  // The worker that bails out cleans up at once: its last words may come
  // before the unsubscription.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // A normal pass takes about 0.2 s here: two silences of 0.05 s and the pause of 0.1 s. A silent
  // head ends the poll after eight waits, 0.4 s, so 0.6 s without data means that the loop has
  // ended. Drain first removes data published before the head fell silent.
  bool bailed = dravex_test::WaitFor([&] {
    c.Drain();
    return c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, 0.6);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(ptz), 0);
  h.GetDriver(ptz)->Terminate();
  double took = Seconds(t0);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bailed);
  // The shutdown writes three packets that get no answer; the deadline the reads share keeps them
  // from taking eight silences each.
  EXPECT_LT(took, 1.5);
  EXPECT_NE(err.find("canonvcc4:Main():GetAbsPanTilt() errored. bailing.\n"), std::string::npos)
      << err;
  EXPECT_NE(out.find("PTZ camera has been shutdown"), std::string::npos) << out;
}

TEST(CanonVCC4Setup, AStopDuringTheSetUpIsPromptAndClosesThePort) {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  CanonHead head(dev);
  head.Silent(true);
  canonvcc4_Register(driverTable);
  ASSERT_TRUE(h.Configure("driver {\n  name = canonvcc4\n  provides = [ptz:0]\n  port = \"" +
                          dev.SlavePath() + "\"\n}\n"));
  dravex_devaddr_t ptz = h.Addr(DRAVEX_PTZ_CODE);
  TestClient c(h);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(c.Subscribe(ptz), 0);
  // The power-off packet is 7 bytes long, so once they have been written the worker has reached
  // the exchange that will get no answer.
  bool asked = dev.WaitWritten(7);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(ptz), 0);
  h.GetDriver(ptz)->Terminate();
  double took = Seconds(t0);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked);
  EXPECT_LT(took, 1.5);
  // Closed: the port can be opened again by a new set-up.
  head.Silent(false);
  h.GetDriverAs<canonvcc4>(ptz)->SetAnswerSilence(0.05);
  testing::internal::CaptureStdout();
  ASSERT_EQ(c.Subscribe(ptz), 0);
  // Data can arrive only if the second set-up opened the port and completed its exchanges.
  bool data = (bool)c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, ptz);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(data);
}

}  // namespace
