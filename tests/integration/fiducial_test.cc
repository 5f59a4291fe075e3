// The laser fiducial finders in the real server, on the shipped
// configuration: a canned laser feeding both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

#ifndef DRAVEX_SOURCE_DIR
#error "DRAVEX_SOURCE_DIR names the source tree"
#endif

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

TEST(FiducialServer, ShippedConfigurationServesBothFinders) {
  std::string cfg = dravex_test::ReadTextFile(DRAVEX_SOURCE_DIR "/config/laser-fiducials.cfg");
  ASSERT_FALSE(cfg.empty());
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(cfg, {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_FIDUCIAL_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_FIDUCIAL_CODE, 1), DRAVEX_OPEN_MODE);

  // Lists of both devices, each for one scan of ten a second; the canned
  // scan is one wide reflective arc, so both are empty.
  std::vector<double> stamps[2];
  while (stamps[0].size() < 6 || stamps[1].size() < 6) {
    WireMessage m;
    ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, 5.0))
        << stamps[0].size() << " and " << stamps[1].size() << " lists";
    ASSERT_EQ(m.hdr.addr.interf, DRAVEX_FIDUCIAL_CODE);
    ASSERT_LT(m.hdr.addr.index, 2);
    auto* list = static_cast<dravex_fiducial_data_t*>(m.Decode());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->fiducials_count, 0u);
    dravexxdr_free_message(list, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
    stamps[m.hdr.addr.index].push_back(m.hdr.timestamp);
  }
  // The post finder's lists carry the scans' own stamps, 0.1 s apart.
  for (size_t i = 1; i < stamps[1].size(); i++)
    EXPECT_NEAR(stamps[1][i] - stamps[1][i - 1], 0.1, 0.05) << i;
  EXPECT_TRUE(dravex_test::WaitFor([&] { return s.Stdout().find("Count[0]\n") != std::string::npos; }))
      << s.Stdout();

  // The canned laser refuses its geometry: zeros and the warning.
  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_FIDUCIAL_CODE, 1, DRAVEX_FIDUCIAL_REQ_GET_GEOM, nullptr,
                           &reply, 5.0));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* geom = static_cast<dravex_fiducial_geom_t*>(reply.Decode());
  ASSERT_TRUE(geom);
  EXPECT_EQ(geom->pose.x, 0);
  EXPECT_EQ(geom->pose.z, 0);
  EXPECT_EQ(geom->size.width, 0);
  EXPECT_EQ(geom->fiducial_size.width, 0.08);
  EXPECT_EQ(geom->fiducial_size.length, 0.08);
  dravexxdr_free_message(geom, reply.hdr.addr.interf, reply.hdr.type, reply.hdr.subtype);
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    return s.Stderr().find("warning : failed to get laer geometry\n") != std::string::npos;
  })) << s.Stderr();

  // The bar-code finder refuses the request; lists go on coming.
  ASSERT_TRUE(peer.Request(DRAVEX_FIDUCIAL_CODE, 0, DRAVEX_FIDUCIAL_REQ_GET_GEOM, nullptr,
                           &reply, 5.0));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  WireMessage more;
  EXPECT_TRUE(peer.ReadUntil(&more, DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, 5.0));
  EXPECT_TRUE(s.Running());
}

}  // namespace
