// Tiles of occupancy grids (see maptiles.h).
#include "maptiles.h"

#include <string.h>

#include <new>

// In a grid 100 wide, column 90 with width 20 is cut to width 10, and column 150 becomes 99, which
// leaves a width of 1 at most. A size of 0 would make the "- 1" wrap.
MapTile ClampMapTile(uint32_t grid_width, uint32_t grid_height, const dravex_map_data_t& want) {
  MapTile t;
  t.col = want.col < grid_width ? want.col : grid_width - 1;
  t.row = want.row < grid_height ? want.row : grid_height - 1;
  // grid - col is what is left of the grid; comparing with it never wraps.
  t.width = want.width < grid_width - t.col ? want.width : grid_width - t.col;
  t.height = want.height < grid_height - t.row ? want.height : grid_height - t.row;
  return t;
}

bool CutMapTile(const int8_t* grid, uint32_t grid_width, const MapTile& tile,
                std::vector<int8_t>* storage, dravex_map_data_t* answer) {
  memset(answer, 0, sizeof *answer);
  answer->col = tile.col;
  answer->row = tile.row;
  answer->width = tile.width;
  answer->height = tile.height;
  size_t n = (size_t)tile.width * tile.height;
  // An empty tile is a success, with the zeroed count and NULL data from above.
  if (n == 0) return true;
  try {
    storage->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Trusts the tile to lie inside the grid, as ClampMapTile makes it. In a grid 100 wide, a tile
  // at row 2, column 5 has its second row starting at cell 305.
  for (uint32_t j = 0; j < tile.height; j++)
    memcpy(storage->data() + (size_t)j * tile.width,
           grid + ((size_t)tile.row + j) * grid_width + tile.col, tile.width);
  answer->data_count = (uint32_t)n;
  answer->data = storage->data();
  return true;
}

namespace {

// The tile of at most kMapFetchTile x kMapFetchTile cells at col, row.
MapTile FetchTileAt(uint32_t grid_width, uint32_t grid_height, uint32_t col, uint32_t row) {
  // Needs col and row inside the grid, or the subtractions wrap. In a grid 1500 wide, a tile at
  // column 1280 is 220 wide.
  MapTile t;
  t.col = col;
  t.row = row;
  t.width = grid_width - col < kMapFetchTile ? grid_width - col : kMapFetchTile;
  t.height = grid_height - row < kMapFetchTile ? grid_height - row : kMapFetchTile;
  return t;
}

}  // namespace

bool FirstFetchTile(uint32_t grid_width, uint32_t grid_height, MapTile* tile) {
  if (grid_width == 0 || grid_height == 0) return false;
  *tile = FetchTileAt(grid_width, grid_height, 0, 0);
  return true;
}

// A grid of 1500 x 700 is walked at columns 0, 640 and 1280 of row 0, then at the same columns of
// row 640 with tiles 60 high; after the sixth tile the row reaches 700 and the walk ends.
bool NextFetchTile(uint32_t grid_width, uint32_t grid_height, MapTile* tile) {
  // 64-bit sums: a tile at the grid's far edge cannot wrap.
  uint64_t col = (uint64_t)tile->col + tile->width;
  uint64_t row = tile->row;
  if (col >= grid_width) {
    col = 0;
    row += tile->height;
  }
  // A tile without width or height would never advance, so it ends the walk too and a caller's
  // loop cannot run forever.
  if (row >= grid_height || tile->width == 0 || tile->height == 0) return false;
  *tile = FetchTileAt(grid_width, grid_height, (uint32_t)col, (uint32_t)row);
  return true;
}

dravex_map_data_t MapTileRequest(const MapTile& tile) {
  dravex_map_data_t req;
  memset(&req, 0, sizeof req);
  req.col = tile.col;
  req.row = tile.row;
  req.width = tile.width;
  req.height = tile.height;
  return req;
}

bool MapTileReplyFits(const MapTile& tile, const dravex_map_data_t& reply) {
  // In 32 bits a tile of 65536 x 65536 would wrap to 0 cells and match an empty reply.
  uint64_t cells = (uint64_t)tile.width * tile.height;
  return reply.width == tile.width && reply.height == tile.height &&
         reply.data_count == cells && (cells == 0 || reply.data != nullptr);
}
