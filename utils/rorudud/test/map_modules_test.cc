// The map and vectormap modules against the fake server: the grid and the
// vector map they draw, when they fetch again (on a clock the test sets),
// and what a refused fetch does.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dravex/map_tile.h"
#include "dravex/wkb.h"
#include "dv_mapview.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;
using Params = std::vector<double>;

// The clock the modules read, in microseconds.
long long g_now_us = 0;
// Splits the microseconds into the two fields of a timeval: 101200000 becomes 101 s and 200000 us.
// Time moves only when a test adds to g_now_us, which lets the tests sit exactly on a limit.
void TestClock(struct timeval* now) {
  now->tv_sec = (time_t)(g_now_us / 1000000);
  now->tv_usec = (suseconds_t)(g_now_us % 1000000);
}

void ExpectShape(const SceneShape& sh, const char* kind, uint32_t color, const Params& params) {
  EXPECT_EQ(sh.kind, kind);
  EXPECT_EQ(sh.color, color) << sh.kind;
  // The sizes must agree before the loop indexes both lists. A failure here leaves this helper
  // only, and the calling test goes on.
  ASSERT_EQ(sh.params.size(), params.size()) << sh.kind;
  for (size_t i = 0; i < params.size(); i++) EXPECT_NEAR(sh.params[i], params[i], 1e-9) << i;
}

// The text between a capture's start and its end.
class Stdout {
 public:
  // googletest allows one capture of standard output at a time, so Take has to be called before
  // another Stdout is made.
  Stdout() { testing::internal::CaptureStdout(); }
  std::string Take() { return testing::internal::GetCapturedStdout(); }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class MapModuleTest : public ViewerRig {
 protected:
  void SetUp() override {
    ViewerRig::SetUp();
    // The clock is a global pointer shared with the modules, so it is kept here and put back in
    // TearDown.
    saved_clock_ = dv_refresh_clock;
    dv_refresh_clock = TestClock;
    // The tests move this global forward, so each one starts again from 100 s.
    g_now_us = 100 * 1000000LL;
  }
  void TearDown() override {
    // The rig is taken down first, so anything that reads the clock while closing still sees the
    // test's.
    ViewerRig::TearDown();
    dv_refresh_clock = saved_clock_;
  }
  // Serves every map device a grid of w x h cells of `resolution` m, in
  // compressed tiles; with refuse, every map information request is refused.
  void ServeGrid(float resolution, uint32_t w, uint32_t h, std::vector<int8_t> cells,
                 bool refuse = false) {
    // The handlers run after ServeGrid has returned, so they capture the sizes and the cells by
    // value.
    server->Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO,
                   [=](const FakeServer::Received& r) {
                     if (refuse) return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                     dravex_map_info_t info{resolution, w, h, {0, 0, 0}};
                     return FakeServer::Answer{{dravex_test::Ack(r.msg, &info)}};
                   });
    server->Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA,
                   [=](const FakeServer::Received& r) {
                     dravex_map_data_t t{};
                     if (!r.msg.Decode(&t)) return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                     // The request is decoded for its tile's row, column, width and height, which
                     // are still read below. Cleanup releases what the decoding allocated, before
                     // data is pointed at other memory.
                     dravex_map_data_t_cleanup(&t);
                     std::vector<int8_t> part;
                     // Cells are stored row by row over the whole map, so a tile's cell is at (row
                     // + j) * w + col + i. In a map 4 wide, column 2 of row 0 is cells[2].
                     for (uint32_t j = 0; j < t.height; j++)
                       for (uint32_t i = 0; i < t.width; i++)
                         part.push_back(cells[(t.row + j) * w + t.col + i]);
                     t.data_count = (uint32_t)part.size();
                     // The tile borrows the vector's memory here and must not be cleaned up again.
                     t.data = part.data();
                     // Compression returns a separate record. It is freed once the reply has been
                     // built from it, while part still owns the plain cells.
                     auto* z = (dravex_map_data_t*)dravex_map_compress(&t);
                     WireMsg m = dravex_test::Ack(r.msg, z);
                     dravex_map_data_t_free(z);
                     return FakeServer::Answer{{m}};
                   });
  }
  // A negative index counts the requests of every map device, any other only those sent to that
  // device.
  size_t InfoRequests(int index = -1) {
    size_t n = 0;
    for (const auto& r : server->Requests(DRAVEX_MAP_CODE, DRAVEX_MAP_REQ_GET_INFO))
      n += index < 0 || r.msg.hdr.addr.index == index;
    return n;
  }
  // The map figure: top level, layer 1.
  std::vector<SceneShape> MapShapes(int n = 0) {
    Scene s = Dump();
    auto figs = FiguresOf(s, 0, 1);
    // The figures point into the local dump, so the shapes are returned as a copy. An index past
    // the last figure gives an empty list.
    return (size_t)n < figs.size() ? figs[n]->shapes : std::vector<SceneShape>{};
  }
  bool Shown(int n = 0) {
    // A figure that does not exist counts as not shown, so false alone does not tell a hidden
    // figure from a missing one.
    Scene s = Dump();
    auto figs = FiguresOf(s, 0, 1);
    return (size_t)n < figs.size() && figs[n]->shown;
  }
  // The menu item toggles, so a second call with the same label unsubscribes. One cycle is enough
  // for the subscription, the fetch and the drawing.
  void Subscribe(const std::string& label) {
    ClickDevice(label, "Subscribe");
    Cycle();
  }

  void (*saved_clock_)(struct timeval*) = nullptr;
};

TEST_F(MapModuleTest, GridCentredOnTheOrigin) {
  Open({{DRAVEX_MAP_CODE, 0, "mapfile"}});
  ServeGrid(0.5f, 2, 1, {0, 1});
  Stdout out;
  Subscribe("map:0 (mapfile)");
  EXPECT_EQ(out.Take(), "map draw\n");
  auto shapes = MapShapes();
  ASSERT_EQ(shapes.size(), 3u);
  // The outline comes first: 2 x 1 cells of 0.5 m make 1.0 by 0.5 m around the origin.
  ExpectShape(shapes[0], "rectangle", 0xff0000, {0, 0, 0, 1.0, 0.5, 0});
  // A cell's centre is (i + 0.5) * 0.5 less half the map's width, 0.5: cell 0 lies at -0.25 and
  // cell 1 at 0.25.
  ExpectShape(shapes[1], "rectangle", 0x808080, {-0.25, 0, 0, 0.5, 0.5, 1});
  ExpectShape(shapes[2], "rectangle", 0x000000, {0.25, 0, 0, 0.5, 0.5, 1});
  EXPECT_TRUE(Shown());
  // Items, in order.
  Scene s = Dump();
  std::vector<std::string> items;
  for (const auto& it : s.items)
    if (it.menu == s.Menu("map:0 (mapfile)")->id) items.push_back(it.label);
  EXPECT_EQ(items, (std::vector<std::string>{"Subscribe", "continuous update"}));
  // Unsubscribed, the figure is hidden.
  Subscribe("map:0 (mapfile)");
  EXPECT_FALSE(Shown());
}

TEST_F(MapModuleTest, CellValues) {
  Open({{DRAVEX_MAP_CODE, 0, "mapfile"}});
  ServeGrid(1.0f, 4, 1, {0, 1, -1, 5});
  Stdout out;
  Subscribe("map:0 (mapfile)");
  EXPECT_EQ(out.Take(), "map draw\nWarning: invalid occupancy value.\n");
  auto shapes = MapShapes();
  // The outline and two cells: 0 is drawn grey and 1 black, while -1 and 5 draw nothing and
  // together print the warning once.
  ASSERT_EQ(shapes.size(), 3u);
  // With four cells of 1 m the first centre is at 0.5 - 2 = -1.5.
  ExpectShape(shapes[1], "rectangle", 0x808080, {-1.5, 0, 0, 1, 1, 1});
  ExpectShape(shapes[2], "rectangle", 0x000000, {-0.5, 0, 0, 1, 1, 1});
}

TEST_F(MapModuleTest, FetchedOnceWithoutContinuousUpdate) {
  // The handlers are set after Open but before the first cycle, which is when the device is
  // subscribed and the map fetched.
  Open({{DRAVEX_MAP_CODE, 0, "mapfile"}}, {"map:0"});
  ServeGrid(0.5f, 2, 1, {0, 1});
  for (int i = 0; i < 20; i++) {
    // Twenty steps of half a second pass 10 s, far beyond the refresh interval, so a second fetch
    // would show.
    g_now_us += 500000;
    Cycle();
  }
  EXPECT_EQ(InfoRequests(), 1u);
  EXPECT_TRUE(Subscribed("map:0 (mapfile)"));
}

TEST_F(MapModuleTest, ContinuousUpdateRefetchesAfterMoreThanASecond) {
  Open({{DRAVEX_MAP_CODE, 0, "mapfile"}}, {"map:0"});
  ServeGrid(0.5f, 2, 1, {0, 1});
  Cycle();
  ASSERT_EQ(InfoRequests(), 1u);
  // The first cycle with the item checked refetches at once.
  ClickDevice("map:0 (mapfile)", "continuous update");
  Cycle();
  ASSERT_EQ(InfoRequests(), 2u);
  // The limit itself is not enough: the age of the map has to exceed one second, so two cycles at
  // exactly 1.0 s fetch nothing.
  g_now_us += 1000000;  // exactly 1.0 s
  Cycle();
  Cycle();
  EXPECT_EQ(InfoRequests(), 2u);
  // One microsecond more passes the limit, and the fetch starts a new interval, so the next cycle
  // at the same time stays quiet.
  g_now_us += 1;
  Cycle();
  EXPECT_EQ(InfoRequests(), 3u);
  Cycle();
  EXPECT_EQ(InfoRequests(), 3u);
}

TEST_F(MapModuleTest, TwoModulesRefreshApart) {
  Open({{DRAVEX_MAP_CODE, 0, "a"}, {DRAVEX_MAP_CODE, 1, "b"}}, {"map:0", "map:1"});
  ServeGrid(0.5f, 2, 1, {0, 1});
  Cycle();
  ClickDevice("map:0 (a)", "continuous update");
  Cycle();  // map:0 at 100 s
  g_now_us += 500000;
  ClickDevice("map:1 (b)", "continuous update");
  Cycle();  // map:1 at 100.5 s
  ASSERT_EQ(InfoRequests(0), 2u);
  ASSERT_EQ(InfoRequests(1), 2u);
  // map:0 is now 1.2 s old and is fetched, while map:1 is only 0.7 s old.
  g_now_us += 700000;  // 101.2 s
  Cycle();
  EXPECT_EQ(InfoRequests(0), 3u);
  EXPECT_EQ(InfoRequests(1), 2u);
  // map:1 has reached 1.1 s, and map:0 only 0.4 s since its fetch at 101.2 s. A fetch time shared
  // by the two would hold map:1 back here.
  g_now_us += 400000;  // 101.6 s
  Cycle();
  EXPECT_EQ(InfoRequests(0), 3u);
  EXPECT_EQ(InfoRequests(1), 3u);
}

TEST_F(MapModuleTest, RefusedMapAtSubscriptionIsSilent) {
  Open({{DRAVEX_MAP_CODE, 0, "mapfile"}});
  ServeGrid(0.5f, 2, 1, {0, 1}, true);
  Stdout out;
  Subscribe("map:0 (mapfile)");
  EXPECT_EQ(out.Take(), "");
  EXPECT_TRUE(MapShapes().empty());
  // Only the fetch failed, so the subscription stands although there is nothing to draw.
  EXPECT_TRUE(Subscribed("map:0 (mapfile)"));
}

// ---- vectormap ----

// WKB pieces, big-endian.
void PutU32(std::vector<uint8_t>* b, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so the highest byte comes first whatever the host's order: 5
  // becomes 00 00 00 05.
  for (int s = 24; s >= 0; s -= 8) b->push_back((uint8_t)(v >> s));
}
void PutDouble(std::vector<uint8_t>* b, double d) {
  uint64_t v;
  // memcpy takes over the bits of the double without breaking the aliasing rules. Shifting the
  // integer then gives big-endian bytes on any host.
  std::memcpy(&v, &d, 8);
  for (int s = 56; s >= 0; s -= 8) b->push_back((uint8_t)(v >> s));
}
std::vector<uint8_t> Point(double x, double y) {
  // The leading 0 is WKB's mark for big-endian and type 1 is a point, so the whole is 1 + 4 + 16 =
  // 21 bytes.
  std::vector<uint8_t> b{0};
  PutU32(&b, 1);
  PutDouble(&b, x);
  PutDouble(&b, y);
  return b;
}
std::vector<uint8_t> LineString(const std::vector<std::array<double, 2>>& pts) {
  std::vector<double> flat;
  // The library takes an array of coordinate pairs, so the points are laid end to end as x, y, x,
  // y.
  for (const auto& p : pts) flat.insert(flat.end(), p.begin(), p.end());
  // The first call has no buffer and only returns the size needed. The second fills a buffer of
  // that size and must return the same number.
  size_t n = dravex_wkb_create_linestring(nullptr, (const double(*)[2])flat.data(), pts.size(), 0,
                                          0, nullptr, 0);
  std::vector<uint8_t> b(n);
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, (const double(*)[2])flat.data(), pts.size(), 0,
                                         0, b.data(), b.size()),
            n);
  return b;
}
// A multi line string of the given members.
std::vector<uint8_t> MultiLine(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> b{0};
  // Type 5 is a multi line string: a count and then complete WKB members, each with its own
  // byte-order mark, so their byte order may differ from the outer one.
  PutU32(&b, 5);
  PutU32(&b, (uint32_t)parts.size());
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

using Layer = std::vector<std::vector<uint8_t>>;  // its features' WKB

class VectorMapModuleTest : public MapModuleTest {
 protected:
  // Serves a map of these layers (named "0", "1", ...) and this extent; a
  // refused layer data request with refuse_layers.
  void ServeVectorMap(std::vector<Layer> layers, dravex_extent2d_t extent,
                      bool refuse_layers = false) {
    server->Handle(
        DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_MAP_INFO,
        [=](const FakeServer::Received& r) {
          // The names are all stored before any pointer to them is taken, because a growing vector
          // could move short strings.
          std::vector<std::string> names;
          for (size_t i = 0; i < layers.size(); i++) names.push_back(std::to_string(i));
          std::vector<dravex_vectormap_layer_info_t> infos(layers.size());
          for (size_t i = 0; i < layers.size(); i++) {
            // The count includes the terminating zero.
            infos[i].name_count = (uint32_t)names[i].size() + 1;
            infos[i].name = const_cast<char*>(names[i].c_str());
            infos[i].extent = extent;
          }
          dravex_vectormap_info_t info{};
          info.layers_count = (uint32_t)infos.size();
          info.layers = infos.data();
          info.extent = extent;
          return FakeServer::Answer{{dravex_test::Ack(r.msg, &info)}};
        });
    server->Handle(
        DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA,
        [=](const FakeServer::Received& r) {
          dravex_vectormap_layer_data_t want{};
          // With refuse_layers the request is not decoded at all, so there is nothing to clean up
          // on that path.
          if (refuse_layers || !r.msg.Decode(&want))
            return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
          // A layer's name is its index as text. It is read before the cleanup, which releases the
          // name.
          size_t i = (size_t)std::atoi(want.name ? want.name : "");
          dravex_vectormap_layer_data_t_cleanup(&want);
          if (i >= layers.size()) return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
          // The captured layers are const inside the handler, while the feature records need
          // writable pointers, so the layer is copied.
          std::vector<Layer::value_type> wkb = layers[i];
          std::vector<dravex_vectormap_feature_data_t> features(wkb.size());
          for (size_t f = 0; f < wkb.size(); f++) {
            features[f] = {};
            features[f].wkb_count = (uint32_t)wkb[f].size();
            features[f].wkb = wkb[f].data();
          }
          std::string name = std::to_string(i);
          dravex_vectormap_layer_data_t answer{};
          answer.name_count = (uint32_t)name.size() + 1;
          answer.name = const_cast<char*>(name.c_str());
          answer.features_count = (uint32_t)features.size();
          answer.features = features.data();
          // The reply has to be built before the handler returns, since the answer points into its
          // local vectors and name.
          return FakeServer::Answer{{dravex_test::Ack(r.msg, &answer)}};
        });
  }
  size_t LayerRequests() {
    return server->Requests(DRAVEX_VECTORMAP_CODE, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA).size();
  }
};

TEST_F(VectorMapModuleTest, FeaturesAndExtent) {
  Open({{DRAVEX_VECTORMAP_CODE, 0, "vmap"}});
  ServeVectorMap({{Point(1, 2), LineString({{0, 0}, {4, 0}, {4, 3}})}}, {0, 0, 4, 3});
  Subscribe("vectormap:0 (vmap)");
  EXPECT_TRUE(Subscribed("vectormap:0 (vmap)"));
  EXPECT_TRUE(Shown());
  auto shapes = MapShapes();
  ASSERT_EQ(shapes.size(), 5u);
  ExpectShape(shapes[0], "line", 0x000000, {0.9, 2, 1.1, 2});
  ExpectShape(shapes[1], "line", 0x000000, {1, 1.9, 1, 2.1});
  ExpectShape(shapes[2], "line", 0x000000, {0, 0, 4, 0});
  ExpectShape(shapes[3], "line", 0x000000, {4, 0, 4, 3});
  // The extent is drawn last, as a rectangle given by centre and size: 0..4 by 0..3 has its centre
  // at (2, 1.5).
  ExpectShape(shapes[4], "rectangle", 0xff0000, {2, 1.5, 0, 4, 3, 0});
}

TEST_F(VectorMapModuleTest, LayerColoursAndCutFeatures) {
  std::vector<uint8_t> cut =
      MultiLine({LineString({{0, 0}, {4, 0}}), LineString({{4, 0}, {4, 3}})});
  // Eight bytes are one double, so the member count and the first line string stay whole and only
  // the second member is incomplete.
  cut.resize(cut.size() - 8);  // the last point loses its y
  Open({{DRAVEX_VECTORMAP_CODE, 0, "vmap"}});
  ServeVectorMap({{cut, Point(1, 2)}, {LineString({{0, 0}, {1, 1}})}}, {0, 0, 4, 3});
  Subscribe("vectormap:0 (vmap)");
  auto shapes = MapShapes();
  ASSERT_EQ(shapes.size(), 5u);
  // The cut feature keeps the member before the fault; the next is drawn.
  ExpectShape(shapes[0], "line", 0x000000, {0, 0, 4, 0});
  ExpectShape(shapes[1], "line", 0x000000, {0.9, 2, 1.1, 2});
  ExpectShape(shapes[2], "line", 0x000000, {1, 1.9, 1, 2.1});
  // The second layer gets a colour of its own, while both features of the first are black.
  ExpectShape(shapes[3], "line", 0x0000c0, {0, 0, 1, 1});
  ExpectShape(shapes[4], "rectangle", 0xff0000, {2, 1.5, 0, 4, 3, 0});
}

TEST_F(VectorMapModuleTest, RefusedLayerPrintsOncePerAttempt) {
  const std::string line = "rorudud : error in utils/rorudud/dv_dev_vectormap\n  libdravexc error: ";
  Open({{DRAVEX_VECTORMAP_CODE, 0, "vmap"}});
  ServeVectorMap({{Point(1, 2)}, {Point(2, 2)}}, {0, 0, 4, 3}, true);
  Stdout out;
  Subscribe("vectormap:0 (vmap)");
  Cycle();
  Cycle();
  std::string once = out.Take();
  EXPECT_EQ(Count(once, line), 1u) << once;
  // rfind from position 0 can only match at the very start, so this checks that nothing is printed
  // before the error line.
  EXPECT_EQ(once.rfind(line, 0), 0u) << once;
  EXPECT_EQ(LayerRequests(), 1u);  // the second layer is not asked for
  // Not even the extent is drawn when a layer is refused.
  EXPECT_TRUE(MapShapes().empty());

  // With continuous update, an attempt every cycle.
  ClickDevice("vectormap:0 (vmap)", "continuous update");
  Stdout again;
  // The clock stands still here, yet each cycle tries again: a failed fetch does not begin the
  // one-second wait.
  for (int i = 0; i < 3; i++) Cycle();
  std::string each = again.Take();
  EXPECT_EQ(Count(each, line), 3u) << each;
  EXPECT_EQ(LayerRequests(), 4u);
  EXPECT_TRUE(MapShapes().empty());
}

TEST_F(VectorMapModuleTest, ContinuousUpdateRefetchesAfterMoreThanASecond) {
  Open({{DRAVEX_VECTORMAP_CODE, 0, "vmap"}}, {"vectormap:0"});
  ServeVectorMap({{Point(1, 2)}}, {0, 0, 4, 3});
  Cycle();
  ClickDevice("vectormap:0 (vmap)", "continuous update");
  Cycle();
  ASSERT_EQ(LayerRequests(), 2u);
  g_now_us += 1000000;
  Cycle();
  EXPECT_EQ(LayerRequests(), 2u);
  g_now_us += 1;
  Cycle();
  EXPECT_EQ(LayerRequests(), 3u);
  // The cross and the extent make 3 shapes even after three fetches, so a new map replaces the old
  // drawing.
  EXPECT_EQ(MapShapes().size(), 3u);
}

}  // namespace
