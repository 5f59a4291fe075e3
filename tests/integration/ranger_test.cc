// The ranger composition drivers in the real server: a canned laser served
// as a ranger, and the shipped chain laser -> ranger -> laser.
#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

#ifndef DRAVEX_SOURCE_DIR
#error "DRAVEX_SOURCE_DIR names the source tree"
#endif

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Decoded body of a message, released with the kind's free function.
template <class T>
struct Decoded {
  // Only a reference to the message is kept, so the message must outlive this object and must not
  // be refilled meanwhile: the destructor still reads its header. If decoding fails p is null,
  // which callers check before use.
  explicit Decoded(const WireMessage& m) : m_(m), p(static_cast<T*>(m.Decode())) {}
  ~Decoded() {
    // The header's interface, type and subtype select the free function, so they have to be the
    // ones the body was decoded with. An object of this type must not be copied, since both copies
    // would free p.
    if (p) dravexxdr_free_message(p, m_.hdr.addr.interf, m_.hdr.type, m_.hdr.subtype);
  }
  const WireMessage& m_;
  T* p;
};

// Asks whether the device supports a request of the given subtype and returns the type of the
// answer. It returns 0 if no answer comes, so a caller's comparison with ACK or NACK then fails.
uint8_t SupportAnswer(WirePeer& peer, uint16_t interf, uint16_t index, uint32_t subtype) {
  dravex_support_req_t q{DRAVEX_MSGTYPE_REQ, subtype};
  WireMessage reply;
  if (!peer.Request(interf, index, DRAVEX_CAPABILITIES_REQ, &q, &reply)) return 0;
  return reply.hdr.type;
}

TEST(RangerServer, CannedLaserServedAsARanger) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  // Both drivers live in one server: the second requires the laser the first provides, and the
  // client talks only to the ranger.
  ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [" + p + ":laser:0]\n}\n"
                      "driver {\n  name = lasertoranger\n  provides = [" + p +
                      ":ranger:0]\n  requires = [" + p + ":laser:0]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_RANGER_CODE, 0), DRAVEX_OPEN_MODE);

  // Ranges and intensities come as separate records. Two messages are needed because both decoded
  // bodies are alive together below, each referring to its own message.
  WireMessage ranges, intensities;
  ASSERT_TRUE(peer.ReadUntil(&ranges, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, 5.0));
  ASSERT_TRUE(peer.ReadUntil(&intensities, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNS, 5.0));
  {
    Decoded<dravex_ranger_data_range_t> r(ranges);
    ASSERT_TRUE(r.p);
    // With 361 readings the last valid index is 360, which is checked along with the first.
    ASSERT_EQ(r.p->ranges_count, 361u);
    EXPECT_EQ(r.p->ranges[0], 8.0);
    EXPECT_EQ(r.p->ranges[360], 8.0);
    Decoded<dravex_ranger_data_intns_t> i(intensities);
    ASSERT_TRUE(i.p);
    ASSERT_EQ(i.p->intensities_count, 361u);
    EXPECT_EQ(i.p->intensities[100], 1.0);
  }
  // The canned laser refused the start-up's configuration request.
  EXPECT_NE(s.Stderr().find("LaserToRanger startup failed to get config from device\n"),
            std::string::npos)
      << s.Stderr();

  EXPECT_EQ(SupportAnswer(peer, DRAVEX_RANGER_CODE, 0, DRAVEX_RANGER_REQ_SET_CONFIG),
            DRAVEX_MSGTYPE_RESP_ACK);
  // The counterpart of the line above: a subtype the driver does not support has to be refused, so
  // the acknowledgement there is not just given to everything.
  EXPECT_EQ(SupportAnswer(peer, DRAVEX_RANGER_CODE, 0, 6), DRAVEX_MSGTYPE_RESP_NACK);
}

TEST(RangerServer, ShippedChainServesScansAndRefusesOnce) {
  std::string cfg = dravex_test::ReadTextFile(DRAVEX_SOURCE_DIR "/config/ranger-chain.cfg");
  // Stops here if no configuration text was read, rather than failing later on a server without
  // the devices.
  ASSERT_FALSE(cfg.empty());
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(cfg, {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  // Index 1 is the laser at the far end of the chain, so what arrives has passed through both
  // conversions.
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 1), DRAVEX_OPEN_MODE);
  // One scan per ranger record: the ranges, then the intensities.
  bool saw_ranges = false, saw_intensities = false;
  // A scan here may carry only ranges or only intensities, so an empty half is no error. Six scans
  // are allowed for seeing both kinds, and the loop ends as soon as both have come.
  for (int i = 0; i < 6 && !(saw_ranges && saw_intensities); i++) {
    WireMessage m;
    ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0));
    ASSERT_EQ(m.hdr.addr.index, 1);
    Decoded<dravex_laser_data_t> scan(m);
    ASSERT_TRUE(scan.p);
    if (scan.p->ranges_count) {
      EXPECT_EQ(scan.p->ranges_count, 361u);
      EXPECT_EQ(scan.p->ranges[180], 8.0f);
      saw_ranges = true;
    }
    if (scan.p->intensity_count) {
      EXPECT_EQ(scan.p->intensity_count, 361u);
      EXPECT_EQ(scan.p->intensity[0], 1);
      saw_intensities = true;
    }
  }
  EXPECT_TRUE(saw_ranges);
  EXPECT_TRUE(saw_intensities);

  // The first answer is taken by Request itself, so the two waits below can only be satisfied by a
  // second one.
  dravex_laser_config_t want{-1.0f, 1.0f, 0.01f, 8.0f, 0.01f, 1, 10.0f};
  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_LASER_CODE, 1, DRAVEX_LASER_REQ_SET_CONFIG, &want, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  // No second answer to the same request.
  WireMessage extra;
  // These waits are expected to run out, so together they add about 0.6 s to the test; a longer
  // time would slow each run.
  EXPECT_FALSE(peer.ReadUntil(&extra, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_SET_CONFIG, 0.5));
  EXPECT_FALSE(peer.ReadUntil(&extra, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_SET_CONFIG, 0.1));
  // The server goes on serving.
  EXPECT_TRUE(s.Running());
  EXPECT_EQ(SupportAnswer(peer, DRAVEX_LASER_CODE, 1, DRAVEX_LASER_REQ_GET_GEOM),
            DRAVEX_MSGTYPE_RESP_ACK);
  WireMessage more;
  // A refused request must not stop the stream either, so one more scan is awaited.
  EXPECT_TRUE(peer.ReadUntil(&more, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0));
}

}  // namespace
