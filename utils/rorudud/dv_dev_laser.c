/* The laser module: a laser scan on the robot frame, as a filled area of
 * the beams' widths or as the line through the scan points, with marks
 * where the scanner reports an intensity, and three items that set the
 * scanner's range resolution to a millimetre, a centimetre or a decimetre. */
#include <math.h>
#include <stdlib.h>

#include "dravex/dravexc_laser.h"
#include "dv_dev.h"

#define SCAN_COLOR 0xd0d0ff
#define LINE_COLOR 0x0000c0
/* The side of an intensity mark (m). */
#define MARK_SIZE 0.05

struct laser {
  dv_dev_t dev;
  dravexc_laser_t* proxy;
  rtk_menuitem_t* mm_item;
  rtk_menuitem_t* cm_item;
  rtk_menuitem_t* dm_item;
  rtk_menuitem_t* filled_item;
  rtk_fig_t* scan_fig; /* robot frame, layer 0 */
};

DV_PROXY_CALLS(laser)

laser_t* laser_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                      const char* drivername, int subscribe) {
  laser_t* dev;
  DV_MODULE_NEW(laser, dev, mainwnd, client, index, drivername);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->filled_item = rtk_menuitem_create(dev->dev.menu, "Filled", 1);
  dev->mm_item = rtk_menuitem_create(dev->dev.menu, "mm Range Resolution", 1);
  dev->cm_item = rtk_menuitem_create(dev->dev.menu, "cm Range Resolution", 1);
  dev->dm_item = rtk_menuitem_create(dev->dev.menu, "dm Range Resolution", 1);
  rtk_menuitem_check(dev->filled_item, 1);
  dev->scan_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 0);
  return dev;
}

void laser_destroy(laser_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_laser_destroy(dev->proxy);
  rtk_fig_destroy(dev->scan_fig);
  rtk_menuitem_t* items[] = {dev->filled_item, dev->mm_item, dev->cm_item, dev->dm_item};
  for (size_t i = 0; i < sizeof items / sizeof items[0]; i++) rtk_menuitem_destroy(items[i]);
  free(dev);
}

/* Sends the range resolution the user chose, if any, and shows the one in
 * force. A choice waits, unread, while the laser is unsubscribed. */
static void laser_update_config(laser_t* dev) {
  dravexc_laser_t* p = dev->proxy;
  rtk_menuitem_t* items[3] = {dev->mm_item, dev->cm_item, dev->dm_item};
  static const double resolutions[3] = {0.001, 0.01, 0.1};
  double range_res = 0;
  int chosen = 0;
  /* Several choices in one cycle: the last of these wins. */
  for (int i = 0; i < 3; i++) {
    if (rtk_menuitem_isactivated(items[i])) {
      chosen = 1;
      range_res = resolutions[i];
    }
  }
  if (chosen) {
    /* The maximum angle is one step past the last beam, as scanners
     * expect it. */
    double max_angle = p->scan_start + p->scan_count * p->scan_res;
    if (dravexc_laser_set_config(p, p->scan_start, max_angle, p->scan_res, range_res,
                                 (uint8_t)p->intensity_on, p->scanning_frequency) != 0)
      dv_dev_call_error(&dev->dev, "set_config");
  }
  double r = p->range_res;
  rtk_menuitem_check(dev->mm_item, r < 0.0011);
  rtk_menuitem_check(dev->cm_item, r > 0.009 && r < 0.011);
  rtk_menuitem_check(dev->dm_item, r > 0.09);
}

static void laser_draw(laser_t* dev) {
  const dravexc_laser_t* p = dev->proxy;
  rtk_fig_t* fig = dev->scan_fig;
  int n = p->scan && p->point && p->intensity ? p->scan_count : 0;
  rtk_fig_show(fig, 1);
  rtk_fig_clear(fig);

  if (!rtk_menuitem_ischecked(dev->filled_item)) {
    rtk_fig_color_rgb32(fig, LINE_COLOR);
    for (int i = 0; i + 1 < n; i++)
      rtk_fig_line(fig, p->point[i].x, p->point[i].y, p->point[i + 1].x, p->point[i + 1].y);
  } else if (n > 0) {
    /* Each beam covers its step of angle, half either side of its bearing. */
    double h = p->scan_res / 2;
    double(*pts)[2] = malloc((size_t)n * sizeof *pts);
    if (pts) {
      for (int i = 0; i < n; i++) {
        pts[i][0] = p->scan[i][0] * cos(p->scan[i][1] - h);
        pts[i][1] = p->scan[i][0] * sin(p->scan[i][1] - h);
      }
      rtk_fig_color_rgb32(fig, SCAN_COLOR);
      rtk_fig_polygon(fig, 0, 0, 0, n, pts, 1);
      free(pts);
    }
    rtk_fig_color_rgb32(fig, LINE_COLOR);
    for (int i = 0; i < n; i++) {
      double r = p->scan[i][0], b = p->scan[i][1];
      rtk_fig_line(fig, r * cos(b - h), r * sin(b - h), r * cos(b + h), r * sin(b + h));
    }
  }

  rtk_fig_color_rgb32(fig, LINE_COLOR);
  for (int i = 0; i < n; i++)
    if (p->intensity[i] != 0)
      rtk_fig_rectangle(fig, p->point[i].x, p->point[i].y, 0, MARK_SIZE, MARK_SIZE, 1);
  rtk_fig_rectangle(fig, 0, 0, 0, p->size[0], p->size[1], 0);
}

void laser_update(laser_t* dev) {
  dravexc_laser_t* p = dev->proxy;
  if (dv_dev_subscription(&dev->dev)) {
    if (dravexc_laser_get_geom(p) != 0) dv_dev_call_error(&dev->dev, "get_geom");
    rtk_fig_origin(dev->scan_fig, p->pose[0], p->pose[1], p->pose[2]);
  }
  dv_dev_show_subscription(&dev->dev);

  if (!p->info.subscribed) {
    rtk_fig_show(dev->scan_fig, 0);
    return;
  }
  laser_update_config(dev);
  if (dv_dev_fresh(&dev->dev)) laser_draw(dev);
}

DV_MODULE(laser, DRAVEX_LASER_CODE);
