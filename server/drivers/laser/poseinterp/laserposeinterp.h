// "laserposeinterpolator": a laser device whose scans carry the robot's pose
// at their time (laser data subtype 2), from a laser and an odometry device.
//
//   driver {
//     name = laserposeinterpolator
//     provides = [laser:1]
//     requires = [laser:0 position2d:0]
//     interpolate = 1
//   }
#ifndef DRAVEX_LASERPOSEINTERP_H
#define DRAVEX_LASERPOSEINTERP_H

#include "poseinterp.h"

class DriverTable;

struct LaserScanKind {
  using Scan = dravex_laser_data_t;
  static const int kCode = DRAVEX_LASER_CODE;
  static const char* Name() { return "laser"; }
  static Scan* ScanOf(dravex_msghdr_t* hdr, void* data) { return LaserScanOf(hdr, data); }
  static void Publish(Driver* driver, const Scan& scan, const dravex_pose2d_t& pose,
                      bool interpolating, double* timestamp);
};

class LaserPoseInterp : public PoseInterp<LaserScanKind> {
 public:
  LaserPoseInterp(ConfigFile* cf, int section);
  ~LaserPoseInterp() override;
};

Driver* LaserPoseInterp_Init(ConfigFile* cf, int section);
void laserposeinterpolator_Register(DriverTable* table);

#endif
