/* The actarray module: one bar per actuator with a dot at its position
 * within its travel, and one drag handle per actuator that commands a
 * position. Bar i stands at x = i + 2 on the robot frame; y runs from -1
 * (the minimum) to 1 (the maximum). */
#include <stdlib.h>

#include "dravex/dravexc_actarray.h"
#include "dv_dev.h"

/* No command sent yet: every first value differs from it. */
#define NOT_SENT 1e10

struct actarray {
  dv_dev_t dev;
  rtk_menuitem_t* command_item;
  rtk_fig_t** bar_figs;    /* layer 10 */
  rtk_fig_t** handle_figs; /* layer 11 */
  double* last_values;     /* the last position commanded per actuator */
  int fig_count;
  dravexc_actarray_t* proxy;
};

DV_PROXY_CALLS(actarray)

actarray_t* actarray_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                            const char* drivername, int subscribe) {
  actarray_t* dev;
  DV_MODULE_NEW(actarray, dev, mainwnd, client, index, drivername);
  /* This module subscribes at once, and "Subscribe" shows the outcome. */
  if (subscribe) {
    if (dravexc_actarray_subscribe(dev->proxy, 1) != 0) dv_dev_call_error(&dev->dev, "subscribe");
    dravexc_actarray_get_geom(dev->proxy);
  }
  dev->command_item = rtk_menuitem_create(dev->dev.menu, "Command", 1);
  dv_dev_show_subscription(&dev->dev);
  return dev;
}

/* Makes fig_count equal to n: figures from n up go, new ones come with no
 * command sent. 0, or -1 when memory ran out: the old figures stay. */
static int actarray_allocate(actarray_t* dev, int n) {
  if (n == dev->fig_count) return 0;
  mainwnd_t* w = dev->dev.mainwnd;
  if (n < dev->fig_count) {
    for (int i = n; i < dev->fig_count; i++) {
      rtk_fig_destroy(dev->bar_figs[i]);
      rtk_fig_destroy(dev->handle_figs[i]);
    }
    dev->fig_count = n;
    if (n == 0) {
      free(dev->bar_figs);
      free(dev->handle_figs);
      free(dev->last_values);
      dev->bar_figs = dev->handle_figs = NULL;
      dev->last_values = NULL;
    }
    /* The larger arrays stay in use otherwise; they hold what is needed. */
    return 0;
  }
  rtk_fig_t** bars = realloc(dev->bar_figs, (size_t)n * sizeof *bars);
  if (bars) dev->bar_figs = bars;
  rtk_fig_t** handles = realloc(dev->handle_figs, (size_t)n * sizeof *handles);
  if (handles) dev->handle_figs = handles;
  double* values = realloc(dev->last_values, (size_t)n * sizeof *values);
  if (values) dev->last_values = values;
  if (!bars || !handles || !values) return -1;
  for (int i = dev->fig_count; i < n; i++) {
    dev->last_values[i] = NOT_SENT;
    dev->bar_figs[i] = rtk_fig_create(w->canvas, w->robot_fig, 10);
    rtk_fig_t* h = rtk_fig_create(w->canvas, w->robot_fig, 11);
    dev->handle_figs[i] = h;
    rtk_fig_movemask(h, 1);
    rtk_fig_origin(h, i + 2, 0, 0);
    rtk_fig_color_rgb32(h, 0x0000c0);
    rtk_fig_ellipse(h, 0, 0, 0, 0.2, 0.2, 0);
  }
  dev->fig_count = n;
  return 0;
}

void actarray_destroy(actarray_t* dev) {
  if (!dev) return;
  actarray_allocate(dev, 0);
  rtk_menuitem_destroy(dev->command_item);
  dv_dev_term(&dev->dev);
  dravexc_actarray_destroy(dev->proxy);
  free(dev);
}

/* Actuator i's travel: the geometry's when it describes every actuator of
 * the data, else -1 to 1. */
static void limits(const actarray_t* dev, int i, double* lo, double* hi) {
  const dravexc_actarray_t* p = dev->proxy;
  *lo = -1;
  *hi = 1;
  if (p->actuator_geom && p->actuator_geom_count == p->actuator_count &&
      (uint32_t)i < p->actuator_geom_count) {
    *lo = p->actuator_geom[i].min;
    *hi = p->actuator_geom[i].max;
  }
}

static double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

static void actarray_draw(actarray_t* dev) {
  const dravexc_actarray_t* p = dev->proxy;
  if (actarray_allocate(dev, (int)p->actuator_count) != 0) return;
  for (int i = 0; i < dev->fig_count; i++) {
    double lo, hi;
    limits(dev, i, &lo, &hi);
    double pos = clamp(p->actuators[i].position, lo, hi);
    /* A travel of no length puts the dot in the middle. */
    double y = hi > lo ? 2 * (pos - lo) / (hi - lo) - 1 : 0;
    rtk_fig_t* bar = dev->bar_figs[i];
    rtk_fig_show(bar, 1);
    rtk_fig_clear(bar);
    rtk_fig_origin(bar, i + 2, 0, 0);
    rtk_fig_color_rgb32(bar, 0x00c000);
    rtk_fig_line(bar, 0, -1, 0, 1);
    rtk_fig_ellipse(bar, 0, y, 0, 0.2, 0.2, 1);
  }
}

/* Sends a command for every handle whose value changed since the last. */
static void actarray_move(actarray_t* dev) {
  for (int i = 0; i < dev->fig_count; i++) {
    double lo, hi, hx, hy, ha;
    limits(dev, i, &lo, &hi);
    rtk_fig_get_origin(dev->handle_figs[i], &hx, &hy, &ha);
    double v = clamp(lo + (hy + 1) / 2 * (hi - lo), lo, hi);
    if (v == dev->last_values[i]) continue;
    if (dravexc_actarray_position_cmd(dev->proxy, i, (float)v) != 0)
      dv_dev_call_error(&dev->dev, "position_cmd");
    dev->last_values[i] = v;
  }
}

static void show_all(rtk_fig_t** figs, int n, int show) {
  for (int i = 0; i < n; i++) rtk_fig_show(figs[i], show);
}

void actarray_update(actarray_t* dev) {
  if (dv_dev_subscription(&dev->dev)) dravexc_actarray_get_geom(dev->proxy);
  dv_dev_show_subscription(&dev->dev);
  int subscribed = dev->proxy->info.subscribed;
  if (subscribed) {
    if (dv_dev_fresh(&dev->dev)) actarray_draw(dev);
  } else {
    show_all(dev->bar_figs, dev->fig_count, 0);
  }
  if (subscribed && rtk_menuitem_ischecked(dev->command_item)) {
    show_all(dev->handle_figs, dev->fig_count, 1);
    actarray_move(dev);
  } else {
    show_all(dev->handle_figs, dev->fig_count, 0);
  }
}

DV_MODULE(actarray, DRAVEX_ACTARRAY_CODE);
