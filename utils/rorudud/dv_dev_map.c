/* The map module: an occupancy grid, fetched whole when the module
 * subscribes and again about once a second while "continuous update" is
 * checked, drawn in the world frame centred on the origin. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_map.h"
#include "dv_dev.h"
#include "dv_draw.h"
#include "dv_mapview.h"

struct map {
  dv_dev_t dev;
  dravexc_map_t* proxy;
  dv_mapview_t view;
};

DV_PROXY_CALLS(map)

map_t* map_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                  const char* drivername, int subscribe) {
  map_t* dev;
  DV_MODULE_NEW(map, dev, mainwnd, client, index, drivername);
  dv_mapview_init(&dev->view, &dev->dev, subscribe);
  return dev;
}

void map_destroy(map_t* dev) {
  if (!dev) return;
  dv_mapview_term(&dev->view);
  dv_dev_term(&dev->dev);
  dravexc_map_destroy(dev->proxy);
  free(dev);
}

void map_draw_grid(rtk_fig_t* fig, const dravexc_map_t* map) {
  double r = map->resolution;
  int w = map->width, h = map->height;
  rtk_fig_show(fig, 1);
  rtk_fig_clear(fig);
  printf("map draw\n");
  rtk_fig_color_rgb32(fig, 0xff0000);
  rtk_fig_rectangle(fig, 0, 0, 0, r * w, r * h, 0);
  if (!map->cells || w <= 0 || h <= 0) return;
  /* The colour changes only between runs of one kind of cell. */
  int color = -1;
  for (int i = 0; i < w; i++) {
    for (int j = 0; j < h; j++) {
      int v = map->cells[i + (size_t)j * w];
      int c;
      if (v == 0) {
        c = 0x808080;
      } else if (v == 1) {
        c = 0x000000;
      } else {
        if (v != -1) printf("Warning: invalid occupancy value.\n");
        continue;
      }
      if (c != color) rtk_fig_color_rgb32(fig, color = c);
      rtk_fig_rectangle(fig, r * (i - w / 2.0) + r / 2, r * (j - h / 2.0) + r / 2, 0, r, r, 1);
    }
  }
}

static void map_draw(map_t* dev) { map_draw_grid(dev->view.fig, dev->proxy); }

void map_update(map_t* dev) {
  /* A failed fetch at subscription is silent and leaves the figure as it
   * was. */
  if (dv_dev_subscription(&dev->dev) && dravexc_map_get_map(dev->proxy) == 0) map_draw(dev);
  dv_dev_show_subscription(&dev->dev);
  if (!dev->proxy->info.subscribed) {
    rtk_fig_show(dev->view.fig, 0);
    return;
  }
  struct timeval now;
  if (dv_mapview_due(&dev->view, &now)) {
    /* A failed timed fetch draws the grid the proxy still holds. */
    dravexc_map_get_map(dev->proxy);
    map_draw(dev);
    dev->view.refresh_time = now;
  }
}

DV_MODULE(map, DRAVEX_MAP_CODE);
