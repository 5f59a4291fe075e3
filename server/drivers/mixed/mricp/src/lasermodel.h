// The probability of one laser scan given the ranges a map predicts: each
// reading scores a Gaussian around its expected range mixed with a constant
// share for bad readings, read from a table computed once.
#ifndef MRICP_LASERMODEL_H
#define MRICP_LASERMODEL_H

#include "map.h"

// One reading of the scan being scored.
struct laser_range_t {
  double range;     // observed, m
  double bearing;   // rad; kept, not used
  double expected;  // the map's predicted range, m (8.0 or more: nothing in range)
};

class LaserModel {
 public:
  // Readings kept between two clears; later ones are dropped.
  static const int max_readings = 401;
  // Ranges of 8.0 m or more count as beyond range.
  static constexpr double max_range = 8.0;

  // An empty model: no table and no readings (it scores nothing).
  LaserModel();
  // A model for the given map grid, with its table built.
  explicit LaserModel(mapgrid** map);
  ~LaserModel();
  LaserModel(const LaserModel&) = delete;
  LaserModel& operator=(const LaserModel&) = delete;

  void ClearRanges();
  // Adds a reading against the fixed expected range of 1.0 m.
  void AddRange(double range, double bearing);
  // Adds a reading with the range the map predicts along its bearing.
  void AddRange(double range, double bearing, double expected);
  // Builds the table from range_var and bad_weight.
  void PreCompute();
  // The table entry of the pair, both rounded to the table's step. A
  // negative range takes step 0 and a range past the table (or NaN) the last
  // step. 0 without a table.
  double RangeProb(double observed, double expected);
  // The product of the readings' probabilities since the last clear.
  double PoseProb();

  mapgrid** map_grid;
  double range_var;
  double bad_weight;
  int table_size;
  double table_res;
  double* table;  // [expected step + observed step * table_size]
  int range_count;
  laser_range_t* readings;

 private:
  int Step(double range) const;
};

#endif
