/* The ptz module: a pan-tilt-zoom head's field of view and tilt, and two
 * drag handles that point it: the pan handle's direction is the pan, its
 * distance the zoom (the field that is 1 m wide there), the tilt handle's
 * direction the tilt. */
#include <math.h>
#include <stdlib.h>

#include "dravex/dravexc_ptz.h"
#include "dv_dev.h"

/* How far the rays of the field of view reach. */
#define RAY_LENGTH 100.0

struct ptz {
  dv_dev_t dev;
  dravexc_ptz_t* proxy;
  rtk_menuitem_t* command_item;
  rtk_fig_t* fov_fig;         /* layer 10 */
  rtk_fig_t* tilt_fig;        /* layer 12 */
  rtk_fig_t* pan_handle_fig;  /* layer 11 */
  rtk_fig_t* tilt_handle_fig; /* layer 13 */
};

DV_PROXY_CALLS(ptz)

static void make_handle(rtk_fig_t* fig, double x, int color) {
  rtk_fig_movemask(fig, 1);
  rtk_fig_origin(fig, x, 0, 0);
  rtk_fig_color_rgb32(fig, color);
  rtk_fig_ellipse(fig, 0, 0, 0, 0.2, 0.2, 0);
}

ptz_t* ptz_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                  const char* drivername, int subscribe) {
  ptz_t* dev;
  DV_MODULE_NEW(ptz, dev, mainwnd, client, index, drivername);
  /* This module subscribes at once, and "Subscribe" shows the outcome. */
  if (subscribe && dravexc_ptz_subscribe(dev->proxy, 1) != 0)
    dv_dev_call_error(&dev->dev, "subscribe");
  dev->command_item = rtk_menuitem_create(dev->dev.menu, "Command", 1);
  dv_dev_show_subscription(&dev->dev);

  dev->fov_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 10);
  dev->tilt_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 12);
  dev->pan_handle_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 11);
  dev->tilt_handle_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 13);
  make_handle(dev->pan_handle_fig, 1, 0x00c000);
  make_handle(dev->tilt_handle_fig, 0.8, 0x0000c0);
  return dev;
}

void ptz_destroy(ptz_t* dev) {
  if (!dev) return;
  rtk_fig_destroy(dev->pan_handle_fig);
  rtk_fig_destroy(dev->fov_fig);
  rtk_fig_destroy(dev->tilt_handle_fig);
  rtk_fig_destroy(dev->tilt_fig);
  rtk_menuitem_destroy(dev->command_item);
  dv_dev_term(&dev->dev);
  dravexc_ptz_destroy(dev->proxy);
  free(dev);
}

static void ray(rtk_fig_t* fig, double angle) {
  rtk_fig_line(fig, 0, 0, RAY_LENGTH * cos(angle), RAY_LENGTH * sin(angle));
}

static void draw(ptz_t* dev) {
  const dravexc_ptz_t* p = dev->proxy;
  rtk_fig_show(dev->fov_fig, 1);
  rtk_fig_show(dev->tilt_fig, 1);
  rtk_fig_clear(dev->fov_fig);
  rtk_fig_clear(dev->tilt_fig);

  rtk_fig_color_rgb32(dev->fov_fig, 0x00c000);
  double half = p->zoom / 2;
  ray(dev->fov_fig, p->pan);
  ray(dev->fov_fig, p->pan + half);
  ray(dev->fov_fig, p->pan - half);
  /* The line across the field where it is 1 m wide. At zoom 0 (or a NaN)
   * that distance is not finite, and the line is left out. */
  double d = 0.5 / tan(half);
  double r = sqrt(d * d + 0.25);
  double x1 = r * cos(p->pan + half), y1 = r * sin(p->pan + half);
  double x2 = r * cos(p->pan - half), y2 = r * sin(p->pan - half);
  if (isfinite(x1) && isfinite(y1) && isfinite(x2) && isfinite(y2))
    rtk_fig_line(dev->fov_fig, x1, y1, x2, y2);

  rtk_fig_color_rgb32(dev->tilt_fig, 0x0000c0);
  ray(dev->tilt_fig, p->tilt);
}

static void move(ptz_t* dev) {
  double x1, y1, a1, x2, y2, a2;
  rtk_fig_get_origin(dev->pan_handle_fig, &x1, &y1, &a1);
  rtk_fig_get_origin(dev->tilt_handle_fig, &x2, &y2, &a2);
  double h = sqrt(x1 * x1 + y1 * y1);
  if (dravexc_ptz_set_ws(dev->proxy, atan2(y1, x1), atan2(y2, x2), 2 * atan2(0.5, h), h, 0) != 0)
    dv_dev_call_error(&dev->dev, "set_ws");
}

void ptz_update(ptz_t* dev) {
  dv_dev_sync(&dev->dev);
  int subscribed = dev->proxy->info.subscribed;
  if (subscribed) {
    if (dv_dev_fresh(&dev->dev)) draw(dev);
  } else {
    rtk_fig_show(dev->fov_fig, 0);
    rtk_fig_show(dev->tilt_fig, 0);
  }
  if (subscribed && rtk_menuitem_ischecked(dev->command_item)) {
    rtk_fig_show(dev->pan_handle_fig, 1);
    rtk_fig_show(dev->tilt_handle_fig, 1);
    move(dev);
  } else {
    rtk_fig_show(dev->pan_handle_fig, 0);
    rtk_fig_show(dev->tilt_handle_fig, 0);
  }
}

DV_MODULE(ptz, DRAVEX_PTZ_CODE);
