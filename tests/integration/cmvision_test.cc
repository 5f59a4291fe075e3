// The blob finder in the real server on the canned camera: the shipped
// configuration serves blob lists and answers colour requests, and a colour
// file that is missing stops the blobs only.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Decoded;
using dravex_test::ReadFrom;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The shipped configuration, its colour file named with its full path (the
// server reads the configuration from a directory of the test's own).
std::string Config(int port, const std::string& colours) {
  std::string text = dravex_test::ShippedConfig("cmvision.cfg", port);
  size_t at = text.find("\"cmvision-colours.txt\"");
  if (at != std::string::npos) text.replace(at, 22, "\"" + colours + "\"");
  return text;
}

TEST(CmvisionServer, TheShippedConfigurationServesBlobs) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Config(port, DRAVEX_SOURCE_DIR "/config/cmvision-colours.txt"),
                      {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_BLOBFINDER_CODE, 0), DRAVEX_OPEN_MODE);

  // The grey level steps through the dark channel's range: a frame-wide
  // dark blob comes within 256 frames.
  bool grey = false;
  for (int i = 0; i < 300 && !grey; ++i) {
    WireMessage m;
    ASSERT_TRUE(ReadFrom(peer, DRAVEX_BLOBFINDER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                         DRAVEX_BLOBFINDER_DATA_BLOBS, &m, 5))
        << s.Stderr();
    Decoded<dravex_blobfinder_data_t> d(m);
    ASSERT_TRUE(d.p);
    EXPECT_EQ(d.p->width, 320u);
    if (d.p->blobs_count == 1) {
      grey = true;
      EXPECT_EQ(d.p->blobs[0].color, 0x404040u);
      EXPECT_EQ(d.p->blobs[0].area, 320u * 240);
    }
  }
  EXPECT_TRUE(grey);

  dravex_blobfinder_color_config_t box{0, 255, 255, 0, 0, 0, 0};
  WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_BLOBFINDER_CODE, 0, DRAVEX_BLOBFINDER_REQ_SET_COLOR, &box,
                           &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);

  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_NE(s.Stdout().find(" colorinfo (0:76,76,85,85,255,255)"), std::string::npos);
}

TEST(CmvisionServer, AMissingColourFileStopsTheBlobsOnly) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Config(port, "/no/such/colours.txt"), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_BLOBFINDER_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_CAMERA_CODE, 0), DRAVEX_OPEN_MODE);

  WireMessage m;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(ReadFrom(peer, DRAVEX_CAMERA_CODE, 0, DRAVEX_MSGTYPE_DATA,
                         DRAVEX_CAMERA_DATA_STATE, &m, 5));
  EXPECT_FALSE(ReadFrom(peer, DRAVEX_BLOBFINDER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                        DRAVEX_BLOBFINDER_DATA_BLOBS, &m, 0.5));
  ASSERT_TRUE(ReadFrom(peer, DRAVEX_CAMERA_CODE, 0, DRAVEX_MSGTYPE_DATA,
                       DRAVEX_CAMERA_DATA_STATE, &m, 5));

  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_EQ(dravex_test::Occurrences(s.Stderr(), "error   : Error loading color file"), 1)
      << s.Stderr();
}

}  // namespace
