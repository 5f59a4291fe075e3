// "vec2map": a vector map served as an occupancy grid or a segment list.
//
// It requires a vectormap device (layers of features in well-known binary
// geometry) and provides a map device. For every map request it fetches the
// vector map afresh (nothing is cached), walks each feature's geometry into
// line segments, and either draws them into a grid (information and data
// requests) or returns them (vector requests). The grid spans the vector
// map's extent ("full_extent" 0) or a box centred on its origin that holds
// it ("full_extent" 1), at "cells_per_unit" cells per unit; its cells are -1
// free and +1 occupied, its outermost rows and columns occupied with
// "draw_border". A feature named "skip_feature" is left out of both.
//
// The worker thread answers every request and waits on the vectormap device
// for each fetch.
#ifndef DRAVEX_VEC2MAP_H
#define DRAVEX_VEC2MAP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class Device;
class DriverTable;

// The grid a vector map extent gives at c cells per unit.
struct Vec2MapGrid {
  float scale;
  uint32_t width, height;
  double origin_x, origin_y;
};

// The grid of extent, or false when its size is not finite, not above 0 in
// cells or above the largest grid the map drivers build.
bool Vec2MapGridOf(const dravex_extent2d_t& extent, double c, bool full_extent, Vec2MapGrid* out);

// Draws the segment between two cells (in cell units) into the width x height
// row-major grid, marking +1. Steps one cell along the major axis at a time;
// a start outside the grid is clamped into it.
void Vec2MapLine(int x0, int y0, int x1, int y1, int8_t* cells, int width, int height);

// Draws a segment given in vector map units: clipped to the grid first, so
// a segment that starts or ends outside is drawn only where it crosses it.
void Vec2MapDrawSegment(const dravex_map_segment_t& s, const Vec2MapGrid& g, double c,
                        int8_t* cells);

class Vec2Map : public ThreadedDriver {
 public:
  Vec2Map(ConfigFile* cf, int section);
  ~Vec2Map() override;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  int MainSetup() override;
  void MainQuit() override;
  void Main() override;

 private:
  // The vectormap information, NULL after its warning.
  Message* FetchInfo();
  // Every layer's segments, in order; false after a warning or error.
  bool FetchSegments(const dravex_vectormap_info_t* info, std::vector<dravex_map_segment_t>* out);

  int AnswerInfo(QueuePointer& reply, dravex_msghdr_t* hdr);
  int AnswerData(QueuePointer& reply, dravex_msghdr_t* hdr, void* data);
  int AnswerVector(QueuePointer& reply, dravex_msghdr_t* hdr);

  void* wkb_processor_;
  double cells_per_unit_ = 0;
  bool full_extent_ = true;
  bool draw_border_ = true;
  std::string skip_feature_;
  dravex_devaddr_t map_addr_{};
  dravex_devaddr_t vectormap_addr_{};
  Device* vectormap_ = nullptr;
};

Driver* Vec2Map_Init(ConfigFile* cf, int section);
void vec2map_Register(DriverTable* table);

#endif
