// "lasercspace": the configuration-space scan of a disc-shaped robot: for
// every beam of the input laser, how far a disc of the configured radius can
// travel along the beam before it touches any scan point.
//
//   driver {
//     name = lasercspace
//     provides = [laser:1]
//     requires = [laser:0]
//     radius = 0.5   # the robot's radius, m
//     step = 1       # only every step-th scan point is an obstacle
//   }
//
// The output keeps the input's angles, resolution, maximum range and beam
// count; each beam costs n / step tests of an n-beam scan.
#ifndef DRAVEX_LASERCSPACE_H
#define DRAVEX_LASERCSPACE_H

#include <vector>

#include "lasertransform.h"

class DriverTable;

// One beam of the scan being processed: its range and bearing, and its end
// point.
struct CSpaceBeam {
  double range, bearing, x, y;
};

// The free ranges of a scan for a disc of radius, testing every step-th scan
// point: out gets scan.ranges_count values. beams is the work space, grown
// as needed.
void CSpaceRanges(const dravex_laser_data_t& scan, double radius, int step,
                  std::vector<CSpaceBeam>& beams, float* out);

class LaserCSpace : public LaserTransform {
 public:
  LaserCSpace(ConfigFile* cf, int section);
  ~LaserCSpace() override;

 protected:
  int UpdateLaser(dravex_laser_data_t* scan) override;

 private:
  int step;
  double radius;
  std::vector<CSpaceBeam> beam_points;
  std::vector<float> ranges;
};

Driver* LaserCSpace_Init(ConfigFile* cf, int section);
void lasercspace_Register(DriverTable* table);

#endif
