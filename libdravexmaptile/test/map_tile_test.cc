// Map tiles compressed for the wire and inflated back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "dravex/map_tile.h"

extern "C" int map_tile_c_header_check(void);

namespace {

// The tile borrows the vector's storage: cells must outlive it, and it must not be passed to
// dravex_map_data_t_free.
dravex_map_data_t Tile(uint32_t width, uint32_t height, std::vector<int8_t>& cells) {
  dravex_map_data_t t{};
  t.col = 3;
  t.row = 4;
  t.width = width;
  t.height = height;
  t.data_count = (uint32_t)cells.size();
  t.data = cells.data();
  return t;
}

// A decoded tile as a reader has it: its own copy of the compressed bytes.
dravex_map_data_t* Compressed(uint32_t width, uint32_t height, std::vector<int8_t> cells) {
  // This tile points into the by-value parameter, which ends with the call; the returned copy owns
  // its bytes and the caller frees it.
  dravex_map_data_t t = Tile(width, height, cells);
  return (dravex_map_data_t*)dravex_map_compress(&t);
}

TEST(MapTile, HeaderIsValidC) { EXPECT_EQ(map_tile_c_header_check(), 0); }

TEST(MapTile, CompressedCellsInflateToTheTile) {
  std::vector<int8_t> cells(700 * 500);
  // Repeats -1, 0, 1, a pattern regular enough to compress very strongly.
  for (size_t i = 0; i < cells.size(); i++) cells[i] = (int8_t)(i % 3) - 1;
  dravex_map_data_t* c = Compressed(700, 500, cells);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->col, 3u);
  EXPECT_EQ(c->row, 4u);
  // Far below a tenth: a reader bounded by ten times the compressed length
  // would lose this tile.
  EXPECT_LT(c->data_count * 10, cells.size());
  ASSERT_EQ(dravex_map_inflate(c), 0);
  ASSERT_EQ(c->data_count, cells.size());
  EXPECT_EQ(memcmp(c->data, cells.data(), cells.size()), 0);
  dravex_map_data_t_free(c);

  // No cells still compress to a short valid zlib stream, so data_count starts above zero and
  // drops to 0 on inflating.
  dravex_map_data_t* empty = Compressed(0, 0, {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(dravex_map_inflate(empty), 0);
  EXPECT_EQ(empty->data_count, 0u);
  EXPECT_EQ(empty->data, nullptr);
  dravex_map_data_t_free(empty);
}

// Each bad tile fails and stays as it was.
TEST(MapTile, BadTilesAreRefusedUnchanged) {
  struct Case {
    const char* what;
    uint32_t width, height;  // claimed after compressing 10 x 10 cells
    bool garbage;
  } cases[] = {
      {"one cell short", 10, 9, false},
      {"one cell more", 11, 10, false},
      {"not zlib", 10, 10, true},
      {"beyond 32 MiB", 65536, 65536, false},
  };
  // The stream holds 100 cells unless it is overwritten. A claim of 10 x 9 = 90 gives too small a
  // buffer, 11 x 10 = 110 is left ten cells short, and 65536 x 65536 is refused before anything is
  // allocated.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dravex_map_data_t* c = Compressed(10, 10, std::vector<int8_t>(100, 1));
    ASSERT_NE(c, nullptr);
    if (k.garbage) memset(c->data, 0x5a, c->data_count);
    c->width = k.width;
    c->height = k.height;
    // Taken after the garbage is written, so it records exactly what the inflater is given.
    std::vector<int8_t> before(c->data, c->data + c->data_count);
    EXPECT_EQ(dravex_map_inflate(c), -1);
    ASSERT_EQ(c->data_count, before.size());
    EXPECT_EQ(memcmp(c->data, before.data(), before.size()), 0);
    // Capturing starts after the direct call; the wrapper then retries the same tile, which the
    // first failure left as it was, and adds the error line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dravex_map_uncompress(c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error   : failed to uncompress map data\n");
    dravex_map_data_t_free(c);
  }
}

// Starts from a matching header and spoils one of the three fields at a time, restoring the last
// one first, so each refusal is down to a single field.
TEST(MapTile, OnlyMapDataRepliesAreCompressed) {
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_MAP_CODE;
  h.type = DRAVEX_MSGTYPE_RESP_ACK;
  h.subtype = DRAVEX_MAP_REQ_GET_DATA;
  EXPECT_TRUE(dravex_map_is_data_reply(&h));
  h.type = DRAVEX_MSGTYPE_REQ;
  EXPECT_FALSE(dravex_map_is_data_reply(&h));
  h.type = DRAVEX_MSGTYPE_RESP_ACK;
  h.subtype = DRAVEX_MAP_REQ_GET_INFO;
  EXPECT_FALSE(dravex_map_is_data_reply(&h));
  h.subtype = DRAVEX_MAP_REQ_GET_DATA;
  h.addr.interf = DRAVEX_LASER_CODE;
  EXPECT_FALSE(dravex_map_is_data_reply(&h));
}

}  // namespace
