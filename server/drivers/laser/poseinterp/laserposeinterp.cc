/*
 * Binds the pose-stamping template to the laser interface: each scan goes out joined with one pose
 * in a scanpose record, and the driver table gets the factory that builds the driver from its
 * configuration section.
 */
#include "laserposeinterp.h"

#include "dravex/drivertable.h"

void LaserScanKind::Publish(Driver* driver, const Scan& scan, const dravex_pose2d_t& pose,
                            bool, double* timestamp) {
  dravex_laser_data_scanpose_t sp;
  sp.scan = scan;  // arrays shared: Publish copies them
  sp.pose = pose;
  driver->Publish(driver->provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, &sp,
                  0, timestamp);
}

LaserPoseInterp::LaserPoseInterp(ConfigFile* cf, int section)
    : PoseInterp<LaserScanKind>(cf, section) {}

LaserPoseInterp::~LaserPoseInterp() {}

Driver* LaserPoseInterp_Init(ConfigFile* cf, int section) {
  return new LaserPoseInterp(cf, section);
}

void laserposeinterpolator_Register(DriverTable* table) {
  table->AddDriver("laserposeinterpolator", LaserPoseInterp_Init);
}
