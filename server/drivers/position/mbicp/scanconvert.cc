#include "scanconvert.h"

StoredScan StoreScan(const dravex_laser_data_t& scan) {
  StoredScan s;
  s.min_angle = scan.min_angle;
  s.max_angle = scan.max_angle;
  s.resolution = scan.resolution;
  s.max_range = scan.max_range;
  s.id = scan.id;
  s.ranges.assign(scan.ranges, scan.ranges + scan.ranges_count);
  return s;
}

Tsc dravexPose2Tsc(const dravex_pose2d_t& pose) {
  Tsc t;
  t.x = (float)pose.x;
  t.y = (float)pose.y;
  t.theta = (float)pose.yaw;
  return t;
}

dravex_pose2d_t Tsc2dravexPose(const Tsc& pose) {
  dravex_pose2d_t p;
  p.x = pose.x;
  p.y = pose.y;
  p.yaw = pose.theta;
  return p;
}

void dravexLaser2Tpfp(const StoredScan& scan, float fill, Tpfp out[MAXLASERPOINTS]) {
  const uint64_t n = scan.ranges.size();
  for (uint64_t j = 0; j < MAXLASERPOINTS; j++) {
    // The reading of the scan that entry j stands for: itself, or one of
    // evenly spaced readings of a longer scan, ends included.
    uint64_t i = n > MAXLASERPOINTS ? j * (n - 1) / (MAXLASERPOINTS - 1) : j;
    out[j].bearing = scan.min_angle + (float)i * scan.resolution;
    out[j].range = i < n ? scan.ranges[i] : fill;
  }
}
