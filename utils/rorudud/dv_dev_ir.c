/* The ir module: one cone per infrared ranger, as long as its last range,
 * at the sensor's pose on the robot. */
#include <limits.h>
#include <stdlib.h>

#include "dravex/dravexc_ir.h"
#include "dv_ring.h"

#define BODY_COLOR 0xc0c080
#define CONE_COLOR 0xc00080

struct ir {
  dv_dev_t dev;
  dravexc_ir_t* proxy;
  dv_ring_t ring;
};

DV_PROXY_CALLS(ir)

static int count(uint32_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

static int get_geom(void* p) { return dravexc_ir_get_geom(p); }

static int pose_count(const void* p) {
  const dravex_ir_pose_t* g = &((const dravexc_ir_t*)p)->poses;
  return g->poses ? count(g->poses_count) : 0;
}

static void pose(const void* p, int i, double* x, double* y, double* yaw) {
  const dravex_pose3d_t* q = &((const dravexc_ir_t*)p)->poses.poses[i];
  *x = q->x;
  *y = q->y;
  *yaw = q->yaw;
}

static int draw_count(const void* p) {
  const dravex_ir_data_t* d = &((const dravexc_ir_t*)p)->data;
  return d->ranges ? count(d->ranges_count) : 0;
}

static void draw(const void* p, int i, rtk_fig_t* fig) {
  rtk_fig_color_rgb32(fig, BODY_COLOR);
  rtk_fig_rectangle(fig, 0, 0, 0, 0.01, 0.05, 0);
  rtk_fig_color_rgb32(fig, CONE_COLOR);
  dv_ring_cone(fig, ((const dravexc_ir_t*)p)->data.ranges[i]);
}

static const dv_ring_ops_t ops = {get_geom, pose_count, pose, draw_count, draw, 0};

ir_t* ir_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index, const char* drivername,
                int subscribe) {
  ir_t* dev;
  DV_MODULE_NEW(ir, dev, mainwnd, client, index, drivername);
  dev->dev.errors = DV_ERRORS_NAMED;
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  return dev;
}

void ir_update(ir_t* dev) { dv_ring_update(&dev->dev, &dev->ring, &ops); }

void ir_destroy(ir_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_ir_destroy(dev->proxy);
  dv_ring_free(&dev->ring);
  free(dev);
}

DV_MODULE(ir, DRAVEX_IR_CODE);
