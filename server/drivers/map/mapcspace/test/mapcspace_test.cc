// The configuration-space map against a fake input map: the disc a cell
// grows into, how occupied, unknown and free cells spread, the fetch of the
// input in tiles, requests that come while it runs, and the maps and
// settings it refuses.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "mapcspace.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::FakeMap;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Runs the configuration-space driver in a test harness with a fake map device as its input, and
// checks the cells it answers. Make writes the two-driver configuration, Set edits the grid, and
// Output hands the grid to the fake before it subscribes, because the subscription is what starts
// the fetch. The spreading tests rely on the order of the three cell values, free (-1) below
// unknown (0) below occupied (1). The fake's mode for a request (serve, hold, short or refuse)
// stages the timing and failure cases. The tests of refused inputs and settings do without the
// fixture.
const int8_t kFree = -1, kUnknown = 0, kOccupied = 1;

class MapCspaceTest : public testing::Test {
 protected:
  // Both driver names have to be registered before Make configures a text that uses them.
  void SetUp() override {
    h.Register("fakemap", FakeMap::Factory);
    mapcspace_Register(driverTable);
  }
  // The fake input map:0 of width x height free cells at scale, and
  // mapcspace on map:1 with the radius.
  void Make(uint32_t width, uint32_t height, float scale, const std::string& radius) {
    // An ASSERT_ macro returns from the function it stands in, which must therefore return void.
    ASSERT_TRUE(h.Configure("driver { name = fakemap\n provides = [map:0]\n}\n"
                            "driver { name = mapcspace\n provides = [map:1]\n requires = [map:0]\n"
                            " robot_shape = circle\n robot_radius = " + radius + "\n}\n"));
    input = h.GetDriverAs<FakeMap>(in_addr);
    ASSERT_TRUE(input);
    w = width;
    hgt = height;
    // The cast to size_t widens the product before it is computed, so it cannot wrap in 32 bits.
    cells.assign((size_t)width * height, kFree);
    // The parameter hides the member of the same name, hence this->.
    this->scale = scale;
  }
  // Row-major: in a 700 x 650 map, cell (699, 649) is 649 * 700 + 699 = 454999, the last one. Call
  // it after Make, which sets w and replaces all cells.
  void Set(uint32_t i, uint32_t j, int8_t v) { cells[(size_t)j * w + i] = v; }
  // Subscribes and fetches the whole output map; empty after a refusal.
  std::vector<int8_t> Output() {
    // The grid must be in place before the subscription, since the driver reads its input only at
    // Setup.
    input->SetGrid(scale, w, hgt, cells);
    EXPECT_EQ(client.Subscribe(out_addr), 0);
    std::vector<int8_t> out;
    // A request made during the fetch waits for its end, so this answer already tells whether the
    // input was taken.
    MessagePtr info = client.Request(out_addr, DRAVEX_MAP_REQ_GET_INFO);
    if (!info || info->GetHeader()->type != DRAVEX_MSGTYPE_RESP_ACK) return out;
    dravex_map_info_t* mi = static_cast<dravex_map_info_t*>(info->GetPayload());
    EXPECT_EQ(mi->width, w);
    EXPECT_EQ(mi->height, hgt);
    EXPECT_FLOAT_EQ(mi->scale, scale);
    // The whole output is asked for in one request, up to 700 x 650 cells here: the 640-cell limit
    // applies to the tiles of the fetch, not to a client's tile.
    MessagePtr tile = Tile(0, 0, w, hgt);
    if (!tile || tile->GetHeader()->type != DRAVEX_MSGTYPE_RESP_ACK) return out;
    dravex_map_data_t* d = static_cast<dravex_map_data_t*>(tile->GetPayload());
    EXPECT_EQ(d->data_count, w * hgt);
    out.assign(d->data, d->data + d->data_count);
    return out;
  }
  // Sends the numbers as given, even outside the map, so that a test can see how the driver clamps
  // them.
  MessagePtr Tile(uint32_t col, uint32_t row, uint32_t width, uint32_t height) {
    dravex_map_data_t req{};
    req.col = col;
    req.row = row;
    req.width = width;
    req.height = height;
    return client.Request(out_addr, DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req);
  }
  // There is no bounds check here. Output returns an empty vector after a refusal, so tests
  // compare its size with that of cells before they index it.
  int8_t At(const std::vector<int8_t>& out, uint32_t i, uint32_t j) const {
    return out[(size_t)j * w + i];
  }

  // Members are built in this order and destroyed in reverse: the client and the addresses need
  // the harness, and the client must go before it.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  TestClient client{h};
  dravex_devaddr_t in_addr = h.Addr(DRAVEX_MAP_CODE, 0);
  dravex_devaddr_t out_addr = h.Addr(DRAVEX_MAP_CODE, 1);
  FakeMap* input = nullptr;
  uint32_t w = 0, hgt = 0;
  float scale = 0;
  std::vector<int8_t> cells;
};

TEST_F(MapCspaceTest, AnOccupiedCellBecomesADiscOfRoundedRadius) {
  Make(21, 21, 0.05f, "0.25");  // r = 5 cells
  Set(10, 10, kOccupied);
  std::vector<int8_t> out = Output();
  ASSERT_EQ(out.size(), cells.size());
  struct Offset {
    int dx, dy;
    int8_t want;
  };
  // A cell belongs to the disc when its distance, rounded, is at most 5. (5, 2) is 5.39 cells
  // away, rounds to 5 and is in; (4, 4) is 5.66 away, rounds to 6 and is out, as are (5, 3) and
  // (-3, 5) at 5.83.
  for (Offset o : {Offset{5, 0, kOccupied}, Offset{4, 3, kOccupied}, Offset{5, 2, kOccupied},
                   Offset{-5, -2, kOccupied}, Offset{0, -5, kOccupied}, Offset{4, 4, kFree},
                   Offset{5, 3, kFree}, Offset{-3, 5, kFree}, Offset{6, 0, kFree}})
    EXPECT_EQ(At(out, 10 + o.dx, 10 + o.dy), o.want) << o.dx << ", " << o.dy;
  EXPECT_EQ(diag.Count("Robot Radius in map Cells: 5"), 1);
}

// With radius 0 the disc is the cell itself, so the output must equal the input cell for cell,
// unknown ones included.
TEST_F(MapCspaceTest, RadiusZeroChangesNothing) {
  Make(7, 5, 0.05f, "0");
  Set(1, 1, kOccupied);
  Set(4, 3, kUnknown);
  EXPECT_EQ(Output(), cells);
}

TEST_F(MapCspaceTest, ACornerCellGrowsOnlyIntoTheMap) {
  Make(12, 12, 0.05f, "0.25");
  Set(0, 0, kOccupied);
  Set(11, 11, kOccupied);
  std::vector<int8_t> out = Output();
  ASSERT_EQ(out.size(), cells.size());
  EXPECT_EQ(At(out, 5, 0), kOccupied);
  EXPECT_EQ(At(out, 0, 5), kOccupied);
  EXPECT_EQ(At(out, 3, 4), kOccupied);
  // (4, 4) from the first corner and (7, 7) from the last are both 5.66 cells away, just outside
  // the rounded radius.
  EXPECT_EQ(At(out, 4, 4), kFree);
  EXPECT_EQ(At(out, 6, 11), kOccupied);
  EXPECT_EQ(At(out, 7, 7), kFree);
  // A disc that ran over the left edge would show here: the cell one left of (0, 1) has index 12 -
  // 1 = 11, which is (11, 0).
  EXPECT_EQ(At(out, 11, 0), kFree);
}

TEST_F(MapCspaceTest, UnknownSpreadsOverFreeAndTheLargerWins) {
  Make(9, 1, 0.1f, "0.2");  // r = 2
  Set(2, 0, kUnknown);
  Set(5, 0, kOccupied);
  std::vector<int8_t> out = Output();
  // The unknown cell 2 reaches cells 0 to 4 and the occupied cell 5 reaches 3 to 7. Cells 3 and 4
  // lie in both and take the larger value, occupied; cell 8 is in neither and stays free.
  std::vector<int8_t> want = {kUnknown, kUnknown, kUnknown, kOccupied, kOccupied,
                              kOccupied, kOccupied, kOccupied, kFree};
  EXPECT_EQ(out, want);
}

TEST_F(MapCspaceTest, FetchesTheInputInTilesAndAnswersClampedTiles) {
  Make(700, 650, 0.05f, "0");
  Set(699, 649, kOccupied);
  std::vector<int8_t> out = Output();
  ASSERT_EQ(out.size(), cells.size());
  EXPECT_EQ(out.back(), kOccupied);
  const std::vector<dravex_map_data_t>& asked = input->TileRequests();
  ASSERT_EQ(asked.size(), 4u);
  // 700 columns split into 640 + 60 and 650 rows into 640 + 10, which makes four tiles, asked for
  // along a row of tiles before the next row.
  uint32_t want[4][4] = {{0, 0, 640, 640}, {640, 0, 60, 640}, {0, 640, 640, 10},
                         {640, 640, 60, 10}};
  for (size_t k = 0; k < 4; k++) {
    EXPECT_EQ(asked[k].col, want[k][0]) << k;
    EXPECT_EQ(asked[k].row, want[k][1]) << k;
    EXPECT_EQ(asked[k].width, want[k][2]) << k;
    EXPECT_EQ(asked[k].height, want[k][3]) << k;
  }
  // The answer names the tile it holds.
  MessagePtr m = Tile(690, 800, 640, 0xFFFFFFF0u);
  // Row 800 is clamped to the last row, 649, which leaves a height of 1; from column 690 only 700
  // - 690 = 10 columns remain. The huge height also checks the arithmetic, as row plus height
  // would wrap in 32 bits.
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_data_t* d = static_cast<dravex_map_data_t*>(m->GetPayload());
  EXPECT_EQ(d->col, 690u);
  EXPECT_EQ(d->row, 649u);
  EXPECT_EQ(d->width, 10u);
  EXPECT_EQ(d->height, 1u);
  ASSERT_EQ(d->data_count, 10u);
  EXPECT_EQ(d->data[9], kOccupied);
  // Vectors are not a grid's to give.
  MessagePtr v = client.Request(out_addr, DRAVEX_MAP_REQ_GET_VECTOR);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(MapCspaceTest, ARequestDuringTheFetchIsAnsweredAfterIt) {
  Make(10, 10, 0.1f, "0.1");
  Set(5, 5, kOccupied);
  input->SetGrid(scale, w, hgt, cells);
  // The fake keeps the tile request unanswered, which holds the fetch open for as long as the test
  // needs.
  input->SetMode(DRAVEX_MAP_REQ_GET_DATA, FakeMap::kHold);
  ASSERT_EQ(client.Subscribe(out_addr), 0);
  dravex_map_data_t req{};
  req.col = 4;
  req.row = 5;
  req.width = 3;
  req.height = 1;
  client.SendRequest(out_addr, DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req);
  // One held request means the driver has taken the information and now waits for its only tile.
  ASSERT_TRUE(dravex_test::RunUntil(h, [&] { return input->HeldCount() == 1; }));
  // Neither an answer nor a refusal may come yet, so both types are checked.
  EXPECT_TRUE(client.NothingArrives(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA));
  EXPECT_TRUE(client.NothingArrives(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_MAP_REQ_GET_DATA, 0.01));
  // Serving is switched back on before the held request is released.
  input->SetMode(DRAVEX_MAP_REQ_GET_DATA, FakeMap::kServe);
  EXPECT_EQ(input->Release(), 1u);
  MessagePtr m = client.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA, out_addr);
  ASSERT_TRUE(m);
  dravex_map_data_t* d = static_cast<dravex_map_data_t*>(m->GetPayload());
  ASSERT_EQ(d->data_count, 3u);
  // The input has only (5, 5) occupied. With a radius of one cell (4, 5) and (6, 5) are occupied
  // too, which shows that the answer comes from the computed output.
  EXPECT_EQ(d->data[0], kOccupied);
  EXPECT_EQ(d->data[1], kOccupied);
  EXPECT_EQ(d->data[2], kOccupied);
}

// Inputs the driver cannot take: its clients are refused.
TEST(MapCspaceInput, RefusesMapsItCannotTake) {
  struct Case {
    const char* what;
    float scale;
    uint32_t width, height;
    FakeMap::Mode info, data;
  };
  for (const Case& c : {Case{"scale 0", 0.0f, 4, 4, FakeMap::kServe, FakeMap::kServe},
                        Case{"scale NaN", NAN, 4, 4, FakeMap::kServe, FakeMap::kServe},
                        Case{"no cells", 0.1f, 0, 4, FakeMap::kServe, FakeMap::kServe},
                        Case{"too many cells", 0.1f, 20000, 20000, FakeMap::kServe,
                             FakeMap::kServe},
                        Case{"a short tile", 0.1f, 4, 4, FakeMap::kServe, FakeMap::kShort},
                        Case{"a refused tile", 0.1f, 4, 4, FakeMap::kServe, FakeMap::kRefuse},
                        Case{"refused information", 0.1f, 4, 4, FakeMap::kRefuse,
                             FakeMap::kServe}}) {
    SCOPED_TRACE(c.what);
    dravex_test::CapturedDiagnostics diag;
    // Each case gets its own harness and drivers, so nothing of one refused fetch carries over to
    // the next.
    DriverHarness fresh;
    dravex_devaddr_t in_addr = fresh.Addr(DRAVEX_MAP_CODE, 0);
    dravex_devaddr_t out_addr = fresh.Addr(DRAVEX_MAP_CODE, 1);
    fresh.Register("fakemap", FakeMap::Factory);
    mapcspace_Register(driverTable);
    ASSERT_TRUE(fresh.Configure("driver { name = fakemap\n provides = [map:0]\n}\n"
                                "driver { name = mapcspace\n provides = [map:1]\n"
                                " requires = [map:0]\n robot_shape = circle\n"
                                " robot_radius = 0.2\n}\n"));
    FakeMap* map = fresh.GetDriverAs<FakeMap>(in_addr);
    ASSERT_TRUE(map);
    // The grid itself is never asked for when the information is refused.
    map->SetGrid(c.scale, c.width, c.height,
                 std::vector<int8_t>(c.width * c.height < 100 ? c.width * c.height : 0, 0));
    // The modes are set before the subscription, which starts the fetch.
    map->SetMode(DRAVEX_MAP_REQ_GET_INFO, c.info);
    map->SetMode(DRAVEX_MAP_REQ_GET_DATA, c.data);
    TestClient tc(fresh);
    // Subscribing succeeds even though the input will be refused: the fetch ends after Setup has
    // returned, so its failure shows in the answers to requests.
    ASSERT_EQ(tc.Subscribe(out_addr), 0);
    MessagePtr m = tc.Request(out_addr, DRAVEX_MAP_REQ_GET_INFO);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    // No tile is asked for when the information is refused, and a 4 x 4 map needs just one.
    EXPECT_TRUE(map->TileRequests().size() <= 1u);
    ASSERT_EQ(tc.Unsubscribe(out_addr), 0);
  }
}

TEST(MapCspaceConfig, RefusedSettings) {
  struct Case {
    const char* settings;
    const char* error;
  };
  // The shape name is case-sensitive, so "Circle" is unknown. A missing radius gives the same
  // error as a negative one, while an explicit 0 is accepted, as RadiusZeroChangesNothing shows.
  for (const Case& c :
       {Case{" robot_shape = Circle\n robot_radius = 0.2\n", "error   : unknown robot shape \"Circle\"\n"},
        Case{" robot_radius = 0.2\n", "error   : must specify robot shape\n"},
        Case{" robot_shape = circle\n robot_radius = -1\n",
             "error   : must specify positive robot radius\n"},
        Case{" robot_shape = circle\n", "error   : must specify positive robot radius\n"}}) {
    EXPECT_EQ(dravex_test::RefusalCount(
                  [] {
                    driverTable->AddDriver("fakemap", FakeMap::Factory);
                    mapcspace_Register(driverTable);
                  },
                  std::string("driver { name = fakemap\n provides = [map:0]\n}\n"
                              "driver { name = mapcspace\n provides = [map:1]\n"
                              " requires = [map:0]\n") +
                      c.settings + "}\n",
                  c.error),
              1)
        << c.settings;
  }
}

}  // namespace
