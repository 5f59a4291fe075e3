/* The sonar module: one cone per transducer of a sonar ring, as long as
 * its last range, at the transducer's pose on the robot. */
#include <limits.h>
#include <stdlib.h>

#include "dravex/dravexc_sonar.h"
#include "dv_ring.h"

#define CONE_COLOR 0xc0c080

struct sonar {
  dv_dev_t dev;
  dravexc_sonar_t* proxy;
  dv_ring_t ring;
};

DV_PROXY_CALLS(sonar)

static int count(uint32_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

static int get_geom(void* p) { return dravexc_sonar_get_geom(p); }

static int pose_count(const void* p) {
  return count(((const dravexc_sonar_t*)p)->poses_count);
}

static void pose(const void* p, int i, double* x, double* y, double* yaw) {
  const dravex_pose3d_t* q = &((const dravexc_sonar_t*)p)->poses[i];
  *x = q->x;
  *y = q->y;
  *yaw = q->yaw;
}

static int draw_count(const void* p) { return count(((const dravexc_sonar_t*)p)->scan_count); }

static void draw(const void* p, int i, rtk_fig_t* fig) {
  rtk_fig_color_rgb32(fig, CONE_COLOR);
  rtk_fig_rectangle(fig, 0, 0, 0, 0.01, 0.05, 0);
  dv_ring_cone(fig, ((const dravexc_sonar_t*)p)->scan[i]);
}

static const dv_ring_ops_t ops = {get_geom, pose_count, pose, draw_count, draw, 1};

sonar_t* sonar_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                      const char* drivername, int subscribe) {
  sonar_t* dev;
  DV_MODULE_NEW(sonar, dev, mainwnd, client, index, drivername);
  dev->dev.errors = DV_ERRORS_NAMED;
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  return dev;
}

void sonar_update(sonar_t* dev) { dv_ring_update(&dev->dev, &dev->ring, &ops); }

void sonar_destroy(sonar_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_sonar_destroy(dev->proxy);
  dv_ring_free(&dev->ring);
  free(dev);
}

DV_MODULE(sonar, DRAVEX_SONAR_CODE);
