// The RT3xxx driver: the decoding of navigation packets, and the driver in
// process receiving them as datagrams on its fixed port.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "rt3xxx.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// A 72-byte navigation packet, little-endian, with its sync byte.
struct Packet {
  Bytes b = Bytes(72, 0);
  // A fresh packet already decodes: it has the right size, the sync byte, the locked state, and
  // zero time and position. Each test then changes just the fields it is about.
  Packet() {
    b[20] = 4;  // locked
    b[61] = 1;  // a status channel the driver does not read
    b[71] = 0xE7;
  }
  // Stores the low 16 bits, low byte first: 1001 is 0x3E9 and becomes E9 03.
  Packet& Ms(unsigned ms) {
    b[0] = (uint8_t)ms;
    b[1] = (uint8_t)(ms >> 8);
    return *this;
  }
  Packet& State(uint8_t s) {
    b[20] = s;
    return *this;
  }
  // Offsets such as 22 and 30 are not aligned for a double, hence the byte copy. Nothing checks
  // the range, so at + n must stay within 72.
  Packet& Put(size_t at, const void* v, size_t n) {
    memcpy(&b[at], v, n);  // the host is little-endian, as the unit
    return *this;
  }
  Packet& Latitude(double rad) { return Put(22, &rad, 8); }
  Packet& Longitude(double rad) { return Put(30, &rad, 8); }
  Packet& Altitude(float m) { return Put(38, &m, 4); }
  // Byte 61 selects what the bytes from 62 on mean, so a packet carries one channel. Calling
  // Channel48 after this would replace the selector and overwrite byte 64, which is part of the
  // minutes.
  Packet& Channel0(uint32_t minutes, uint8_t sats, uint8_t mode) {
    b[61] = 0;
    Put(62, &minutes, 4);
    b[66] = sats;
    b[67] = mode;
    return *this;
  }
  Packet& Channel48(uint8_t hdop) {
    b[61] = 48;
    b[64] = hdop;
    return *this;
  }
};

struct Rt3xxxDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  // Initialised from h, so it must stay declared after it.
  dravex_devaddr_t gps = h.Addr(DRAVEX_GPS_CODE);

  // Two units of the same driver: the second one shows that state is kept per unit and that the
  // port cannot be shared. Registration comes first because Configure has to find the driver's
  // name.
  void SetUp() override {
    rt3xxx_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver {\n  name = rt3xxx\n  provides = [gps:0]\n}\n"
                            "driver {\n  name = rt3xxx\n  provides = [gps:1]\n}\n"));
  }
  rt3xxx* Unit(int index = 0) { return h.GetDriverAs<rt3xxx>(h.Addr(DRAVEX_GPS_CODE, index)); }
  // Hands the bytes straight to the decoder, so tests using it need neither a subscription nor a
  // socket.
  int Decode(const Packet& p, int index = 0) { return Unit(index)->DecodePacket(p.b.data(), p.b.size()); }
};

TEST_F(Rt3xxxDriver, LockedPacketsFillTheRecord) {
  ASSERT_EQ(Decode(Packet().Channel0(12, 7, 2)), 0);
  // This packet brings no minutes or satellite count, so the record has to combine it with the one
  // before: 12 * 60 s plus 1001 ms gives 721 s and 1000 us, and the 7 satellites stay.
  ASSERT_EQ(Decode(Packet().Ms(1001).Latitude(1e-7).Longitude(-1e-7).Altitude(12.3456f).Channel48(9)), 0);
  const dravex_gps_data_t& r = Unit()->Record();
  EXPECT_EQ(r.time_sec, 721u);
  EXPECT_EQ(r.time_usec, 1000u);
  // 1e-7 rad is about 57.3 units of 1e-7 degree. The fraction is cut toward zero, so the negative
  // angle gives -57, and 12.3456 m gives 12345 mm rather than 12346.
  EXPECT_EQ(r.latitude, 57);
  EXPECT_EQ(r.longitude, -57);
  EXPECT_EQ(r.altitude, 12345);
  EXPECT_EQ(r.num_sats, 7u);
  EXPECT_EQ(r.quality, 1u);
  EXPECT_EQ(r.hdop, 90u);
  EXPECT_EQ(r.vdop, 0u);

  // 200 ms is not a negative value.
  ASSERT_EQ(Decode(Packet().Ms(200)), 0);
  EXPECT_EQ(Unit()->Record().time_sec, 12u * 60);
  EXPECT_EQ(Unit()->Record().time_usec, 200000u);
  // Each unit keeps its own minutes.
  ASSERT_EQ(Decode(Packet().Ms(1001), 1), 0);
  EXPECT_EQ(Unit(1)->Record().time_sec, 1u);
  // A latitude no record can hold does not break the conversion.
  ASSERT_EQ(Decode(Packet().Latitude(1e300).Longitude(NAN)), 0);
  // A value too large saturates at the largest 32-bit integer, and NaN becomes 0.
  EXPECT_EQ(Unit()->Record().latitude, 2147483647);
  EXPECT_EQ(Unit()->Record().longitude, 0);
}

TEST_F(Rt3xxxDriver, PositionModesGiveTheQuality) {
  // The modes sit on both sides of each step, 1 against 2 and 6 against 7, plus the two ends of
  // the byte.
  const struct {
    uint8_t mode;
    uint32_t quality;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {6, 1}, {7, 2}, {255, 2}};
  for (const auto& c : cases) {
    ASSERT_EQ(Decode(Packet().Channel0(1, 5, c.mode)), 0);
    EXPECT_EQ(Unit()->Record().quality, c.quality) << (int)c.mode;
  }
}

TEST_F(Rt3xxxDriver, BadPacketsAndOtherStatesLeaveTheRecord) {
  ASSERT_EQ(Decode(Packet().Ms(5000).Latitude(1e-6).Channel0(3, 4, 7)), 0);
  // Record() gives a reference to the live record, so the baseline has to be a copy.
  dravex_gps_data_t before = Unit()->Record();
  Packet no_sync;
  no_sync.Latitude(1.0).b[71] = 0xE6;
  // The 71- and 73-byte cases lack the sync byte as well, so their -2 shows that the size is
  // tested before it.
  struct Case {
    Bytes bytes;
    int result;
    const char* text;
  } cases[] = {
      {Bytes(71, 0), -2, "Received packet of the wrong size.\n"},
      {Bytes(73, 0), -2, "Received packet of the wrong size.\n"},
      {no_sync.b, -3, "Failed to locate the sync character.\n"},
      {Packet().State(0).Latitude(1.0).b, 0, "Init state: 0. All quantities invalid.\n"},
      {Packet().State(3).Latitude(1.0).b, 0, "Init state: 3. Acquiring lock.\n"},
      {Packet().State(5).Latitude(1.0).b, 0, nullptr},
  };
  for (const Case& c : cases) {
    diag.Clear();
    EXPECT_EQ(Unit()->DecodePacket(c.bytes.data(), c.bytes.size()), c.result);
    if (c.text) {
      EXPECT_EQ(diag.Count(c.text), 1) << c.text;
    }
    EXPECT_EQ(memcmp(&before, &Unit()->Record(), sizeof before), 0) << (c.text ? c.text : "state 5");
  }
}

TEST_F(Rt3xxxDriver, DatagramsArePublishedOneByOne) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(gps), 0);
  // The port is bound only once the driver is ready; a datagram sent earlier would be lost.
  ASSERT_TRUE(diag.WaitFor("rt3xxx driver ready."));
  dravex_test::UdpSenderPeer unit(rt3xxx::kPort);
  ASSERT_TRUE(unit.ok());
  ASSERT_TRUE(unit.Send(Packet().Channel0(12, 6, 7).b));
  ASSERT_TRUE(unit.Send(Packet().Ms(1001).b));
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_GPS_DATA_STATE, gps);
  ASSERT_TRUE(m);
  // The second message carries the seconds of its own datagram on top of the 12 minutes and the
  // mode of the first.
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_GPS_DATA_STATE, gps);
  ASSERT_TRUE(m);
  auto* d = static_cast<dravex_gps_data_t*>(m->GetPayload());
  EXPECT_EQ(d->time_sec, 721u);
  EXPECT_EQ(d->quality, 2u);
  // A bad datagram publishes the record unchanged; silence publishes nothing.
  ASSERT_TRUE(unit.Send(Bytes(71, 0)));
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_GPS_DATA_STATE, gps);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_gps_data_t*>(m->GetPayload())->time_sec, 721u);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 1.5));

  // Requests are refused, not left unanswered.
  m = c.Request(gps, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(gps), 0);
  h.GetDriver(gps)->Terminate();
  // No more datagrams come, so a worker that blocked until the next one would miss this limit.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
  EXPECT_EQ(diag.Count("rt3xxx driver has been shutdown."), 1);
}

TEST_F(Rt3xxxDriver, APortInUseFailsTheSetup) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(gps), 0);
  // Unit 0 must hold the port before the second unit starts, or it would be open which of them
  // fails.
  ASSERT_TRUE(diag.WaitFor("rt3xxx driver ready."));
  // The second unit cannot have the port too.
  TestClient c1(h);
  // The failure does not come back through Subscribe; it shows in the diagnostics.
  ASSERT_EQ(c1.Subscribe(h.Addr(DRAVEX_GPS_CODE, 1)), 0);
  EXPECT_TRUE(diag.WaitFor("error   : rt3xxx: failed to bind socket.\n"));
  EXPECT_EQ(diag.Count("rt3xxx driver ready."), 1);
}

}  // namespace
