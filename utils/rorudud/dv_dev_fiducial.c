/* The fiducial module: a fiducial detector and the fiducials it sees, on
 * the robot frame at the detector's pose. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_fiducial.h"
#include "dv_dev.h"

struct fiducial {
  dv_dev_t dev; /* dev.datatime: the data time drawn last */
  dravexc_fiducial_t* proxy;
  rtk_fig_t* fig; /* on the robot frame, layer 1 */
};

DV_PROXY_CALLS(fiducial)

fiducial_t* fiducial_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                            const char* drivername, int subscribe) {
  fiducial_t* dev;
  DV_MODULE_NEW(fiducial, dev, mainwnd, client, index, drivername);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 1);
  return dev;
}

void fiducial_destroy(fiducial_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_fiducial_destroy(dev->proxy);
  rtk_fig_destroy(dev->fig);
  free(dev);
}

static void fiducial_draw(fiducial_t* dev) {
  const dravexc_fiducial_t* p = dev->proxy;
  const dravex_fiducial_geom_t* g = &p->fiducial_geom;
  rtk_fig_t* fig = dev->fig;
  rtk_fig_show(fig, 1);
  rtk_fig_clear(fig);
  rtk_fig_color_rgb32(fig, 0xf000f0);
  rtk_fig_origin(fig, g->pose.x, g->pose.y, g->pose.yaw);
  rtk_fig_rectangle(fig, 0, 0, 0, g->size.width, g->size.length, 0);
  for (uint32_t i = 0; i < p->fiducials_count; i++) {
    const dravex_fiducial_item_t* f = &p->fiducials[i];
    double x = f->pose.x, y = f->pose.y, a = f->pose.yaw;
    rtk_fig_rectangle(fig, x, y, a, g->fiducial_size.width, g->fiducial_size.length, 0);
    rtk_fig_arrow(fig, x, y, a, 0.2, 0.1);
    char text[32];
    snprintf(text, sizeof text, "  %d", (int)f->id);
    rtk_fig_text(fig, x, y, a, text);
  }
}

void fiducial_update(fiducial_t* dev) {
  /* A failed geometry request leaves the earlier or default geometry. */
  if (dv_dev_subscription(&dev->dev) && dravexc_fiducial_get_geom(dev->proxy) != 0)
    dv_dev_call_error(&dev->dev, "get_geom");
  dv_dev_show_subscription(&dev->dev);
  if (!dev->proxy->info.subscribed) {
    rtk_fig_show(dev->fig, 0);
    return;
  }
  if (dv_dev_fresh(&dev->dev)) fiducial_draw(dev);
}

DV_MODULE(fiducial, DRAVEX_FIDUCIAL_CODE);
