// The configuration-space map driver (see mapcspace.h).
#include "mapcspace.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

MapCspace::MapCspace(ConfigFile* cf, int section) : MapTransform(cf, section) {
  if (GetError() != 0) return;
  robot_radius_ = cf->ReadLength(section, "robot_radius", -1);
  if (robot_radius_ < 0 || !std::isfinite(robot_radius_)) {
    DRAVEX_ERROR("error   : must specify positive robot radius\n");
    SetError(-1, "no robot radius");
    return;
  }
  const char* shape = cf->ReadString(section, "robot_shape", nullptr);
  if (!shape) {
    DRAVEX_ERROR("error   : must specify robot shape\n");
    SetError(-1, "no robot shape");
    return;
  }
  if (strcmp(shape, "circle") != 0) {
    DRAVEX_ERROR("error   : unknown robot shape \"%s\"\n", shape);
    SetError(-1, "unknown robot shape");
    return;
  }
  robot_shape_ = 0;
}

MapCspace::~MapCspace() {}

void MapCspaceGrow(const std::vector<int8_t>& cells, uint32_t width, uint32_t height, int r,
                   std::vector<int8_t>* out) {
  *out = cells;
  // The disc once: for each row offset dy, the offsets dx from -half[dy] to
  // half[dy] are inside (a rounded distance grows with |dx|, so each row of
  // the disc is one run).
  std::vector<int> half((size_t)r + 1);
  for (int dy = 0; dy <= r; dy++) {
    int dx = 0;
    while (dx < r && rint(sqrt((double)(dx + 1) * (dx + 1) + (double)dy * dy)) <= r) dx++;
    half[(size_t)dy] = dx;
  }
  int8_t* o = out->data();
  const int8_t* in = cells.data();
  for (uint32_t j = 0; j < height; j++) {
    for (uint32_t i = 0; i < width; i++) {
      int8_t v = in[(size_t)j * width + i];
      if (v < 0) continue;
      int y_lo = std::max(-r, -(int)j), y_hi = std::min(r, (int)(height - 1 - j));
      for (int dy = y_lo; dy <= y_hi; dy++) {
        int h = half[(size_t)std::abs(dy)];
        int x_lo = std::max(-h, -(int)i), x_hi = std::min(h, (int)(width - 1 - i));
        int8_t* row = o + (size_t)(j + dy) * width + i;
        for (int dx = x_lo; dx <= x_hi; dx++)
          if (row[dx] < v) row[dx] = v;
      }
    }
  }
}

int MapCspace::Transform() {
  out_info = in_info;
  DRAVEX_MSG(5, "MapCspace creating C-space for circular robot with radius %.3fm:\n",
             robot_radius_);
  fflush(NULL);
  // The scale was found positive and finite when the map came; the radius
  // in cells never needs to exceed the map itself.
  double cells = rint(robot_radius_ / in_info.scale);
  uint32_t side = std::max(in_info.width, in_info.height);
  int r = cells > (double)side ? (int)side : (int)cells;
  DRAVEX_MSG(5, "Robot Radius in map Cells: %d\n", r);
  MapCspaceGrow(in_cells, in_info.width, in_info.height, r, &out_cells);
  return 0;
}

Driver* MapCspace_Init(ConfigFile* cf, int section) { return new MapCspace(cf, section); }

void mapcspace_Register(DriverTable* table) { table->AddDriver("mapcspace", MapCspace_Init); }
