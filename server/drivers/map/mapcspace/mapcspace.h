// "mapcspace": the configuration space of a circular robot. Every occupied
// or unknown cell of the input map is grown by the robot's radius, so that a
// planner can treat the robot as a point: occupied cells spread +1 over
// their disc, unknown cells spread 0 over free cells, free cells spread
// nothing, and the largest value wins. Grown cells do not grow further.
#ifndef DRAVEX_MAPCSPACE_H
#define DRAVEX_MAPCSPACE_H

#include <stdint.h>

#include <vector>

#include "maptransform.h"

class ConfigFile;
class DriverTable;

class MapCspace : public MapTransform {
 public:
  MapCspace(ConfigFile* cf, int section);
  ~MapCspace() override;

 protected:
  int Transform() override;

 private:
  // 0: a circle, the only shape there is.
  int robot_shape_ = 0;
  double robot_radius_ = -1;
};

// Grows cells (width x height, row-major) into out by a disc of radius r
// cells: the offsets whose distance, rounded to the nearest integer, is at
// most r. The transform of MapCspace, on its own for tests and benchmarks.
void MapCspaceGrow(const std::vector<int8_t>& cells, uint32_t width, uint32_t height, int r,
                   std::vector<int8_t>* out);

Driver* MapCspace_Init(ConfigFile* cf, int section);
void mapcspace_Register(DriverTable* table);

#endif
