// The shipped camera chain in the real server: the canned camera filtered,
// compressed and decompressed again.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

#if !defined(DRAVEX_SOURCE_DIR) || !defined(DRAVEX_PROBE_PATH)
#error "DRAVEX_SOURCE_DIR and DRAVEX_PROBE_PATH name the source tree and the probe"
#endif

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

TEST(CameraServer, ShippedChainServesDecodedImages) {
  // Reads the shipped file itself and leaves it unchanged; the free port is given with -p instead.
  // If the file cannot be opened the text stays empty, which the check below catches.
  std::ifstream in(DRAVEX_SOURCE_DIR "/config/camera-chain.cfg");
  std::stringstream cfg;
  cfg << in.rdbuf();
  ASSERT_FALSE(cfg.str().empty());
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(cfg.str(), {"-p", std::to_string(port)}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_CAMERA_CODE, 3), DRAVEX_OPEN_MODE);
  for (int i = 0; i < 3; ++i) {
    WireMessage m;
    // The interface needs no check here, because camera:3 is the one device this connection
    // subscribes to.
    ASSERT_TRUE(peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, 5.0))
        << s.Stderr();
    auto* d = static_cast<dravex_camera_data_t*>(m.Decode());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 320u);
    EXPECT_EQ(d->height, 240u);
    EXPECT_EQ(d->compression, 0u);
    // Three bytes per pixel: 320 x 240 x 3 = 230400.
    ASSERT_EQ(d->image_count, 230400u);
    // The canned frames are one grey level all over.
    double sum = 0;
    for (uint32_t k = 0; k < d->image_count; ++k) sum += d->image[k];
    double level = sum / d->image_count;
    uint32_t off = 0;
    // Compares each byte with the mean of its own frame, so the grey level need not be known. The
    // margin of 8 leaves room for small changes from compression: with a mean of 128, values from
    // 120 to 136 pass.
    for (uint32_t k = 0; k < d->image_count; ++k)
      if (d->image[k] > level + 8 || d->image[k] < level - 8) ++off;
    EXPECT_EQ(off, 0u);
    dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
  }

  std::string cmd = std::string(DRAVEX_PROBE_PATH) + " 127.0.0.1 " + std::to_string(port) +
                    " read camera:3 5";
  // Runs the probe as a second client while the first is still connected.
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  std::string out;
  char line[256];
  while (fgets(line, sizeof line, f)) out += line;
  // Zero means that the probe ran to its end and reported success. The count below must equal the
  // 5 records asked for.
  EXPECT_EQ(pclose(f), 0);
  size_t lines = 0;
  for (size_t at = out.find("data camera:3 1\n"); at != std::string::npos;
       at = out.find("data camera:3 1\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u) << out;
  EXPECT_EQ(s.Stderr().find("warning"), std::string::npos) << s.Stderr();
}

}  // namespace
