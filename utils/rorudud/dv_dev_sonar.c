/* The sonar module: one cone per transducer of a sonar ring, as long as
 * its last range, at the transducer's pose on the robot. */
#include "dravex/dravexc_sonar.h"
#include "dv_ring.h"

#define CONE_COLOR 0xc0c080

static int get_geom(void* p) { return dravexc_sonar_get_geom(p); }

static int pose_count(const void* p) {
  return dv_ring_count(((const dravexc_sonar_t*)p)->poses_count);
}

static const dravex_pose3d_t* pose(const void* p, int i) {
  return &((const dravexc_sonar_t*)p)->poses[i];
}

static int draw_count(const void* p) { return dv_ring_count(((const dravexc_sonar_t*)p)->scan_count); }

static void draw(const void* p, int i, rtk_fig_t* fig) {
  dv_ring_beam(fig, ((const dravexc_sonar_t*)p)->scan[i], CONE_COLOR);
}

static const dv_ring_ops_t ops = {get_geom, pose_count, pose, draw_count, draw, 1};

DV_RING_MODULE(sonar, DRAVEX_SONAR_CODE, ops);
