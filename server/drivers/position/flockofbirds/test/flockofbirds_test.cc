// The Flock of Birds protocol and driver against a tracker played on a
// pseudo-terminal: opening and scaling, the record decoder, commands while
// streaming, the hemisphere sign and the published units.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/pose_emulators.h"
#include "dravex_test/wait.h"
#include "flockofbirds.h"

namespace {

using dravex_test::BirdTracker;
using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Plays the tracker with a BirdTracker on a pseudo-terminal and checks both layers against it. The
// serial tests open the port themselves and call ProcessData by hand; the driver tests load a
// configuration into a harness and look at what a subscribed client receives. Bytes cross the
// terminal in their own time, so the tests poll with WaitFor rather than expect a record from a
// single read. Captured output is used to check the messages printed on success, failure and
// shutdown.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(FlockOfBirdsSerialTest, OpeningAsksForTheScaling) {
  const struct {
    Bytes answer;
    double range;
  } cases[] = {{{0x00, 0x00}, 914.4}, {{0x01, 0x00}, 1828.8}};
  for (const auto& c : cases) {
    dravex_test::PtyPeer dev;
    BirdTracker tracker(dev);
    tracker.Scaling(c.answer);
    FlockOfBirdsSerial fob(dev.SlavePath().c_str(), B115200);
    ASSERT_TRUE(fob.Open());
    EXPECT_DOUBLE_EQ(fob.Range(), c.range);
    // The report and point commands fetch the first record; only then does the examine command
    // with parameter 3 ask for the scaling.
    EXPECT_EQ(tracker.Commands(), (Bytes{'Y', 'B', 'O', 3}));
    // The largest word (FF 3F) is the full scale.
    const int16_t largest[6] = {0x7FFC, 0, 0, 0, 0, 0};
    ASSERT_TRUE(dev.Send(BirdTracker::Record(largest)));
    // Words can be counted before the record is complete, so a positive x is awaited too, as the
    // sign that the new record has been stored.
    ASSERT_TRUE(dravex_test::WaitFor([&] { return fob.ProcessData() > 0 && fob.GetPosition()[0] > 0; }));
    // At the smaller range this is 914.4 * 32764 / 32767, about 914.316.
    EXPECT_NEAR(fob.GetPosition()[0], c.range * 32764 / 32767, 1e-6);
  }
}

TEST(FlockOfBirdsSerialTest, ASilentTrackerIsGivenUp) {
  dravex_test::PtyPeer dev;
  BirdTracker tracker(dev);
  tracker.Silent(true);
  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  FlockOfBirdsSerial fob(dev.SlavePath().c_str(), B115200);
  // Opening waits one second for words and, having got none, does not go on to ask for the
  // scaling, so two seconds leave a margin.
  EXPECT_LT(Seconds(t0), 2.0);
  EXPECT_FALSE(fob.Open());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to initialise the FlockOfBirds Serial Port " + dev.SlavePath()),
            std::string::npos)
      << err;
  // Giving up closed the port, so reading and writing are both refused from here on.
  EXPECT_EQ(fob.ProcessData(), -1);
  EXPECT_EQ(fob.WriteCommand('B'), -1);
}

TEST(FlockOfBirdsSerialTest, RecordsAreDecoded) {
  dravex_test::PtyPeer dev;
  BirdTracker tracker(dev);
  FlockOfBirdsSerial fob(dev.SlavePath().c_str(), B115200);
  ASSERT_TRUE(fob.Open());
  // The bytes may arrive in pieces, so completed words are summed over the polls until there are
  // six. A failed assertion leaves only the lambda; the test itself goes on.
  auto feed = [&](const Bytes& bytes) {
    ASSERT_TRUE(dev.Send(bytes));
    int words = 0;
    ASSERT_TRUE(dravex_test::WaitFor([&] {
      int n = fob.ProcessData();
      words += n > 0 ? n : 0;
      return words >= 6;
    }));
  };
  // Bytes before the first record start are skipped; FF 3F is the largest
  // word.
  const int16_t largest[6] = {0x7FFC, 0, 0, 16384, 0, 0};
  // None of these has the top bit set, so Decode drops them while no record is open.
  Bytes bytes = {0x01, 0x7F, 0x33};
  Bytes record = BirdTracker::Record(largest);
  EXPECT_EQ(record[0], 0xFF);
  EXPECT_EQ(record[1], 0x3F);
  bytes.insert(bytes.end(), record.begin(), record.end());
  feed(bytes);
  const double* p = fob.GetPosition();
  EXPECT_NEAR(p[0], 914.32, 0.01);
  // 16384 * 180 / 32767 is about 90.003 degrees.
  EXPECT_NEAR(p[3], 90.0, 0.01);

  // A record broken off by a new start starts over.
  Bytes broken = BirdTracker::Record(914.4, 500, 500, 500, 10, 10, 10);
  // Seven bytes are three whole words and the first half of a fourth, so the new start arrives in
  // the middle of a word.
  broken.resize(7);
  Bytes next = BirdTracker::Record(914.4, -100, 200, 300, 45, -45, 0);
  broken.insert(broken.end(), next.begin(), next.end());
  feed(broken);
  p = fob.GetPosition();
  // The two lowest bits of a word are not sent, so positions come in steps of four units, about
  // 0.11 mm at this scale.
  EXPECT_NEAR(p[0], -100, 0.1);
  EXPECT_NEAR(p[1], 200, 0.1);
  EXPECT_NEAR(p[2], 300, 0.1);
  EXPECT_NEAR(p[4], -45, 0.01);
}

TEST(FlockOfBirdsSerialTest, NoCommandWhileStreaming) {
  dravex_test::PtyPeer dev;
  BirdTracker tracker(dev);
  FlockOfBirdsSerial fob(dev.SlavePath().c_str(), B115200);
  ASSERT_TRUE(fob.Open());
  ASSERT_EQ(fob.StartStream(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fob.WriteCommand('Y'), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning, Extra processing is needed to write commands when in stream "
                "mode...aborting\n"),
            std::string::npos);
  ASSERT_EQ(fob.StopStream(), 0);
  EXPECT_EQ(fob.WriteCommand('Y'), 0);
  // The write returns before the tracker has necessarily read the byte, so its arrival is awaited
  // before the whole list is compared.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return tracker.Commands().back() == 'Y'; }));
  // The 'Y' refused during streaming is missing here: the 'B' comes from StopStream and the last
  // 'Y' from the accepted command.
  EXPECT_EQ(tracker.Commands(), (Bytes{'Y', 'B', 'O', 3, 0x40, 'B', 'Y'}));
}

struct FlockOfBirdsDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  // Built on dev, which must therefore be declared before it; pos depends on h in the same way.
  BirdTracker tracker{dev};
  dravex_devaddr_t pos = h.Addr(DRAVEX_POSITION3D_CODE);

  void SetUp() override {
    // The driver must be in the table before Configure looks it up by name.
    flockofbirds_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver {\n  name = flockofbirds\n  provides = [position3d:0]\n"
                            "  port = \"" + dev.SlavePath() + "\"\n  voidsize = 50\n}\n"));
  }
  // Streams the record and returns the pose published for it.
  dravex_position3d_data_t Publish(TestClient& c, double x, double y, double z, double a = 0) {
    // Poses still queued from earlier records would otherwise be taken for the answer to this one.
    c.Drain();
    EXPECT_TRUE(dev.Send(BirdTracker::Record(914.4, x, y, z, a, 0, 0)));
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, pos);
    EXPECT_TRUE(m);
    // Without a message an empty pose is returned, so the caller's checks fail instead of reading
    // through a null pointer.
    return m ? *static_cast<dravex_position3d_data_t*>(m->GetPayload()) : dravex_position3d_data_t{};
  }
};

TEST_F(FlockOfBirdsDriver, TheHemisphereSignAndTheUnits) {
  TestClient c(h);
  testing::internal::CaptureStdout();
  ASSERT_EQ(c.Subscribe(pos), 0);
  bool streaming = dravex_test::WaitFor([&] { return tracker.Streaming(); });
  // The capture is closed before the assertion, which could otherwise leave the test with stdout
  // still redirected.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(streaming);
  EXPECT_NE(out.find("FOB connection initializing (" + dev.SlavePath() + ")...Success\n"),
            std::string::npos)
      << out;

  dravex_position3d_data_t d = Publish(c, 200, 100, 100, 90);
  EXPECT_NEAR(d.pos.x, 0.2, 1e-3);
  EXPECT_NEAR(d.pos.y, 0.1, 1e-3);
  EXPECT_NEAR(d.pos.z, -0.1, 1e-3);  // z has the opposite sign
  EXPECT_NEAR(d.pos.roll, M_PI / 2, 1e-3);
  // y through zero within the dead zone: no change of hemisphere.
  d = Publish(c, 200, 30, 100);
  // y changes sign here, but 30 is below the voidsize of 50, so the sign stays.
  d = Publish(c, 200, -30, 100);
  EXPECT_NEAR(d.pos.x, 0.2, 1e-3);
  EXPECT_NEAR(d.pos.y, -0.03, 1e-3);
  // y through zero beyond it: every sign flips from then on.
  d = Publish(c, 200, 30, 100);
  // y was brought back to 30 first, because going from -30 straight to 100 would itself count as a
  // jump through zero beyond the dead zone.
  d = Publish(c, 200, 100, 100);
  EXPECT_NEAR(d.pos.x, 0.2, 1e-3);
  // 100 * -100 is negative and 100 exceeds 50, so the sign becomes -1: x is published as -0.2, y
  // as 0.1 and z as 0.1.
  d = Publish(c, 200, -100, 100);
  EXPECT_NEAR(d.pos.x, -0.2, 1e-3);
  EXPECT_NEAR(d.pos.y, 0.1, 1e-3);
  EXPECT_NEAR(d.pos.z, 0.1, 1e-3);
  // y stays at -100, so there is no new jump and the reversed sign is kept.
  d = Publish(c, 300, -100, 100);
  EXPECT_NEAR(d.pos.x, -0.3, 1e-3);

  // ProcessMessage returns -1 for everything, which reaches the client as a refusal.
  MessagePtr m = c.Request(pos, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  h.GetDriver(pos)->Terminate();
  double took = Seconds(t0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_LT(took, 1.5);
  EXPECT_NE(out.find("FlockOfBirds_Device::Shutdown\n"), std::string::npos);
  // The driver sends its stop command before it closes the port, so the tracker is not left
  // streaming.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !tracker.Streaming(); }));
}

TEST(FlockOfBirdsSetup, ASetupThatFailsSaysSo) {
  const struct {
    bool silent;
    // The first case gets no record at all; the second gets its record but no usable scaling.
    bool scaling;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& k : cases) {
    dravex_test::CapturedDiagnostics diag;
    dravex_test::PtyPeer line;
    BirdTracker t(line);
    t.Silent(k.silent);
    // ReadShorts waits a second for the missing byte and fails, so the port is open but Range is
    // -1 and the stream is not started.
    if (!k.scaling) t.Scaling({0x01});  // half a word
    dravex_test::DriverHarness h;
    flockofbirds_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver {\n  name = flockofbirds\n  provides = [position3d:0]\n"
                            "  port = \"" + line.SlavePath() + "\"\n}\n"));
    TestClient c(h);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    c.Subscribe(h.Addr(DRAVEX_POSITION3D_CODE));
    bool failed = diag.WaitFor("Driver failed to Setup");
    double took = Seconds(t0);
    testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed);
    EXPECT_LT(took, 2.0);
    EXPECT_NE(out.find("...Failed\n"), std::string::npos) << out;
    EXPECT_FALSE(t.Streaming());
  }
}

}  // namespace
