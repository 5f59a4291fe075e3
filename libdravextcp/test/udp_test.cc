#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <string.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/globals.h"
#include "dravex/transport.h"
#include "dravex/udp.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"

using dravex_test::WaitFor;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

// A laser on one port and a map on the next; counts its set-ups and
// shut-downs, answers map requests with an empty 1000 x 1000 tile and keeps
// the size of the last tile sent to it.
class TestDriver : public Driver {
 public:
  TestDriver(int port) : Driver(nullptr, 0, false, 1024) {
    laser = dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, 0);
    map = dravex_test::LoopbackAddr(port + 1, DRAVEX_MAP_CODE, 0);
    AddInterface(laser);
    AddInterface(map);
  }
  int Setup() override {
    setups++;
    return 0;
  }
  int Shutdown() override {
    shutdowns++;
    return 0;
  }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA, map)) {
      dravex_map_data_t tile;
      memset(&tile, 0, sizeof tile);
      tile.width = tile.height = 1000;
      tile.data_count = 1000000;
      tile.data = (int8_t*)calloc(tile.data_count, 1);
      Publish(map, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA, &tile);
      free(tile.data);
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA, map)) {
      received_cells = (int)((dravex_map_data_t*)data)->data_count;
      return 0;
    }
    return -1;
  }
  dravex_devaddr_t laser, map;
  std::atomic<int> setups{0}, shutdowns{0}, received_cells{-1};
};

struct UdpServer : ::testing::Test {
  int port = dravex_test::FreePort();
  dravex_test::TestServer server;
  TestDriver* driver = nullptr;

  void SetUp() override {
    ASSERT_GT(port, 0);
    driver = new TestDriver(port);
    strcpy(deviceTable->GetDevice(driver->laser, false)->driver_name, "testdriver");
    ASSERT_TRUE(server.Start({port, port + 1}));
  }
};

TEST_F(UdpServer, BannerDeviceListSubscriptionAndLargeScan) {
  // A first datagram that is not empty opens a client and gets the banner,
  // with a warning; its bytes are not parsed.
  WirePeer early(WirePeer::UDP, port);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(early.SendRaw("0123456789", 10));
  ASSERT_TRUE(WaitFor([&] { return server.udp->NumClients() == 1; }));
  struct pollfd pfd = {early.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 3000), 1);
  char first[64];
  ASSERT_EQ(recv(early.fd(), first, sizeof first, 0), 32);
  EXPECT_STREQ(first, "Dravex v.3.0.2");
  // An empty datagram then resets it, with a second banner.
  std::string banner;
  ASSERT_TRUE(early.Open(&banner));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning : non-empty (10 bytes) initial message from UDP client"),
            std::string::npos);
  EXPECT_EQ(err.find("skipping message"), std::string::npos) << err;
  EXPECT_EQ(banner, std::string("Dravex v.3.0.2") + std::string(18, '\0'));
  EXPECT_EQ(early.datagram_sizes(), std::vector<size_t>{32});

  WireMessage reply;
  ASSERT_TRUE(early.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* list = (dravex_device_devlist_t*)reply.Decode();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->devices_count, 1u);
  EXPECT_EQ(list->devices[0].host, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(list->devices[0].robot, (uint32_t)port);
  EXPECT_EQ(list->devices[0].interf, DRAVEX_LASER_CODE);
  EXPECT_EQ(list->devices[0].index, 0);
  dravex_device_devlist_t_free(list);

  std::string name;
  EXPECT_EQ(early.Subscribe(DRAVEX_LASER_CODE, 0, 1, &name), 1);
  EXPECT_EQ(name, "testdriver");
  EXPECT_EQ(driver->setups, 1);

  // 12000 ranges with intensities: more than one datagram can carry.
  std::vector<float> ranges(12000, 2.5f);
  std::vector<uint8_t> inten(12000, 9);
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  scan.ranges_count = scan.intensity_count = 12000;
  scan.ranges = ranges.data();
  scan.intensity = inten.data();
  scan.id = 77;
  size_t before = early.datagram_sizes().size();
  driver->Publish(driver->laser, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &scan);
  WireMessage data;
  ASSERT_TRUE(early.ReadUntil(&data, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN));
  size_t wire = 40 + dravexxdr_wiresize_message(&scan, 6, 1, 1);
  std::vector<size_t> sizes(early.datagram_sizes().begin() + (long)before,
                            early.datagram_sizes().end());
  EXPECT_EQ(sizes, (std::vector<size_t>{65507, wire - 65507}));
  auto* got = (dravex_laser_data_t*)data.Decode();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->ranges_count, 12000u);
  EXPECT_EQ(got->intensity[11999], 9);
  EXPECT_EQ(got->id, 77u);
  dravex_laser_data_t_free(got);

  // A reset: a new banner, and the old subscription is released.
  std::string again;
  ASSERT_TRUE(early.Open(&again));
  EXPECT_EQ(again.substr(0, 14), "Dravex v.3.0.2");
  EXPECT_TRUE(WaitFor([&] { return driver->shutdowns == 1; }));
}

TEST_F(UdpServer, ServerInterfaceRefusalsAndModes) {
  WirePeer peer(WirePeer::UDP, port);
  ASSERT_TRUE(peer.Open());
  WireMessage reply;

  // Closing what was never opened leaves the driver alone.
  EXPECT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0, 2), 3);
  EXPECT_EQ(driver->shutdowns, 0);
  // An unknown device: a refusal that repeats the request with access 3.
  EXPECT_EQ(peer.Subscribe(DRAVEX_SONAR_CODE, 4, 1), 3);
  // An unknown subtype and a non-request are refused without body.
  ASSERT_TRUE(peer.Request(DRAVEX_DRAVEX_CODE, 0, 99, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(reply.hdr.size, 0u);
  // A data message is refused; a stray answer is dropped without one (two
  // servers would otherwise trade refusals).
  ASSERT_TRUE(peer.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_RESP_NACK, 1));
  ASSERT_TRUE(peer.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_DATA, 1));
  ASSERT_TRUE(peer.Read(&reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(reply.hdr.subtype, 1);
  EXPECT_FALSE(peer.Read(&reply, 0.2));
  // Data mode 7 is acknowledged and changes nothing.
  dravex_device_datamode_req_t mode{7};
  ASSERT_TRUE(peer.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DATAMODE, &mode, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);

  // Pull mode: data wait for a data request, whose answer comes first.
  mode.mode = DRAVEX_DATAMODE_PULL;
  ASSERT_TRUE(peer.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DATAMODE, &mode, &reply));
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), 1);
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  for (int i = 0; i < 2; i++)
    driver->Publish(driver->laser, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &scan);
  WireMessage m;
  EXPECT_FALSE(peer.Read(&m, 0.2));
  ASSERT_TRUE(peer.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA));
  std::vector<int> types;
  while (types.size() < 4 && peer.Read(&m)) types.push_back(m.hdr.type);
  EXPECT_EQ(types, (std::vector<int>{4, 1, 1, 5}));
}

TEST_F(UdpServer, MapTilesTravelCompressed) {
  WirePeer peer(WirePeer::UDP, port);
  ASSERT_TRUE(peer.Open());
  EXPECT_EQ(peer.Subscribe(DRAVEX_MAP_CODE, 0), 3);  // served on the next port
  WirePeer mp(WirePeer::UDP, port + 1);
  ASSERT_TRUE(mp.Open());
  dravex_map_data_t req;
  memset(&req, 0, sizeof req);
  WireMessage reply;
  ASSERT_TRUE(mp.Request(DRAVEX_MAP_CODE, 0, DRAVEX_MAP_REQ_GET_DATA, &req, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* tile = (dravex_map_data_t*)reply.Decode();
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->width, 1000u);
  EXPECT_LT(tile->data_count, 100000u);

  // Sent back in, it reaches the driver inflated.
  ASSERT_TRUE(mp.Send(DRAVEX_MAP_CODE, 0, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA, tile));
  EXPECT_TRUE(WaitFor([&] { return driver->received_cells == 1000000; }));

  // Cells that do not inflate to width x height are refused.
  tile->height = 999;
  driver->received_cells = -1;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(mp.Send(DRAVEX_MAP_CODE, 0, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA, tile));
  // The next answer shows that the tile was parsed (one peer, one stream).
  ASSERT_TRUE(mp.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &reply));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "error   : failed to uncompress map data"),
            std::string::npos);
  EXPECT_EQ(driver->received_cells, -1);
  dravex_map_data_t_free(tile);
}

TEST_F(UdpServer, GarbageFromManyPeersLosesNothingElse) {
  WirePeer good(WirePeer::UDP, port);
  ASSERT_TRUE(good.Open());
  std::vector<std::unique_ptr<WirePeer>> bad;
  for (int i = 0; i < 20; i++) {
    bad.push_back(std::make_unique<WirePeer>(WirePeer::UDP, port));
    ASSERT_TRUE(bad.back()->Open());
  }
  std::mt19937 rng(5);
  testing::internal::CaptureStderr();
  WireMessage reply;
  for (int i = 0; i < 10000; i++) {
    uint8_t junk[200];
    size_t len = 1 + rng() % sizeof junk;
    for (size_t k = 0; k < len; k++) junk[k] = (uint8_t)rng();
    if (i % 7 == 0) {  // a plausible header that announces a huge body
      dravex_msghdr_t h{};
      h.addr.interf = DRAVEX_LASER_CODE;
      h.size = 0x7fffffff;
      dravex_msghdr_pack(junk, 40, &h, DRAVEXXDR_ENCODE);
      len = 40;
    }
    bad[(size_t)i % 20]->SendRaw(junk, len);
    // Bursts stay within what the socket buffers hold: datagrams beyond
    // that are lost by the kernel, not by the server.
    if (i % 100 == 0) {
      bool answered = false;
      for (int attempt = 0; attempt < 3 && !answered; attempt++)
        answered = good.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST,
                                nullptr, &reply, 1.0);
      ASSERT_TRUE(answered) << i;
    }
  }
  ASSERT_TRUE(good.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  testing::internal::GetCapturedStderr();
}

}  // namespace
