// The map drivers in the server program: a vector map rasterised by
// vec2map and grown by mapcspace, read through the client's map proxy on
// TCP and UDP; and vmapfile on the shipped fixture.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/dravexc.h"
#include "dravex/dravexc_map.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

#ifndef DRAVEX_TESTPEER_PLUGIN
#error "DRAVEX_TESTPEER_PLUGIN names the testpeer plug-in"
#endif

namespace {

using dravex_test::ServerProcess;

// Each byte gives two lowercase digits, high nibble first, so 0x1F becomes "1f" and an empty
// vector an empty string. The configuration is text, so the binary geometry goes into it in this
// form.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The whole grid of map:index as the proxy fetches it.
struct Grid {
  int width = 0, height = 0;
  double resolution = 0;
  std::vector<int8_t> cells;
  // Cells lie row by row, i being the column and j the row: in a grid 50 wide, At(20, 10) reads
  // element 10 * 50 + 20 = 520. The index is not checked, so i and j must lie inside the grid.
  int At(int i, int j) const { return cells[(size_t)j * width + i]; }
};

// Copies the cells out before the proxy is destroyed, so the Grid outlives it. The map is
// requested only if the subscription succeeded, and on failure out keeps its old contents.
bool Fetch(dravexc_client_t* c, int index, Grid* out) {
  dravexc_map_t* p = dravexc_map_create(c, (uint32_t)index);
  if (!p) return false;
  bool ok = dravexc_map_subscribe(p, DRAVEX_OPEN_MODE) == 0 && dravexc_map_get_map(p) == 0;
  if (ok) {
    out->width = p->width;
    out->height = p->height;
    out->resolution = p->resolution;
    // The cast widens the product to size_t before it is used as a pointer offset.
    out->cells.assign(p->cells, p->cells + (size_t)p->width * p->height);
  }
  // The error text is read before the clean-up calls, which run on failure as well.
  EXPECT_TRUE(ok) << dravexc_error_str();
  dravexc_map_unsubscribe(p);
  dravexc_map_destroy(p);
  return ok;
}

TEST(MapServers, VectorMapRasterisedAndGrownOnBothTransports) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  std::string wkb = Hex(dravex_test::WkbLineString({{0, 0}, {4, 2}}, true));
  ServerProcess s;
  // The drivers form a chain: testpeer's vectormap:0 feeds vec2map, whose map:0 feeds mapcspace,
  // which provides map:1. An extent of 5 by 5 at 10 cells per unit makes a grid of 50 by 50 cells
  // of 0.1, and so the robot radius of 0.1 is one cell.
  ASSERT_TRUE(s.Start("driver {\n  name = testpeer\n  plugin = \"" DRAVEX_TESTPEER_PLUGIN "\"\n"
                      "  provides = [" + p + ":vectormap:0]\n"
                      "  wkb = \"" + wkb + "\"\n  extent = [0 0 5 5]\n}\n"
                      "driver {\n  name = vec2map\n  provides = [" + p + ":map:0]\n"
                      "  requires = [" + p + ":vectormap:0]\n"
                      "  cells_per_unit = 10\n  full_extent = 0\n}\n"
                      "driver {\n  name = mapcspace\n  provides = [" + p + ":map:1]\n"
                      "  requires = [" + p + ":map:0]\n"
                      "  robot_shape = circle\n  robot_radius = 0.1\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  // One server serves both rounds, each with a new client whose transport is set before it
  // connects.
  for (int transport : {DRAVEXC_TRANSPORT_TCP, DRAVEXC_TRANSPORT_UDP}) {
    SCOPED_TRACE(transport == DRAVEXC_TRANSPORT_TCP ? "TCP" : "UDP");
    dravexc_client_t* c = dravexc_client_create(nullptr, "127.0.0.1", port);
    ASSERT_NE(c, nullptr);
    dravexc_client_set_transport(c, transport);
    ASSERT_EQ(dravexc_client_connect(c), 0) << dravexc_error_str();
    Grid raster, grown;
    ASSERT_TRUE(Fetch(c, 0, &raster));
    ASSERT_TRUE(Fetch(c, 1, &grown));
    for (const Grid* g : {&raster, &grown}) {
      EXPECT_EQ(g->width, 50);
      EXPECT_EQ(g->height, 50);
      EXPECT_NEAR(g->resolution, 0.1, 1e-6);
    }
    // The line from (0, 0) to (4, 2) passes cell (20, 10); the disc of one
    // cell grows it to (20, 11) but not (20, 12).
    EXPECT_EQ(raster.At(20, 10), 1);
    // At x = 2.0 the line is at y = 1.0, hence cell (20, 10). The cell above it is still -1 here,
    // so the 1 found there in the grown map comes from mapcspace.
    EXPECT_EQ(raster.At(20, 11), -1);
    EXPECT_EQ(grown.At(20, 10), 1);
    EXPECT_EQ(grown.At(20, 11), 1);
    EXPECT_EQ(grown.At(20, 12), -1);
    // The border is drawn.
    EXPECT_EQ(raster.At(0, 30), 1);
    // Column 49 is the last of 50. The line ends at x = 4, so it cannot account for a mark here.
    EXPECT_EQ(raster.At(49, 30), 1);
    dravexc_client_disconnect(c);
    dravexc_client_destroy(c);
  }
  // A sanitizer's report names it on stderr, so an error reported there fails the test even when
  // the maps are right.
  EXPECT_EQ(s.Stderr().find("Sanitizer"), std::string::npos) << s.Stderr();
}

TEST(MapServers, VectorMapFileServesItsSegments) {
  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = vmapfile\n  provides = [" + p + ":map:0]\n"
                      "  filename = \"" DRAVEX_SOURCE_DIR "/config/maps/two-walls.txt\"\n"
                      "  scale = [0.01 0.01]\n}\n",
                      {"-p", p}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  dravex_test::WirePeer peer(dravex_test::WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_MAP_CODE, 0), DRAVEX_OPEN_MODE);
  dravex_test::WireMessage reply;
  ASSERT_TRUE(peer.Request(DRAVEX_MAP_CODE, 0, DRAVEX_MAP_REQ_GET_VECTOR, nullptr, &reply));
  ASSERT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_test::Decoded<dravex_map_data_vector_t> v(reply);
  ASSERT_TRUE(v.p);
  // This must be an assertion that ends the test, because segments 0 and 1 are read below.
  ASSERT_EQ(v.p->segments_count, 2u);
  EXPECT_DOUBLE_EQ(v.p->segments[0].x1, 10);
  EXPECT_DOUBLE_EQ(v.p->segments[1].y0, 2);
  EXPECT_FLOAT_EQ(v.p->maxx, 10);
  EXPECT_FLOAT_EQ(v.p->maxy, 2);
  EXPECT_NE(s.Stdout().find("VMapFile read a 2-segment map\n"), std::string::npos) << s.Stdout();
  EXPECT_NE(s.Stderr().find("warning : origin line is deprecated: ORIGIN 0 0"), std::string::npos);
}

}  // namespace
