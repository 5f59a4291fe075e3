/*
 * Resamples each input scan onto a grid fixed at construction and publishes the result. For each
 * output beam UpdateLaser finds the fractional position in the input, has ClampIndex turn it into
 * two neighbouring beams and interpolates between their ranges.
 */
#include "laserrescan.h"

#include <math.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* LaserRescan_Init(ConfigFile* cf, int section) { return new LaserRescan(cf, section); }

void laserrescan_Register(DriverTable* table) {
  table->AddDriver("laserrescan", LaserRescan_Init);
}

LaserRescan::LaserRescan(ConfigFile* cf, int section)
    : LaserTransform(cf, section),
      min_angle(-M_PI / 2),
      max_angle(M_PI / 2),
      angle_step(0),
      scan_count(181) {
  if (GetError() != 0) return;
  max_angle = cf->ReadAngle(section, "max_angle", M_PI / 2);
  min_angle = cf->ReadAngle(section, "min_angle", -M_PI / 2);
  scan_count = cf->ReadInt(section, "scan_count", 181);
  if (scan_count < 2) {
    DRAVEX_ERROR("error   : scan_count must be at least 2, not %d\n", scan_count);
    SetError(-1);
    return;
  }
  // The check above keeps this divisor at 1 or more. With the defaults, 180 degrees over 180 gaps
  // gives 1 degree.
  angle_step = (max_angle - min_angle) / (scan_count - 1);
}

LaserRescan::~LaserRescan() {}

// An index of the input scan for the fractional index v, within 0 .. n - 1.
static size_t ClampIndex(double v, size_t n) {
  // Written as a negation so that NaN also ends up at index 0.
  if (!(v > 0)) return 0;
  // Compared as doubles, because casting a value too large for size_t is undefined.
  if (v >= (double)(n - 1)) return n - 1;
  return (size_t)v;
}

int LaserRescan::UpdateLaser(dravex_laser_data_t* scan) {
  size_t n = scan->ranges_count;
  double a0 = scan->min_angle;
  double res = scan->resolution;
  if (n == 0 || !(res > 0) || !isfinite(res) || !isfinite(a0)) return 1;

  ranges.resize((size_t)scan_count);
  for (int i = 0; i < scan_count; i++) {
    double theta = min_angle + i * angle_step;
    double t = (theta - a0) / res;
    size_t lo = ClampIndex(floor(t), n);
    size_t hi = ClampIndex(ceil(t), n);
    // This equals t - lo: t = 10.25 lies between beams 10 and 11 with f = 0.25.
    double f = ((a0 + res * t) - (a0 + res * lo)) / res;
    double r_lo = scan->ranges[lo];
    double r_hi = scan->ranges[hi];
    // Beyond an end f is no fraction: the end's range stands.
    ranges[i] = lo == hi ? (float)r_lo : (float)(r_lo + (r_hi - r_lo) * f);
  }
  output_scan.resolution = (float)((max_angle - min_angle) / (scan_count - 1));
  output_scan.min_angle = (float)min_angle;
  output_scan.max_angle = (float)max_angle;
  output_scan.max_range = scan->max_range;
  output_scan.ranges_count = (uint32_t)scan_count;
  output_scan.ranges = ranges.data();
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &output_scan);
  output_scan.ranges = NULL;
  return 1;
}
