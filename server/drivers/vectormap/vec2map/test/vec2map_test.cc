// The vector-map rasteriser: the grid an extent gives, the tiles it cuts,
// how segments are drawn, and the driver against a fake vector map whose
// features are hand-built WKB in both byte orders.
#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "maptiles.h"
#include "vec2map.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::FakeFeature;
using dravex_test::FakeLayer;
using dravex_test::FakeVectorMap;
using dravex_test::MessagePtr;
using dravex_test::TestClient;
using dravex_test::WkbLineString;
using dravex_test::WkbPoint;

// Neither orders nor checks the corners, so tests can build empty, NaN and infinite extents with
// it.
dravex_extent2d_t Extent(double x0, double y0, double x1, double y1) {
  dravex_extent2d_t e;
  e.x0 = x0;
  e.y0 = y0;
  e.x1 = x1;
  e.y1 = y1;
  return e;
}

TEST(Vec2MapGrid, SizeAndOriginFromTheExtent) {
  Vec2MapGrid g;
  // With full_extent the farthest coordinate on each axis counts: 10 in x gives 2 * 10 * 10 = 200
  // cells, 4 in y gives 80, and the origin is (-10, -4). Without it the 15 by 6 extent gives 150
  // by 60 cells from its own corner.
  ASSERT_TRUE(Vec2MapGridOf(Extent(-5, -2, 10, 4), 10, true, &g));
  EXPECT_EQ(g.width, 200u);
  EXPECT_EQ(g.height, 80u);
  EXPECT_DOUBLE_EQ(g.origin_x, -10);
  EXPECT_DOUBLE_EQ(g.origin_y, -4);
  EXPECT_FLOAT_EQ(g.scale, 0.1f);
  ASSERT_TRUE(Vec2MapGridOf(Extent(-5, -2, 10, 4), 10, false, &g));
  EXPECT_EQ(g.width, 150u);
  EXPECT_EQ(g.height, 60u);
  EXPECT_DOUBLE_EQ(g.origin_x, -5);
  EXPECT_DOUBLE_EQ(g.origin_y, -2);
}

TEST(Vec2MapGrid, RefusesExtentsThatGiveNoGrid) {
  struct Case {
    const char* what;
    dravex_extent2d_t e;
  };
  // The cap case asks for 1e6 by 1e6 cells. In the last case the width of 1e13 cells would not fit
  // a uint32_t, and the height, 1e-8 cells, floors to 0.
  for (const Case& c : {Case{"empty", Extent(1, 1, 1, 5)}, Case{"NaN", Extent(0, 0, NAN, 5)},
                        Case{"infinite", Extent(0, 0, INFINITY, 5)},
                        Case{"beyond the cap", Extent(0, 0, 1e5, 1e5)},
                        Case{"beyond uint32", Extent(0, 0, 1e12, 1e-9)}}) {
    Vec2MapGrid g;
    EXPECT_FALSE(Vec2MapGridOf(c.e, 10, false, &g)) << c.what;
  }
}

TEST(Vec2MapTiles, ClampedIntoTheGrid) {
  struct Case {
    uint32_t col, row, width, height;
    MapTile want;
  };
  // On a 200 by 80 grid, column 190 leaves 10 columns, and a start beyond the grid moves to its
  // last column or row. The width 0xFFFFFFF8 from column 10 would wrap to an end of 2 in 32-bit
  // sums, yet it must give 190. A width of 0 stays 0.
  for (const Case& c : {Case{190, 0, 640, 640, {190, 0, 10, 80}},
                        Case{250, 0, 640, 1, {199, 0, 1, 1}},
                        Case{10, 40, 0xFFFFFFF8u, 40, {10, 40, 190, 40}},
                        Case{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, {0, 79, 200, 1}},
                        Case{5, 5, 0, 3, {5, 5, 0, 3}}}) {
    dravex_map_data_t want{};
    want.col = c.col;
    want.row = c.row;
    want.width = c.width;
    want.height = c.height;
    MapTile t = ClampMapTile(200, 80, want);
    EXPECT_EQ(t.col, c.want.col) << c.col;
    EXPECT_EQ(t.row, c.want.row) << c.col;
    EXPECT_EQ(t.width, c.want.width) << c.col;
    EXPECT_EQ(t.height, c.want.height) << c.col;
  }
}

// Turns row-major cells into (column, row) pairs: index 21 at width 10 is (1, 2). Only cells equal
// to 1 count, and being a set, the result says nothing about the order of drawing.
std::set<std::pair<int, int>> Marked(const std::vector<int8_t>& cells, int width) {
  std::set<std::pair<int, int>> out;
  for (size_t k = 0; k < cells.size(); k++)
    if (cells[k] == 1) out.insert({(int)(k % width), (int)(k / width)});
  return out;
}

TEST(Vec2MapLines, CellsASegmentMarks) {
  using Cells = std::set<std::pair<int, int>>;
  struct Case {
    int x0, y0, x1, y1;
    Cells want;
  };
  // From (0, 0) to (4, 2) y grows by 0.5 per column: 0, 0.5, 1, 1.5, 2 truncate to rows 0, 0, 1,
  // 1, 2. The reverse segment passes through the same values and marks the same cells.
  for (const Case& c : {Case{0, 0, 4, 2, Cells{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
                        Case{4, 2, 0, 0, Cells{{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
                        Case{2, 3, 7, 3, Cells{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
                        Case{3, 3, 3, 3, Cells{{3, 3}}},
                        Case{1, 0, 1, 2, Cells{{1, 0}, {1, 1}, {1, 2}}}}) {
    std::vector<int8_t> cells(10 * 6, -1);
    Vec2MapLine(c.x0, c.y0, c.x1, c.y1, cells.data(), 10, 6);
    EXPECT_EQ(Marked(cells, 10), c.want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST(Vec2MapLines, SegmentsAreClippedToTheGrid) {
  Vec2MapGrid g{1.0f, 10, 6, 0, 0};
  struct Case {
    const char* what;
    dravex_map_segment_t s;
    std::set<std::pair<int, int>> want;
  };
  // With one cell per unit and the origin at 0, units are cells. "ends right" is clipped to x =
  // 10, which is then pulled back to the last column, 9. "passes by" stays at negative x and marks
  // nothing.
  for (const Case& c :
       {Case{"starts left", {-20, 1.5, 3.5, 1.5}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        Case{"ends right", {8.5, 2.5, 40, 2.5}, {{8, 2}, {9, 2}}},
        Case{"passes by", {-5, -5, -1, 20}, {}},
        Case{"crosses", {-100, 3.5, 100, 3.5},
             {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}}}}) {
    std::vector<int8_t> cells(60, -1);
    Vec2MapDrawSegment(c.s, g, 1.0, cells.data());
    EXPECT_EQ(Marked(cells, 10), c.want) << c.what;
  }
}

// vec2map on map:0 over a fake vectormap:0.
class Vec2MapTest : public testing::Test {
 protected:
  void SetUp() override {
    h.Register("fakevectormap", FakeVectorMap::Factory);
    vec2map_Register(driverTable);
  }
  // Returns void because the ASSERT macros need it. Settings go into the vec2map section, so each
  // one must end its own line. The map content is set later with SetMap, which works because the
  // driver fetches it anew for each request.
  void Make(const std::string& settings) {
    ASSERT_TRUE(h.Configure(
        "driver { name = fakevectormap\n provides = [vectormap:0]\n}\n"
        "driver { name = vec2map\n provides = [map:0]\n requires = [vectormap:0]\n" + settings +
        "}\n"));
    vmap = h.GetDriverAs<FakeVectorMap>(h.Addr(DRAVEX_VECTORMAP_CODE, 0));
    ASSERT_TRUE(vmap);
    // Subscribing comes before any request, since the driver refuses requests until MainSetup has
    // given it the vectormap device.
    ASSERT_EQ(client.Subscribe(map), 0);
  }
  // Sends only the wanted rectangle, with the other fields zero. The answer may be an ACK or a
  // NACK, so callers check its type before reading the payload.
  MessagePtr Tile(uint32_t col, uint32_t row, uint32_t width, uint32_t height) {
    dravex_map_data_t req{};
    req.col = col;
    req.row = row;
    req.width = width;
    req.height = height;
    return client.Request(map, DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req);
  }
  // The result points into the message, so m must outlive its use.
  static dravex_map_data_t* D(const MessagePtr& m) {
    return static_cast<dravex_map_data_t*>(m->GetPayload());
  }
  void TearDown() override {
    // When Make stops before finding the vector map, nothing was subscribed and there is nothing
    // to undo.
    if (vmap) {
      EXPECT_EQ(client.Unsubscribe(map), 0);
    }
  }

  dravex_test::CapturedDiagnostics diag;
  // The client is built from h, so h must be declared before it; the reverse order of destruction
  // then ends the client first.
  DriverHarness h;
  TestClient client{h};
  dravex_devaddr_t map = h.Addr(DRAVEX_MAP_CODE, 0);
  FakeVectorMap* vmap = nullptr;
};

TEST_F(Vec2MapTest, InformationIsTheGridOfTheExtent) {
  Make(" cells_per_unit = 10\n");
  // full_extent is left at its default of 1, so the 15 by 6 extent is widened to 20 by 8 units
  // around the origin: 200 by 80 cells.
  vmap->SetMap(Extent(-5, -2, 10, 4), {{"walls", {}}});
  MessagePtr m = client.Request(map, DRAVEX_MAP_REQ_GET_INFO);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_info_t* info = static_cast<dravex_map_info_t*>(m->GetPayload());
  EXPECT_EQ(info->width, 200u);
  EXPECT_EQ(info->height, 80u);
  EXPECT_FLOAT_EQ(info->scale, 0.1f);
  EXPECT_DOUBLE_EQ(info->origin.x, -10);
  EXPECT_DOUBLE_EQ(info->origin.y, -4);
  // The information alone is fetched.
  EXPECT_EQ(vmap->Requests(DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA), 0);
}

TEST_F(Vec2MapTest, FeaturesInBothByteOrdersAreDrawn) {
  // One cell per unit, no widening and no border: coordinates are cell numbers, and what is marked
  // comes from the features alone.
  Make(" cells_per_unit = 1\n full_extent = 0\n draw_border = 0\n");
  // The last argument of WkbLineString picks the byte order, so the two layers differ in it. The
  // line ending in NAN has to vanish without costing its layer the valid line before it.
  vmap->SetMap(Extent(0, 0, 10, 6),
               {{"a", {{"", WkbLineString({{0, 0}, {4, 2}}, true)}}},
                {"b", {{"", WkbLineString({{6, 5}, {9, 5}}, false)},
                       {"", WkbLineString({{1, 5}, {NAN, 5}}, false)}}}});
  MessagePtr m = Tile(0, 0, 10, 6);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_data_t* d = D(m);
  EXPECT_EQ(d->width, 10u);
  EXPECT_EQ(d->height, 6u);
  ASSERT_EQ(d->data_count, 60u);
  std::vector<int8_t> cells(d->data, d->data + 60);
  std::set<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2},
                                        {6, 5}, {7, 5}, {8, 5}, {9, 5}};
  EXPECT_EQ(Marked(cells, 10), want);
  // Column 5 of row 1 is touched by no line and keeps the free value.
  EXPECT_EQ(cells[1 * 10 + 5], -1);
}

TEST_F(Vec2MapTest, BorderAndTileRows) {
  Make(" cells_per_unit = 10\n");
  vmap->SetMap(Extent(-5, -2, 10, 4), {{"walls", {}}});
  // The lower limit of the tile is exactly the end of the 80-row grid, so nothing is clamped and
  // 200 * 40 = 8000 cells come back.
  MessagePtr m = Tile(0, 40, 200, 40);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_data_t* d = D(m);
  EXPECT_EQ(d->row, 40u);
  ASSERT_EQ(d->data_count, 200u * 40);
  // Grid rows 40 to 79: the last one is the border.
  EXPECT_EQ(d->data[0], 1);
  // Column 5 of the tile's first row is grid row 40, inside the border. The same column in tile
  // row 39 is grid row 79, which the border marks.
  EXPECT_EQ(d->data[5], -1);
  EXPECT_EQ(d->data[39 * 200 + 5], 1);
  // A width near the top of uint32_t must be cut to the 190 columns right of column 10, both in
  // the reported width and in the number of cells.
  MessagePtr edge = Tile(10, 0, 0xFFFFFFF8u, 1);
  ASSERT_TRUE(edge);
  ASSERT_EQ(edge->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(D(edge)->width, 190u);
  EXPECT_EQ(D(edge)->data_count, 190u);
}

TEST_F(Vec2MapTest, SkippedFeatureLeavesBothAnswers) {
  Make(" cells_per_unit = 1\n full_extent = 0\n draw_border = 0\n skip_feature = door\n");
  // The door lies alone on row 3, so a look at that row tells whether it was drawn.
  vmap->SetMap(Extent(0, 0, 10, 6), {{"walls",
                                      {{"wall", WkbLineString({{0, 0}, {9, 0}}, true)},
                                       {"door", WkbLineString({{0, 3}, {9, 3}}, true)},
                                       {"post", WkbPoint(5, 5, false)}}}});
  MessagePtr v = client.Request(map, DRAVEX_MAP_REQ_GET_VECTOR);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_data_vector_t* vec = static_cast<dravex_map_data_vector_t*>(v->GetPayload());
  // The wall gives one segment and the point two, while the door would have made it four.
  ASSERT_EQ(vec->segments_count, 3u);  // the wall and the post's cross
  EXPECT_DOUBLE_EQ(vec->segments[0].x1, 9);
  EXPECT_DOUBLE_EQ(vec->segments[0].y1, 0);
  // The vector answer carries the extent as the vector map gave it, in map units and not in cells.
  EXPECT_FLOAT_EQ(vec->maxx, 10);
  EXPECT_FLOAT_EQ(vec->maxy, 6);
  MessagePtr m = Tile(0, 3, 10, 1);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  for (uint32_t i = 0; i < D(m)->data_count; i++) EXPECT_EQ(D(m)->data[i], -1) << i;
}

TEST_F(Vec2MapTest, RefusedWhenTheVectorMapFails) {
  Make(" cells_per_unit = 10\n");
  // The extent alone would give a valid grid; the data request is refused because the list of
  // layers is empty.
  vmap->SetMap(Extent(0, 0, 5, 5), {});
  // No layer: no grid to draw.
  MessagePtr none = Tile(0, 0, 5, 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("warning : Invalid map\n"), 1);

  // A data request without a payload is refused before the vector map is asked for anything.
  MessagePtr bare = client.Request(map, DRAVEX_MAP_REQ_GET_DATA);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("warning : request incomplete\n"), 1);

  // With full_extent on, std::max(0, NAN) keeps its first argument, 0. The width is then 0 cells,
  // and the grid is refused.
  vmap->SetMap(Extent(0, 0, NAN, 5), {{"walls", {}}});
  MessagePtr nan = client.Request(map, DRAVEX_MAP_REQ_GET_INFO);
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  vmap->RefuseInfo(true);
  // Both subtypes start with the same information fetch, so each logs its warning once, two in
  // all.
  for (uint8_t subtype : {DRAVEX_MAP_REQ_GET_INFO, DRAVEX_MAP_REQ_GET_VECTOR}) {
    MessagePtr m = client.Request(map, subtype);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  }
  EXPECT_EQ(diag.Count("warning : failed to acquire vectormap info\n"), 2);
}

TEST(Vec2MapConfig, RefusedSettings) {
  for (const char* c : {"0", "-1"}) {
    // No fixture here, so the lambda registers both drivers itself. The value under test is
    // spliced in as the last setting, and both 0 and -1 must be refused for not being above 0.
    EXPECT_EQ(dravex_test::RefusalCount(
                  [] {
                    driverTable->AddDriver("fakevectormap", FakeVectorMap::Factory);
                    vec2map_Register(driverTable);
                  },
                  std::string("driver { name = fakevectormap\n provides = [vectormap:0]\n}\n"
                              "driver { name = vec2map\n provides = [map:0]\n"
                              " requires = [vectormap:0]\n cells_per_unit = ") +
                      c + "\n}\n",
                  "error   : Invalid cells_per_unit value\n"),
              1)
        << c;
  }
}

}  // namespace
