// The map proxy against a fake map device that serves a fixed grid in
// compressed tiles, over TCP and UDP, and tiles that go wrong.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "dravex/dravexc_map.h"
#include "dravex/map_tile.h"
#include "proxy_test_util.h"

namespace {

using dravex_test::Ack;
using dravex_test::FakeServer;
using dravex_test::Nack;
using dravex_test::WireMsg;
using dravexc_test::Client;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;
using Map = dravexc_test::Owned<dravexc_map_t, dravexc_map_destroy>;

int8_t Cell(uint32_t i, uint32_t j) { return (int8_t)((i + j) % 3) - 1; }

// What the fake device does to the tile it is asked for.
enum class Fault { kNone, kShort, kOutside, kNotZlib, kRefused };

// A map device of width x height cells at 0.05 m; the fault hits the tile
// numbered `faulty` (from 0) of each fetch.
struct MapDevice {
  MapDevice(FakeServer& fs, uint32_t w, uint32_t h) : width(w), height(h) {
    fs.Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO,
              [this](const Received& r) {
                tiles = 0;
                dravex_map_info_t info{0.05f, width, height, {-1, -2, 0}};
                return Answer{{Ack(r.msg, &info)}};
              });
    fs.Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA,
              [this](const Received& r) { return Tile(r.msg); });
  }

  Answer Tile(const WireMsg& req) {
    dravex_map_data_t t{};
    if (!req.Decode(&t)) return Answer{{Nack(req)}};
    Fault f = tiles++ == faulty ? fault.load() : Fault::kNone;
    if (f == Fault::kRefused) return Answer{{Nack(req)}};
    std::vector<int8_t> cells;
    uint32_t rows = f == Fault::kShort ? t.height - 1 : t.height;
    for (uint32_t j = 0; j < rows; j++)
      for (uint32_t i = 0; i < t.width; i++) cells.push_back(Cell(t.col + i, t.row + j));
    dravex_map_data_t_cleanup(&t);
    dravex_map_data_t tile = t;
    tile.data_count = (uint32_t)cells.size();
    tile.data = cells.data();
    auto* z = (dravex_map_data_t*)dravex_map_compress(&tile);
    if (f == Fault::kOutside) z->col = width - t.width + 1;
    if (f == Fault::kNotZlib) memset(z->data, 0x33, z->data_count);
    WireMsg m = Ack(req, z);
    dravex_map_data_t_free(z);
    return Answer{{m}};
  }

  // Set by the test between fetches, read in the server's thread.
  std::atomic<uint32_t> width, height;
  std::atomic<Fault> fault{Fault::kNone};
  std::atomic<int> faulty{0};
  int tiles = 0;  // the server's thread only
};

// The tiles the device was asked for.
std::vector<dravex_map_data_t> Asked(const FakeServer& fs) {
  std::vector<dravex_map_data_t> out;
  for (const Received& r : fs.Requests(DRAVEX_MAP_CODE, DRAVEX_MAP_REQ_GET_DATA)) {
    dravex_map_data_t t{};
    EXPECT_TRUE(r.msg.Decode(&t));
    uint32_t cells = t.data_count;
    dravex_map_data_t_cleanup(&t);
    t.data_count = cells;
    t.data = nullptr;
    out.push_back(t);
  }
  return out;
}

void ExpectGrid(const dravexc_map_t* p, int width, int height) {
  ASSERT_EQ(p->width, width);
  ASSERT_EQ(p->height, height);
  EXPECT_FLOAT_EQ(p->resolution, 0.05);
  ASSERT_NE(p->cells, nullptr);
  int wrong = 0;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) wrong += p->cells[i + j * width] != Cell(i, j);
  EXPECT_EQ(wrong, 0);
}

TEST(MapProxy, WholeGridInTilesOverTcpAndUdp) {
  for (FakeServer::Transport t : {FakeServer::kTcp, FakeServer::kUdp}) {
    SCOPED_TRACE(t == FakeServer::kTcp ? "tcp" : "udp");
    FakeServer fs(t, {{DRAVEX_MAP_CODE, 0, "mapfile"}});
    MapDevice dev(fs, 700, 500);
    Client c(fs.port(), t);
    ASSERT_EQ(dravexc_client_connect(c.get()), 0) << dravexc_error_str();
    Map p(dravexc_map_create, c.get(), 0);
    ASSERT_EQ(dravexc_map_subscribe(p.p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
    ASSERT_GE(dravexc_map_get_map(p.p), 0) << dravexc_error_str();
    ExpectGrid(p.p, 700, 500);
    // Tiles of at most 640 x 640 cells, asked without cells.
    std::vector<dravex_map_data_t> asked = Asked(fs);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].col, 0u);
    EXPECT_EQ(asked[0].width, 640u);
    EXPECT_EQ(asked[0].height, 500u);
    EXPECT_EQ(asked[1].col, 640u);
    EXPECT_EQ(asked[1].row, 0u);
    EXPECT_EQ(asked[1].width, 60u);
    EXPECT_EQ(asked[0].data_count, 0u);
  }
}

// Every bad tile fails the fetch and leaves the grid fetched before.
TEST(MapProxy, BadTilesKeepThePreviousMap) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_MAP_CODE, 0, "mapfile"}});
  MapDevice dev(fs, 1300, 700);  // 3 x 2 tiles
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  Map p(dravexc_map_create, c.get(), 0);
  ASSERT_EQ(dravexc_map_get_map(p.p), 0) << dravexc_error_str();
  ExpectGrid(p.p, 1300, 700);
  const int8_t* grid = p->cells;

  struct Case {
    const char* what;
    Fault fault;
    const char* error;
  } cases[] = {
      {"one row short", Fault::kShort, "failed to uncompress map data"},
      {"outside the map", Fault::kOutside, "lies outside the map"},
      {"not zlib", Fault::kNotZlib, "failed to uncompress map data"},
      {"refused", Fault::kRefused, "got NACK from request"},
  };
  dev.width = 1290;  // a map that would change, had the fetch succeeded
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dev.fault = k.fault;
    dev.faulty = 4;
    std::string err = dravexc_test::Stderr([&] { EXPECT_LT(dravexc_map_get_map(p.p), 0); });
    EXPECT_NE(std::string(dravexc_error_str()).find(k.error), std::string::npos)
        << dravexc_error_str();
    EXPECT_NE(err.find(k.error), std::string::npos) << err;
    EXPECT_EQ(p->cells, grid);
    ExpectGrid(p.p, 1300, 700);
  }
  // The device mended, the new map replaces the old one.
  dev.fault = Fault::kNone;
  ASSERT_EQ(dravexc_map_get_map(p.p), 0) << dravexc_error_str();
  ExpectGrid(p.p, 1290, 700);
}

TEST(MapProxy, InformationItselfMustArrive) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_MAP_CODE, 0, "mapfile"}});
  bool body = false;
  fs.Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO,
            [&](const Received& r) {
              dravex_map_info_t huge{1, 65536, 65536, {0, 0, 0}};
              return Answer{{body ? Ack(r.msg, &huge) : Ack(r.msg)}};
            });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  Map p(dravexc_map_create, c.get(), 0);
  EXPECT_LT(dravexc_map_get_map(p.p), 0);
  body = true;  // more cells than a cell index can reach
  EXPECT_LT(dravexc_map_get_map(p.p), 0);
  EXPECT_EQ(p->cells, nullptr);
  EXPECT_EQ(p->width, 0);
  EXPECT_TRUE(fs.Requests(DRAVEX_MAP_CODE, DRAVEX_MAP_REQ_GET_DATA).empty());
}

}  // namespace
