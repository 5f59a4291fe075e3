// "laserrescan": the input laser's scan resampled by linear interpolation to
// a fixed angular grid.
//
//   driver {
//     name = laserrescan
//     provides = [laser:1]
//     requires = [laser:0]
//     min_angle = -90   # first output beam, degrees
//     max_angle = 90    # last output beam, degrees
//     scan_count = 181  # output beams, at least 2
//   }
//
// Output beams beyond either end of the input scan take the input's range at
// that end. Input scans without ranges or without a positive resolution (a
// scanner that does not know its configuration yet) give no output.
#ifndef DRAVEX_LASERRESCAN_H
#define DRAVEX_LASERRESCAN_H

#include <vector>

#include "lasertransform.h"

class DriverTable;

class LaserRescan : public LaserTransform {
 public:
  LaserRescan(ConfigFile* cf, int section);
  ~LaserRescan() override;

 protected:
  int UpdateLaser(dravex_laser_data_t* scan) override;

 private:
  double min_angle;
  double max_angle;
  double angle_step;
  int scan_count;
  std::vector<float> ranges;
};

Driver* LaserRescan_Init(ConfigFile* cf, int section);
void laserrescan_Register(DriverTable* table);

#endif
