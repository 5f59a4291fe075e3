// "rangerposeinterpolator": a ranger device whose range records carry the
// robot's pose at their time in their geometry (ranger data subtype 2), from
// a ranger and an odometry device.
//
//   driver {
//     name = rangerposeinterpolator
//     provides = [ranger:1]
//     requires = [ranger:0 position2d:0]
//   }
//
// The pose is the geometry's device pose (x, y, 0, 0, 0, yaw); interpolated
// records also carry it as their one element pose.
#ifndef DRAVEX_RANGERPOSEINTERP_H
#define DRAVEX_RANGERPOSEINTERP_H

#include "poseinterp.h"

class DriverTable;

struct RangerScanKind {
  using Scan = dravex_ranger_data_range_t;
  static const int kCode = DRAVEX_RANGER_CODE;
  static const char* Name() { return "ranger"; }
  static Scan* ScanOf(dravex_msghdr_t* hdr, void* data);
  static void Publish(Driver* driver, const Scan& scan, const dravex_pose2d_t& pose,
                      bool interpolating, double* timestamp);
};

class RangerPoseInterp : public PoseInterp<RangerScanKind> {
 public:
  RangerPoseInterp(ConfigFile* cf, int section);
  ~RangerPoseInterp() override;
};

Driver* RangerPoseInterp_Init(ConfigFile* cf, int section);
void rangerposeinterpolator_Register(DriverTable* table);

#endif
