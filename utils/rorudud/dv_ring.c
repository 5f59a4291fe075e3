/* The figure arrays and the common update of the ring modules (see
 * dv_ring.h). */
#include "dv_ring.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>

/* Half the opening of a beam's cone: 10 degrees. */
#define CONE_HALF_ANGLE 0.17453292519943295
/* The body of a sonar or ir sensor. */
#define BODY_COLOR 0xc0c080

int dv_ring_grow(dv_ring_t* ring, mainwnd_t* mainwnd, int n) {
  if (n <= ring->fig_count) return 0;
  rtk_fig_t** figs = realloc(ring->figs, (size_t)n * sizeof *figs);
  if (!figs) return -1;
  ring->figs = figs;
  while (ring->fig_count < n) {
    rtk_fig_t* fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 1);
    if (!fig) return -1;
    figs[ring->fig_count++] = fig;
  }
  return 0;
}

void dv_ring_free(dv_ring_t* ring) {
  for (int i = 0; i < ring->fig_count; i++) rtk_fig_destroy(ring->figs[i]);
  free(ring->figs);
  ring->figs = NULL;
  ring->fig_count = 0;
}

void dv_ring_hide_from(dv_ring_t* ring, int first) {
  for (int i = first < 0 ? 0 : first; i < ring->fig_count; i++) {
    rtk_fig_show(ring->figs[i], 0);
    rtk_fig_clear(ring->figs[i]);
  }
}

void dv_ring_cone(rtk_fig_t* fig, double r) {
  double c = r * cos(CONE_HALF_ANGLE), s = r * sin(CONE_HALF_ANGLE);
  double points[3][2] = {{0, 0}, {c, -s}, {c, s}};
  rtk_fig_polygon(fig, 0, 0, 0, 3, points, 1);
}

void dv_ring_beam(rtk_fig_t* fig, double r, int cone_color) {
  rtk_fig_color_rgb32(fig, BODY_COLOR);
  rtk_fig_rectangle(fig, 0, 0, 0, 0.01, 0.05, 0);
  rtk_fig_color_rgb32(fig, cone_color);
  dv_ring_cone(fig, r);
}

int dv_ring_count(uint32_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

/* Grows the array to the geometry and places figure i at pose i. 0, or -1
 * when the array could not grow. */
static int place(dv_dev_t* dev, dv_ring_t* ring, const dv_ring_ops_t* ops) {
  int n = ops->pose_count(dev->proxy);
  if (dv_ring_grow(ring, dev->mainwnd, n) != 0) return -1;
  for (int i = 0; i < n; i++) {
    const dravex_pose3d_t* q = ops->pose(dev->proxy, i);
    rtk_fig_origin(ring->figs[i], q->x, q->y, q->yaw);
  }
  return 0;
}

void dv_ring_update(dv_dev_t* dev, dv_ring_t* ring, const dv_ring_ops_t* ops) {
  int placed = 0;
  if (dv_dev_subscription(dev)) {
    if (ops->get_geom(dev->proxy) != 0) dv_dev_call_error(dev, "get_geom");
    placed = place(dev, ring, ops);
  }
  dv_dev_show_subscription(dev);

  if (!dev->info->subscribed) {
    dv_ring_hide_from(ring, 0);
    return;
  }
  if (ops->follow_fresh_geom && dev->info->fresh_geom) {
    dev->info->fresh_geom = 0;
    if (place(dev, ring, ops) != 0) placed = -1;
  }
  /* An array that could not grow draws nothing this cycle; the data stay
   * new, so the next cycle draws them on the figures there are. */
  if (placed != 0 || !dv_dev_fresh(dev)) return;

  int n = ops->draw_count(dev->proxy);
  if (n > ring->fig_count) n = ring->fig_count;
  for (int i = 0; i < n; i++) {
    rtk_fig_show(ring->figs[i], 1);
    rtk_fig_clear(ring->figs[i]);
    ops->draw(dev->proxy, i, ring->figs[i]);
  }
  dv_ring_hide_from(ring, n);
}
