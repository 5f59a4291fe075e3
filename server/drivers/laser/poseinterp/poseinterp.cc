/*
 * Does the angle and pose arithmetic of the interpolators: x and y are blended linearly, while the
 * yaw turns through angle_diff so that a step across pi takes the short way.
 */
#include "poseinterp.h"

double angle_diff(double a, double b) {
  a = atan2(sin(a), cos(a));
  b = atan2(sin(b), cos(b));
  double d1 = a - b;
  double d2 = 2 * M_PI - fabs(d1);
  if (d1 > 0) d2 = -d2;
  return fabs(d1) < fabs(d2) ? d1 : d2;
}

dravex_pose2d_t InterpolatePose(const dravex_pose2d_t& from, double t0,
                                const dravex_pose2d_t& to, double t1, double t) {
  double dt = t1 - t0;
  // Two poses of one instant: the newer stands.
  if (dt == 0) return to;
  // Below 0 or above 1 for a time outside the two poses, which extrapolates: poses at 10 and 11
  // give -0.5 at 9.5.
  double s = (t - t0) / dt;
  dravex_pose2d_t p;
  p.x = from.x + (to.x - from.x) * s;
  p.y = from.y + (to.y - from.y) * s;
  double yaw = from.yaw + angle_diff(to.yaw, from.yaw) * s;
  p.yaw = atan2(sin(yaw), cos(yaw));
  return p;
}
