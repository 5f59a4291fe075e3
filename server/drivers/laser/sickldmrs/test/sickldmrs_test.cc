// "sickLDMRS" fed by a scripted opaque device: the start and stop commands
// it writes, scans in chunks, the layer, echo and intensity keys, the angle
// and range conversions, and the faults of the stream.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "byteframes.h"
#include "opaquefeed.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "sickldmrs.h"

namespace {

using byteframes::Bytes;
using byteframes::LdmrsPoint;
using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Spelled out byte by byte rather than taken from makeStartStopCommand, so a change in the
// driver's own bytes shows up as a mismatch. The pieces add up to 16 + 8 + 14 = 38 bytes, which is
// SICKLDMRS_COMMAND_SIZE. Stop differs from start in two bytes alone: tail[10] and tail[11], bytes
// 34 and 35 of the whole, are 3 for start and 0 for stop.
Bytes Command(bool start) {
  Bytes b{0xAF, 0xFE, 0xC0, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0, 0x20, 0x10};
  b.insert(b.end(), 8, 0);
  Bytes tail{0x02, 0, 0, 0, 0xC0, 0x26, 0x40, 0x06, 0x80, 0x0C, 0x03, 0x03, 0, 0};
  if (!start) tail[10] = tail[11] = 0;
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The order of the members matters, since they are built top to bottom and destroyed in reverse:
// laser and c both need h, so h stands before them, and diag comes first so that it outlives the
// harness and the drivers' shutdown.
class LdmrsTest : public testing::Test {
 protected:
  LdmrsTest() {
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    sickLDMRS_Register(driverTable);
  }
  // keys is pasted into the driver's section just before its closing brace, so each key needs its
  // own line end. The wait for one subscription on the scripted device matters because the driver
  // runs in its own thread: bytes fed before it listens would have no reader.
  bool Make(const std::string& keys = "") {
    if (!h.Configure("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                     "driver {\n  name = sickLDMRS\n  provides = [laser:0]\n"
                     "  requires = [opaque:0]\n" + keys + "}\n"))
      return false;
    stream = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_OPAQUE_CODE, 0));
    return c.Subscribe(laser) == 0 && RunUntil(h, [&] { return stream->Subscriptions() == 1; });
  }
  void Feed(const Bytes& bytes, size_t chunk = 0) { byteframes::Feed(stream, bytes, chunk); }
  MessagePtr Scan(double timeout = 5.0) {
    return c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANANGLE, laser, timeout);
  }
  static dravex_laser_data_angles_t* Body(const MessagePtr& m) {
    return static_cast<dravex_laser_data_angles_t*>(m->GetPayload());
  }
  std::vector<Bytes> Commands() { return byteframes::CommandBytes(stream); }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE, 0);
  ScriptedDevice* stream = nullptr;
  TestClient c{h};
};

TEST_F(LdmrsTest, SubscribingStartsTheScannerAndUnsubscribingStopsIt) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(RunUntil(h, [&] { return stream->Commands().size() == 1; }));
  EXPECT_EQ(stream->Commands()[0]->GetHeader()->subtype, DRAVEX_OPAQUE_CMD_DATA);
  EXPECT_EQ(Commands()[0], Command(true));
  ASSERT_EQ(c.Unsubscribe(laser), 0);
  // The count is reached before the bytes are compared, as the stop command comes from the
  // driver's thread some time after Unsubscribe. The stream has to be released as well, so the
  // command must go out while the driver still holds its subscription.
  ASSERT_TRUE(RunUntil(h, [&] { return stream->Commands().size() == 2; }));
  EXPECT_EQ(Commands()[1], Command(false));
  EXPECT_TRUE(RunUntil(h, [&] { return stream->Subscriptions() == 0; }));
  EXPECT_EQ(diag.Count("warning : sickLDMRS driver has been shutdown"), 1);
}

// Each point is layer, echo, angle, distance and echo width. The key layer = 2 drops the first
// point and keeps the other two. Angles count 11520 steps to a turn: 5760 is half a turn, pi,
// while 5761 wraps to 5761 - 11520 = -5759 steps, or -3.14105. Distances are in centimetres, so
// 1234 becomes 12.34 m, and the width 300 is capped at 255 to fit a byte.
TEST_F(LdmrsTest, PointsAreConvertedAndKeptByLayer) {
  ASSERT_TRUE(Make("  layer = 2\n"));
  std::vector<LdmrsPoint> points = {
      {0, 0, 100, 500, 10}, {2, 1, 5761, 1234, 300}, {2, 0, 5760, 100, 7}};
  Bytes scan = byteframes::LdmrsScan(77, points);
  // Noise first, then the message in chunks that cut every field.
  Bytes bytes{0xAF, 0x11, 0x22};
  // The noise opens with 0xAF, the byte the commands also begin with, so a single matching byte
  // must not be taken for the start of a message.
  bytes.insert(bytes.end(), scan.begin(), scan.end());
  Feed(bytes, 5);
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  auto* s = Body(m);
  ASSERT_EQ(s->ranges_count, 2u);
  ASSERT_EQ(s->angles_count, 2u);
  ASSERT_EQ(s->intensity_count, 2u);
  EXPECT_EQ(s->id, 77u);
  EXPECT_FLOAT_EQ(s->max_range, 300.0f);
  EXPECT_NEAR(s->angles[0], -3.14105, 1e-5);
  EXPECT_NEAR(s->angles[1], 3.14159, 1e-5);
  EXPECT_FLOAT_EQ(s->ranges[0], 12.34f);
  EXPECT_EQ(s->intensity[0], 255);
  EXPECT_EQ(s->intensity[1], 7);
}

// The same three points go through every case, with layers 3, 4, 5, echoes 0, 1, 2 and widths 10,
// 20, 30, so the numbers that come back tell which field was used. Source 2 gives the echo, 3 the
// layer, and an unknown source such as 9 gives zeros but still an array. The last case sets no
// source and gets 20, the width, which is therefore the default.
TEST(LdmrsIntensity, SourcesAndEchoFilter) {
  struct Case {
    const char* keys;
    std::vector<uint8_t> want;  // intensities; empty: no intensity array
    uint32_t kept;
  } cases[] = {
      {"  intensity = 0\n", {}, 3},
      {"  intensity = 2\n", {0, 1, 2}, 3},
      {"  intensity = 3\n", {3, 4, 5}, 3},
      {"  intensity = 9\n", {0, 0, 0}, 3},
      {"  echo = 1\n", {20}, 1},
  };
  for (auto& k : cases) {
    dravex_test::CapturedDiagnostics diag;
    // A fresh harness for each case, because the keys are read when the driver is configured.
    DriverHarness hh;
    hh.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    sickLDMRS_Register(driverTable);
    ASSERT_TRUE(hh.Configure(std::string("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                                         "driver {\n  name = sickLDMRS\n  provides = [laser:0]\n"
                                         "  requires = [opaque:0]\n") + k.keys + "}\n"));
    auto* dev = hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_OPAQUE_CODE, 0));
    TestClient cc(hh);
    ASSERT_EQ(cc.Subscribe(hh.Addr(DRAVEX_LASER_CODE, 0)), 0);
    ASSERT_TRUE(RunUntil(hh, [&] { return dev->Subscriptions() == 1; }));
    Bytes scan = byteframes::LdmrsScan(1, {{3, 0, 0, 100, 10}, {4, 1, 0, 100, 20}, {5, 2, 0, 100, 30}});
    dravex_opaque_data_t d{(uint32_t)scan.size(), scan.data()};
    dev->PublishData(DRAVEX_OPAQUE_DATA_STATE, &d);
    MessagePtr m = cc.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANANGLE);
    ASSERT_TRUE(m) << k.keys;
    auto* s = static_cast<dravex_laser_data_angles_t*>(m->GetPayload());
    EXPECT_EQ(s->ranges_count, k.kept) << k.keys;
    // An ASSERT, not an EXPECT: the copy below relies on the count, so a wrong one has to end the
    // test first.
    ASSERT_EQ(s->intensity_count, k.want.size()) << k.keys;
    EXPECT_EQ(std::vector<uint8_t>(s->intensity, s->intensity + s->intensity_count), k.want)
        << k.keys;
  }
}

// Both messages arrive in one go. Scan 1 has no points and must be reported but not published, so
// the first scan the client sees is number 2 and none follows it.
TEST_F(LdmrsTest, AnEmptyScanIsReportedAndWhatFollowsIsParsed) {
  ASSERT_TRUE(Make());
  Bytes bytes = byteframes::LdmrsScan(1, {});
  Bytes scan = byteframes::LdmrsScan(2, {{0, 0, 0, 100, 1}});
  bytes.insert(bytes.end(), scan.begin(), scan.end());
  Feed(bytes);
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->id, 2u);
  EXPECT_EQ(diag.Count("LUX - no scans returned"), 1);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANANGLE));
}

// Each case puts one bad message directly before a good scan and expects one report and the good
// scan intact. The first is oversized because 24 bytes of header and 1990 of body make 2014, more
// than the buffer's 2000.
TEST_F(LdmrsTest, StreamFaultsCostBytesNotTheNextMessage) {
  ASSERT_TRUE(Make("  buffer_size = 2000\n"));
  struct Case {
    Bytes bad;
    const char* text;
  } cases[] = {
      // A size beyond the buffer.
      {byteframes::LdmrsMessage(0x2201, Bytes(1990, 0)),
       "warning : sickLDMRS: Requested Size of data is larger than the buffer size"},
      {byteframes::LdmrsMessage(0x2201, Bytes(30, 0)), "warning : sickLDMRS- bad data count (30)"},
      {byteframes::LdmrsMessage(0x2201, Bytes(60, 0)),
       "warning : sickLDMRS - data size mismatch, size = 60, number of scans = 0"},
      {byteframes::LdmrsMessage(0x2020, {0x00, 0x80}),
       "error   : Ibeo LUX: The laser returned a failed flag for the command message sent"},
      {byteframes::LdmrsMessage(0x2020, {0x00, 0x00, 0x00}),
       "error   : Ibeo LUX: Only set mode ack returns are currently supported"},
      {byteframes::LdmrsMessage(0x1234, {1, 2}), "warning : Ibeo LUX got a unrecognised responce type"},
  };
  // Each case has its own number, 10 to 15, so a scan left over from an earlier case cannot pass
  // for the expected one.
  uint16_t id = 10;
  for (auto& k : cases) {
    diag.Clear();
    // A copy, so that cutting it to 24 bytes leaves the table as it is.
    Bytes bytes = k.bad;
    // Only the header of an oversized message comes before the good one.
    if (bytes.size() > 1000) bytes.resize(24);
    Bytes good = byteframes::LdmrsScan(id, {{0, 0, 0, 100, 1}});
    bytes.insert(bytes.end(), good.begin(), good.end());
    Feed(bytes);
    MessagePtr m = Scan();
    ASSERT_TRUE(m) << k.text;
    EXPECT_EQ(Body(m)->id, id) << k.text;
    EXPECT_EQ(diag.Count(k.text), 1) << k.text;
    id++;
  }
  // A command reply that is only an acknowledgement says nothing.
  diag.Clear();
  Feed(byteframes::LdmrsMessage(0x2020, {0x00, 0x00}));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANANGLE));
  EXPECT_EQ(diag.CountPrefix("error   : "), 0);
}

TEST_F(LdmrsTest, ABacklogOfChunksIsParsedAsItIsAppended) {
  ASSERT_TRUE(Make("  buffer_size = 1000\n"));
  // Many scans queued at once: together far more than the buffer holds.
  Bytes all;
  // The numbers 0 to 39 are checked in order further down, so a scan that is lost, doubled or out
  // of turn fails at its own index.
  for (uint16_t i = 0; i < 40; i++) {
    Bytes s = byteframes::LdmrsScan(i, {{0, 0, 0, 100, 1}, {0, 0, 0, 200, 1}});
    all.insert(all.end(), s.begin(), s.end());
  }
  Feed(all, 50);
  for (uint16_t i = 0; i < 40; i++) {
    MessagePtr m = Scan();
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(Body(m)->id, i);
  }
  EXPECT_EQ(diag.Count("Buffer Full"), 0);
}

// Nothing is fed at all. Clearing the diagnostics after the first warning makes the second wait
// prove that the warning repeats instead of being given once.
TEST_F(LdmrsTest, SilenceIsReportedEverySecond) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(diag.WaitFor("warning : No TCP data received within 1s, possible loss of connection"));
  diag.Clear();
  ASSERT_TRUE(diag.WaitFor("warning : No TCP data received within 1s", 3.0));
}

// The section has no requires line, so the missing device has to be caught while the driver is
// configured, before any client subscribes.
TEST(LdmrsConfig, WithoutAnOpaqueDeviceTheDriverFails) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  sickLDMRS_Register(driverTable);
  EXPECT_FALSE(h.Configure("driver {\n  name = sickLDMRS\n  provides = [laser:0]\n}\n"));
  EXPECT_EQ(diag.Count("error   : No Opaque driver specified\n"), 1);
}

}  // namespace
