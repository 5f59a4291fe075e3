// "sicks3000" fed by a scripted opaque device: telegrams in chunks of any
// size, garbage, bad check values, the mirror property, the scanner
// parameters of 761-reading telegrams and the requests it answers.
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
#include "sicks3000.h"

namespace {

using byteframes::Bytes;
using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Fixture for one sicks3000 driver fed by a scripted opaque device. A test calls Make once, pushes
// bytes in with Feed and reads what the driver publishes through Scan. The driver works in its own
// thread, so results are waited for and not read straight after Feed.
class S3000Test : public testing::Test {
 protected:
  S3000Test() {
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    sicks3000_Register(driverTable);
  }
  // keys are pasted inside the sicks3000 section just before its closing brace, so each key needs
  // its own newline. Returns true once the driver has subscribed to the stream; bytes fed before
  // that would have no subscriber to reach.
  bool Make(const std::string& keys = "") {
    if (!h.Configure("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                     "driver {\n  name = sicks3000\n  provides = [laser:0]\n"
                     "  requires = [opaque:0]\n" + keys + "}\n"))
      return false;
    stream = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_OPAQUE_CODE, 0));
    return c.Subscribe(laser) == 0 &&
           RunUntil(h, [&] { return stream->Subscriptions() == 1; });
  }
  void Feed(const Bytes& bytes, size_t chunk = 0) { byteframes::Feed(stream, bytes, chunk); }
  MessagePtr Scan(double timeout = 5.0) {
    return c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, timeout);
  }
  // The result points into the message's payload, so it is good only while m is held.
  static dravex_laser_data_t* Body(const MessagePtr& m) {
    return static_cast<dravex_laser_data_t*>(m->GetPayload());
  }
  MessagePtr SetMirror(int value) {
    char key[] = "mirror";
    // sizeof key counts the terminating zero too, 7 bytes for "mirror".
    dravex_prop_int_req_t req = {sizeof key, key, value};
    return c.Request(laser, DRAVEX_SET_INTPROP_REQ, &req);
  }

  // Declared before the harness, so it is constructed first and destroyed last and also covers the
  // harness's teardown. laser and c are built from h and must stay below it.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE, 0);
  ScriptedDevice* stream = nullptr;
  TestClient c{h};
};

TEST_F(S3000Test, ATelegramInSmallChunksAfterGarbageIsOneScan) {
  ASSERT_TRUE(Make());
  std::vector<uint16_t> readings(541, 100);
  readings[0] = 0xE1F4;  // top three bits set, 500 cm
  Bytes bytes;
  // Thirty bytes from 0x41 to 0x5E, none of them zero, while a telegram opens with six zero bytes.
  for (int i = 0; i < 30; i++) bytes.push_back((uint8_t)(0x41 + i));
  Bytes t = byteframes::S3000Telegram(readings);
  bytes.insert(bytes.end(), t.begin(), t.end());
  // The telegram starts at byte 30, two bytes into the fifth chunk, and its 1108 bytes are spread
  // over many messages, so neither its start nor its end falls on a chunk border by design of the
  // sender.
  Feed(bytes, 7);

  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  dravex_laser_data_t* s = Body(m);
  ASSERT_EQ(s->ranges_count, 541u);
  EXPECT_FLOAT_EQ(s->min_angle, -2.3561945f);
  EXPECT_FLOAT_EQ(s->max_angle, 2.3561945f);
  EXPECT_FLOAT_EQ(s->resolution, 0.008726646f);
  EXPECT_FLOAT_EQ(s->max_range, 49.0f);
  // 0xE1F4 without its top three bits is 0x01F4, which is 500 cm or 5 m.
  EXPECT_FLOAT_EQ(s->ranges[0], 5.0f);
  EXPECT_FLOAT_EQ(s->ranges[1], 1.0f);
  EXPECT_EQ(s->id, 0u);
  // One telegram gives one scan, although the buffer is searched again after each chunk.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));

  // The property request reaches the driver's mirror key.
  MessagePtr ack = SetMirror(1);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  Feed(t, 100);
  m = Scan();
  ASSERT_TRUE(m);
  // Mirroring reverses the order of the readings: index 0 of 541 moves to index 540.
  EXPECT_FLOAT_EQ(Body(m)->ranges[540], 5.0f);
  EXPECT_FLOAT_EQ(Body(m)->ranges[0], 1.0f);
  // Skipping the garbage in front of the first telegram is silent.
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

TEST_F(S3000Test, SeveralTelegramsInOneChunkComeOutInOrder) {
  ASSERT_TRUE(Make("  mirror = 1\n"));
  Bytes all;
  // A different first reading marks each telegram, so the order of the scans can be checked.
  for (uint16_t cm : {100, 200, 300}) {
    std::vector<uint16_t> r(5, 0);
    r[0] = cm;
    Bytes t = byteframes::S3000Telegram(r);
    all.insert(all.end(), t.begin(), t.end());
  }
  // An empty measurement is a scan too.
  Bytes empty = byteframes::S3000Telegram({});
  all.insert(all.end(), empty.begin(), empty.end());
  // Three telegrams of 36 bytes and an empty one of 26 arrive as a single message of 134 bytes.
  // The driver must go on searching after the first telegram, since no later message comes to wake
  // it.
  Feed(all);
  for (float want : {1.0f, 2.0f, 3.0f}) {
    MessagePtr m = Scan();
    ASSERT_TRUE(m);
    ASSERT_EQ(Body(m)->ranges_count, 5u);
    // mirror = 1 from the configuration: the first reading ends up last.
    EXPECT_FLOAT_EQ(Body(m)->ranges[4], want);
  }
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->ranges_count, 0u);
}

TEST_F(S3000Test, A761ReadingTelegramFixesTheWideField) {
  ASSERT_TRUE(Make());
  Feed(byteframes::S3000Scan(761));
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->ranges_count, 761u);
  EXPECT_FLOAT_EQ(Body(m)->min_angle, -1.6580628f);
  // A shorter telegram after the wide one changes the reading count but not the angles: they stay
  // at 95 degrees to either side in steps of a quarter degree.
  Feed(byteframes::S3000Scan(541));
  m = Scan();
  ASSERT_TRUE(m);
  EXPECT_EQ(Body(m)->ranges_count, 541u);
  EXPECT_FLOAT_EQ(Body(m)->min_angle, -1.6580628f);
  EXPECT_FLOAT_EQ(Body(m)->resolution, 0.004363323f);

  // The configuration reply must agree with the angles published in the scans.
  MessagePtr cfg = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* conf = static_cast<dravex_laser_config_t*>(cfg->GetPayload());
  EXPECT_FLOAT_EQ(conf->min_angle, -1.6580628f);
  EXPECT_FLOAT_EQ(conf->max_angle, 1.6580628f);
  EXPECT_FLOAT_EQ(conf->resolution, 0.004363323f);
  EXPECT_FLOAT_EQ(conf->max_range, 49.0f);
  EXPECT_EQ(conf->range_res, 0.0f);
}

TEST_F(S3000Test, ABadCheckValueCostsOneByteAndTheNextTelegramIsFound) {
  ASSERT_TRUE(Make());
  Bytes bad = byteframes::S3000Scan(541, 250);
  // Flips one bit in the high byte of the check value; the readings stay intact, so only the check
  // can reject the telegram.
  bad.back() ^= 0x01;
  Bytes good = byteframes::S3000Scan(541, 300);
  bad.insert(bad.end(), good.begin(), good.end());
  Feed(bad, 64);
  MessagePtr m = Scan();
  ASSERT_TRUE(m);
  // The bad telegram carries 250 cm and the good one 300 cm, so 3 m proves which of them was
  // published.
  EXPECT_FLOAT_EQ(Body(m)->ranges[0], 3.0f);
  // 1104 is twice the size word, 541 readings plus 11. The count of one also shows that searching
  // the rest of the rejected telegram raises no second mismatch.
  EXPECT_EQ(diag.Count("warning : S3000: Checksum's dont match, thats bad (data packet size 1104)"),
            1);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
}

TEST_F(S3000Test, OtherTelegramsAreDroppedWithTheirWarning) {
  ASSERT_TRUE(Make());
  struct Case {
    Bytes telegram;
    const char* warning;
  } cases[] = {
      {byteframes::S3000Telegram({1, 2}, 0xAA),
       "warning : S3000: We got a I/O data packet we dont know what to do with it"},
      {byteframes::S3000Telegram({1, 2}, 0xCC),
       "warning : We got a reflector data packet we dont know what to do with it"},
      {byteframes::S3000Telegram({1, 2}, 0x5A), "warning : We got an unknown packet"},
  };
  // Each odd telegram is followed by a good one in the same message: its scan shows that the
  // driver dropped the first and carried on, and that the warning has been issued by the time it
  // is counted.
  for (auto& k : cases) {
    Bytes bytes = k.telegram;
    Bytes good = byteframes::S3000Scan(3, 700);
    bytes.insert(bytes.end(), good.begin(), good.end());
    Feed(bytes);
    MessagePtr m = Scan();
    ASSERT_TRUE(m) << k.warning;
    EXPECT_FLOAT_EQ(Body(m)->ranges[0], 7.0f);
    EXPECT_EQ(diag.Count(k.warning), 1) << k.warning;
  }
  // Type bytes that differ, with a good check value.
  Bytes mixed = byteframes::S3000Telegram({1, 2});
  // The type is sent twice, at offsets 20 and 21; this changes the second copy only.
  mixed[21] = 0xAA;
  // The check value covers everything from byte 4 up to the check value itself, hence 4 + 2 bytes
  // less than the whole. It is stored low byte first. Left stale, it could get the telegram
  // rejected for its check value instead of its type bytes.
  uint16_t crc = byteframes::Crc16CcittFalse(mixed.data() + 4, mixed.size() - 6);
  mixed[mixed.size() - 2] = (uint8_t)crc;
  mixed[mixed.size() - 1] = (uint8_t)(crc >> 8);
  Feed(mixed);
  EXPECT_TRUE(diag.WaitFor("warning : S3000: Bad type header bytes dont match"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
}

TEST_F(S3000Test, SmallBuffersOnlyWarn) {
  // 26 bytes or fewer: every telegram is too long for the buffer.
  ASSERT_TRUE(Make("  buffer_size = 24\n"));
  Bytes t = byteframes::S3000Scan(3);
  // The 23 bytes fit the buffer of 24 and include the size word, 3 + 11 = 14, which announces 28
  // more bytes after the first four. The warning therefore comes from the announced size, before
  // the telegram is complete.
  Feed(Bytes(t.begin(), t.begin() + 23));
  EXPECT_TRUE(diag.WaitFor(
      "warning : S3000: Requested Size of data is larger than the buffer size"));
  // The whole telegram is 32 bytes, more than the buffer can take even when empty.
  Feed(t);
  EXPECT_TRUE(diag.WaitFor("warning : S3000 Buffer Full"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
}

TEST_F(S3000Test, RequestsGeometryAndConfigurationOnly) {
  ASSERT_TRUE(Make("  pose = [0.1 0.2 0.5]\n"));
  MessagePtr g = c.Request(laser, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* geom = static_cast<dravex_laser_geom_t*>(g->GetPayload());
  EXPECT_DOUBLE_EQ(geom->pose.x, 0.1);
  EXPECT_DOUBLE_EQ(geom->pose.y, 0.2);
  // The yaw is read as a length and used as radians.
  EXPECT_DOUBLE_EQ(geom->pose.yaw, 0.5);
  // No size key is given, so these are the defaults.
  EXPECT_DOUBLE_EQ(geom->size.width, 0.15);
  EXPECT_DOUBLE_EQ(geom->size.length, 0.15);

  MessagePtr cfg = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(cfg);
  EXPECT_FLOAT_EQ(static_cast<dravex_laser_config_t*>(cfg->GetPayload())->min_angle,
                  -2.3561945f);

  dravex_laser_config_t set;
  memset(&set, 0, sizeof set);
  MessagePtr nack = c.Request(laser, DRAVEX_LASER_REQ_SET_CONFIG, &set);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

// Uses its own harness and not the fixture, whose Make always supplies an opaque device.
TEST(S3000Config, WithoutAnOpaqueDeviceTheDriverFails) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  sicks3000_Register(driverTable);
  // The message is expected on standard output, not among the captured diagnostics, so the capture
  // has to start before Configure creates the driver.
  testing::internal::CaptureStdout();
  bool made = h.Configure("driver {\n  name = sicks3000\n  provides = [laser:0]\n}\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(made);
  EXPECT_NE(out.find("No Opaque driver specified\n"), std::string::npos) << out;
}

}  // namespace
