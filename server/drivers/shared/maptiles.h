// Tiles of occupancy grids, as the map drivers answer map data requests (the
// wanted tile clamped into the grid, and its cells cut out of the grid) and
// as the drivers that copy another device's grid fetch it (the walk over its
// tiles, and the check of each answer).
#ifndef DRAVEX_DRIVERS_MAPTILES_H
#define DRAVEX_DRIVERS_MAPTILES_H

#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"

// The largest grid the map drivers build or take from another device, in
// cells.
constexpr uint64_t kMapMaxCells = 100000000;

struct MapTile {
  uint32_t col, row, width, height;
};

// The wanted tile (col, row, width, height of a map data request) clamped
// into a grid of grid_width x grid_height cells, both above 0: a column at or
// beyond the grid's width becomes its last column, a row likewise; a tile
// that reaches past the grid's right or bottom edge is cut at it. Computed
// without overflow, whatever the request holds.
MapTile ClampMapTile(uint32_t grid_width, uint32_t grid_height, const dravex_map_data_t& want);

// The answer to a map data request for the tile: its col, row, width and
// height, and its cells copied row by row out of the row-major grid into
// storage, which the answer's data points into. False when the cells cannot
// be allocated.
bool CutMapTile(const int8_t* grid, uint32_t grid_width, const MapTile& tile,
                std::vector<int8_t>* storage, dravex_map_data_t* answer);

// The side of the tiles a grid is fetched in, in cells.
constexpr uint32_t kMapFetchTile = 640;

// The first tile of a grid of grid_width x grid_height cells to fetch: at
// most kMapFetchTile cells on each side, at column 0 and row 0. False when
// the grid has no cells (nothing to fetch).
bool FirstFetchTile(uint32_t grid_width, uint32_t grid_height, MapTile* tile);
// The tile after *tile: the next along its band of rows, or the first of the
// next band once a band is done; every band is kMapFetchTile rows high but
// the last. False when *tile was the grid's last.
bool NextFetchTile(uint32_t grid_width, uint32_t grid_height, MapTile* tile);

// The map data request for tile (no cells).
dravex_map_data_t MapTileRequest(const MapTile& tile);

// Whether reply, the answer to a map data request for tile, holds that tile:
// its width and height, and width x height cells.
bool MapTileReplyFits(const MapTile& tile, const dravex_map_data_t& reply);

#endif
