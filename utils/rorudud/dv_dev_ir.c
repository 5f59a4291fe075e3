/* The ir module: one cone per infrared ranger, as long as its last range,
 * at the sensor's pose on the robot. */
#include "dravex/dravexc_ir.h"
#include "dv_ring.h"

#define CONE_COLOR 0xc00080

static int get_geom(void* p) { return dravexc_ir_get_geom(p); }

static int pose_count(const void* p) {
  const dravex_ir_pose_t* g = &((const dravexc_ir_t*)p)->poses;
  return g->poses ? dv_ring_count(g->poses_count) : 0;
}

static const dravex_pose3d_t* pose(const void* p, int i) {
  return &((const dravexc_ir_t*)p)->poses.poses[i];
}

static int draw_count(const void* p) {
  const dravex_ir_data_t* d = &((const dravexc_ir_t*)p)->data;
  return d->ranges ? dv_ring_count(d->ranges_count) : 0;
}

static void draw(const void* p, int i, rtk_fig_t* fig) {
  dv_ring_beam(fig, ((const dravexc_ir_t*)p)->data.ranges[i], CONE_COLOR);
}

static const dv_ring_ops_t ops = {get_geom, pose_count, pose, draw_count, draw, 0};

DV_RING_MODULE(ir, DRAVEX_IR_CODE, ops);
