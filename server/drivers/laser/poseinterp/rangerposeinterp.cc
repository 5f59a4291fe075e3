/*
 * Binds the pose-stamping template to the ranger interface: incoming range records are checked for
 * a usable array, and each goes out with the pose written into its geometry.
 */
#include "rangerposeinterp.h"

#include "dravex/drivertable.h"

RangerScanKind::Scan* RangerScanKind::ScanOf(dravex_msghdr_t* hdr, void* data) {
  Scan* scan = RecordOf<Scan>(hdr, data);
  // A count without an array is refused before anything walks the array by that count; a record of
  // 0 ranges passes without one.
  if (!scan || (scan->ranges_count && !scan->ranges)) return NULL;
  return scan;
}

void RangerScanKind::Publish(Driver* driver, const Scan& scan, const dravex_pose2d_t& pose,
                             bool interpolating, double* timestamp) {
  dravex_ranger_data_range_pose_t r;
  // Fields not set below, such as z, roll, pitch and the sizes, go out as 0, as does the element
  // count in latest-pose mode.
  memset(&r, 0, sizeof r);
  r.data = scan;  // arrays shared: Publish copies them
  r.have_geom = 1;
  r.geom.pose.x = pose.x;
  r.geom.pose.y = pose.y;
  r.geom.pose.yaw = pose.yaw;
  dravex_pose3d_t element = r.geom.pose;
  if (interpolating) {
    r.geom.element_poses_count = 1;
    // Points at a local, so the Publish call must stay inside this function.
    r.geom.element_poses = &element;
  }
  r.have_config = 0;
  driver->Publish(driver->provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGEPOSE, &r,
                  0, timestamp);
}

RangerPoseInterp::RangerPoseInterp(ConfigFile* cf, int section)
    : PoseInterp<RangerScanKind>(cf, section) {}

RangerPoseInterp::~RangerPoseInterp() {}

Driver* RangerPoseInterp_Init(ConfigFile* cf, int section) {
  return new RangerPoseInterp(cf, section);
}

void rangerposeinterpolator_Register(DriverTable* table) {
  table->AddDriver("rangerposeinterpolator", RangerPoseInterp_Init);
}
