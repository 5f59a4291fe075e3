// Tiles of occupancy grids, as the map drivers answer map data requests: the
// wanted tile clamped into the grid, and its cells cut out of the grid.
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

#endif
