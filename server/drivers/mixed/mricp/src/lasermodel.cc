/*
 * Scores a laser scan by multiplying one probability per reading. PreCompute fills a square table,
 * indexed by expected and observed step, from range_var and bad_weight; RangeProb only looks
 * values up, and PoseProb combines them over the readings added since the last clear. Changing
 * either parameter has no effect on table entries until PreCompute runs again.
 */
#include "lasermodel.h"

#include <cmath>
#include <cstdlib>

LaserModel::LaserModel()
    : map_grid(nullptr),
      range_var(0.0),
      bad_weight(0.0),
      table_size(0),
      table_res(0.0),
      table(nullptr),
      range_count(0),
      readings(nullptr) {}

LaserModel::LaserModel(mapgrid** map) : LaserModel() {
  map_grid = map;
  // Both parameters must be set before PreCompute, which reads them.
  range_var = 0.1 * 0.1;
  bad_weight = 0.5;
  PreCompute();
  range_count = 0;
  readings = static_cast<laser_range_t*>(calloc(max_readings, sizeof(laser_range_t)));
}

LaserModel::~LaserModel() {
  free(table);
  free(readings);
}

void LaserModel::ClearRanges() { range_count = 0; }

void LaserModel::AddRange(double range, double bearing) { AddRange(range, bearing, 1.0); }

void LaserModel::AddRange(double range, double bearing, double expected) {
  if (!readings || range_count >= max_readings) return;
  laser_range_t& r = readings[range_count++];
  r.range = range;
  r.bearing = bearing;
  r.expected = expected;
}

void LaserModel::PreCompute() {
  free(table);
  table_res = 0.01;
  table_size = (int)std::ceil(max_range / table_res);
  table = static_cast<double*>(malloc(sizeof(double) * table_size * table_size));
  if (!table) {
    table_size = 0;
    return;
  }
  for (int i = 0; i < table_size; i++) {
    for (int j = 0; j < table_size; j++) {
      double z = j * table_res - i * table_res;
      // Equal ranges give 1. One step apart gives 0.5 * exp(-0.0001 / 0.02) + 0.5, about 0.9975,
      // and distant pairs level off at bad_weight.
      table[i + j * table_size] = (1 - bad_weight) * std::exp(z * z / (-2 * range_var)) + bad_weight;
    }
  }
}

int LaserModel::Step(double range) const {
  if (range < 0) return 0;
  // Adding 0.5 makes the cast round to the nearest step: 1.006 m gives 101.1, so step 101.
  double s = range / table_res + 0.5;
  // NaN fails the test and takes the last step, as ranges past the table do.
  if (!(s < table_size)) return table_size - 1;
  return (int)s;
}

double LaserModel::RangeProb(double observed, double expected) {
  if (!table) return 0.0;
  return table[Step(expected) + Step(observed) * table_size];
}

double LaserModel::PoseProb() {
  double p = 1.0;
  for (int n = 0; n < range_count; n++) {
    double r = readings[n].range, e = readings[n].expected;
    // A NaN range counts as beyond range.
    bool r_out = !(r < max_range), e_out = !(e < max_range);
    // Agreement that nothing is in range leaves the product unchanged.
    if (r_out && e_out) continue;
    if (r_out || e_out)
      p *= bad_weight;
    else
      p *= RangeProb(r, e);
  }
  return p;
}
