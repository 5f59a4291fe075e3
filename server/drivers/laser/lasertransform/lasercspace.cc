#include "lasercspace.h"

#include <math.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

// How far beam i is free for the disc: the travel along it at which the
// disc's rim first touches one of the tested points.
static double FreeRange(const std::vector<CSpaceBeam>& beams, size_t i, double radius,
                        size_t step) {
  const CSpaceBeam& b = beams[i];
  double free = b.range - radius;
  double len2 = b.x * b.x + b.y * b.y;
  for (size_t j = 0; j < beams.size(); j += step) {
    const CSpaceBeam& p = beams[j];
    // A point at distance r cannot touch the disc before distance r - R.
    if (p.range - radius > free) continue;
    // Where the point's foot lies on the beam, as a fraction of the beam.
    double s = (b.x * p.x + b.y * p.y) / len2;
    if (s < 0 || s > 1) continue;
    double h = hypot(p.x - s * b.x, p.y - s * b.y);
    if (h > radius) continue;
    double c = s * b.range - sqrt(radius * radius - h * h);
    if (c < free) free = c;
  }
  return free < 0 ? 0 : free;
}

void CSpaceRanges(const dravex_laser_data_t& scan, double radius, int step,
                  std::vector<CSpaceBeam>& beams, float* out) {
  size_t n = scan.ranges_count;
  beams.resize(n);
  for (size_t i = 0; i < n; i++) {
    CSpaceBeam& b = beams[i];
    b.range = scan.ranges[i];
    b.bearing = scan.min_angle + i * scan.resolution;
    b.x = b.range * cos(b.bearing);
    b.y = b.range * sin(b.bearing);
  }
  for (size_t i = 0; i < n; i++) out[i] = (float)FreeRange(beams, i, radius, (size_t)step);
}

Driver* LaserCSpace_Init(ConfigFile* cf, int section) { return new LaserCSpace(cf, section); }

void lasercspace_Register(DriverTable* table) {
  table->AddDriver("lasercspace", LaserCSpace_Init);
}

LaserCSpace::LaserCSpace(ConfigFile* cf, int section)
    : LaserTransform(cf, section), step(1), radius(0.5) {
  if (GetError() != 0) return;
  radius = cf->ReadLength(section, "radius", 0.5);
  step = cf->ReadInt(section, "step", 1);
  if (step < 1) {
    DRAVEX_ERROR("error   : step must be at least 1, not %d\n", step);
    SetError(-1);
  }
}

LaserCSpace::~LaserCSpace() {}

int LaserCSpace::UpdateLaser(dravex_laser_data_t* scan) {
  output_scan.min_angle = scan->min_angle;
  output_scan.max_angle = scan->max_angle;
  output_scan.resolution = scan->resolution;
  output_scan.max_range = scan->max_range;
  ranges.resize(scan->ranges_count);
  CSpaceRanges(*scan, radius, step, beam_points, ranges.data());
  output_scan.ranges_count = scan->ranges_count;
  output_scan.ranges = ranges.data();
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &output_scan);
  output_scan.ranges = NULL;
  return 1;
}
