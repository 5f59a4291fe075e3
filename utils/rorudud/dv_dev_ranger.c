/* The ranger module: a scanning ranger's scan as a filled area with its
 * outline and intensity marks, or one cone per element of a ranger of
 * several elements, on the robot frame.
 *
 * The figures are made at each subscription from the geometry fetched
 * then. Later data may carry a smaller geometry, so the drawing never goes
 * past the elements the proxy holds now, nor past the figures made. */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_ranger.h"
#include "dv_ring.h"

#define SCAN_COLOR 0xd0d0ff
#define LINE_COLOR 0x0000c0
#define CONE_COLOR 0xc0c080
/* The side of an intensity mark (m). */
#define MARK_SIZE 0.05

struct ranger {
  dv_dev_t dev;
  dravexc_ranger_t* proxy;
  rtk_menuitem_t* filled_item;
  rtk_menuitem_t* intensity_item;
  dv_ring_t figs; /* one per drawn element; none before a subscription */
};

DV_PROXY_CALLS(ranger)

static uint32_t min3(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t m = a < b ? a : b;
  return m < c ? m : c;
}

ranger_t* ranger_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                        const char* drivername, int subscribe) {
  ranger_t* dev;
  DV_MODULE_NEW(ranger, dev, mainwnd, client, index, drivername);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->filled_item = rtk_menuitem_create(dev->dev.menu, "Filled", 1);
  dev->intensity_item = rtk_menuitem_create(dev->dev.menu, "Draw intensity data", 1);
  rtk_menuitem_check(dev->filled_item, 1);
  rtk_menuitem_check(dev->intensity_item, 1);
  return dev;
}

static void ranger_delete_figures(ranger_t* dev) { dv_ring_free(&dev->figs); }

void ranger_destroy(ranger_t* dev) {
  if (!dev) return;
  ranger_delete_figures(dev);
  dv_dev_term(&dev->dev);
  dravexc_ranger_destroy(dev->proxy);
  rtk_menuitem_destroy(dev->filled_item);
  rtk_menuitem_destroy(dev->intensity_item);
  free(dev);
}

/* New figures for the geometry just fetched: one at the device's pose for
 * a scanning ranger, one at each element's pose otherwise. 0, or -1 after
 * the error line when they cannot be had. */
static int make_figures(ranger_t* dev) {
  const dravexc_ranger_t* p = dev->proxy;
  uint32_t n = p->element_count;
  if (n == 0) return 0;
  if (n > INT_MAX || dv_ring_grow(&dev->figs, dev->dev.mainwnd, (int)n) != 0) {
    ranger_delete_figures(dev);
    printf("rorudud : error in %s", dev->dev.source);
    if (n == 1)
      printf("\n  Failed to allocate memory for a figure to display ranger\n");
    else
      printf("\n  Failed to allocate memory for %d figures to display ranger\n",
             n > INT_MAX ? INT_MAX : (int)n);
    return -1;
  }
  if (n == 1) {
    rtk_fig_origin(dev->figs.figs[0], p->device_pose.x, p->device_pose.y, p->device_pose.yaw);
    return 0;
  }
  for (uint32_t i = 0; i < n; i++) {
    const dravex_pose3d_t* e = &p->element_poses[i];
    rtk_fig_origin(dev->figs.figs[i], e->x, e->y, e->yaw);
  }
  return 0;
}

/* A reading below the minimum range is drawn at the maximum range. */
static double shown_range(const dravexc_ranger_t* p, uint32_t i) {
  return p->ranges[i] < p->min_range ? p->max_range : p->ranges[i];
}

static void shown_point(const dravexc_ranger_t* p, uint32_t i, double out[2]) {
  if (p->ranges[i] < p->min_range) {
    double theta = p->min_angle + i * p->angular_res;
    out[0] = p->max_range * cos(theta);
    out[1] = p->max_range * sin(theta);
  } else {
    out[0] = p->points[i].x;
    out[1] = p->points[i].y;
  }
}

/* Several elements: a cone per range that has a figure and an element. */
static int draw_elements(ranger_t* dev) {
  const dravexc_ranger_t* p = dev->proxy;
  uint32_t n = min3(p->ranges_count, (uint32_t)dev->figs.fig_count, p->element_count);
  for (uint32_t i = 0; i < n; i++) {
    rtk_fig_t* fig = dev->figs.figs[i];
    rtk_fig_show(fig, 1);
    rtk_fig_clear(fig);
    rtk_fig_color_rgb32(fig, CONE_COLOR);
    dv_ring_cone(fig, shown_range(p, i));
    rtk_fig_color_rgb32(fig, LINE_COLOR);
    rtk_fig_rectangle(fig, 0, 0, 0, p->element_sizes[i].width, p->element_sizes[i].length, 0);
  }
  return (int)n;
}

/* One element: the scan on the one figure. */
static void draw_scan(ranger_t* dev) {
  const dravexc_ranger_t* p = dev->proxy;
  rtk_fig_t* fig = dev->figs.figs[0];
  rtk_fig_show(fig, 1);
  rtk_fig_clear(fig);
  uint32_t n = p->points ? (p->ranges_count < p->points_count ? p->ranges_count
                                                               : p->points_count)
                         : 0;
  double(*pts)[2] = n ? malloc(((size_t)n + 1) * sizeof *pts) : NULL;
  if (pts) {
    pts[0][0] = pts[0][1] = 0;
    for (uint32_t i = 0; i < n; i++) shown_point(p, i, pts[i + 1]);
    if (rtk_menuitem_ischecked(dev->filled_item)) {
      rtk_fig_color_rgb32(fig, SCAN_COLOR);
      rtk_fig_polygon(fig, 0, 0, 0, (int)n + 1, pts, 1);
    }
    rtk_fig_color_rgb32(fig, LINE_COLOR);
    for (uint32_t i = 1; i < n; i++)
      rtk_fig_line(fig, pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1]);
    if (rtk_menuitem_ischecked(dev->intensity_item) && p->intensities) {
      uint32_t m = p->intensities_count < n ? p->intensities_count : n;
      for (uint32_t i = 0; i < m; i++)
        if (p->intensities[i] != 0)
          rtk_fig_rectangle(fig, pts[i + 1][0], pts[i + 1][1], 0, MARK_SIZE, MARK_SIZE, 1);
    }
    free(pts);
  }
  rtk_fig_color_rgb32(fig, LINE_COLOR);
  rtk_fig_rectangle(fig, 0, 0, 0, p->device_size.width, p->device_size.length, 0);
}

static void ranger_draw(ranger_t* dev) {
  int drawn = 0;
  if (dev->proxy->element_count > 1) {
    drawn = draw_elements(dev);
  } else if (dev->proxy->element_count == 1 && dev->figs.fig_count > 0) {
    draw_scan(dev);
    drawn = 1;
  }
  dv_ring_hide_from(&dev->figs, drawn);
}

void ranger_update(ranger_t* dev) {
  dravexc_ranger_t* p = dev->proxy;
  if (dv_dev_subscription(&dev->dev)) {
    if (dravexc_ranger_get_geom(p) != 0) dv_dev_call_error(&dev->dev, "get_geom");
    if (dravexc_ranger_get_config(p, NULL, NULL, NULL, NULL, NULL, NULL, NULL) != 0)
      dv_dev_call_error(&dev->dev, "get_config");
    ranger_delete_figures(dev);
    if (make_figures(dev) != 0) return;
  }
  if (!rtk_menuitem_ischecked(dev->dev.subscribe_item)) ranger_delete_figures(dev);
  dv_dev_show_subscription(&dev->dev);

  if (p->info.subscribed && dv_dev_fresh(&dev->dev)) ranger_draw(dev);
}

DV_MODULE(ranger, DRAVEX_RANGER_CODE);
