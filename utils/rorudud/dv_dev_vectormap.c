/* The vectormap module: a vector map's layers of features, each layer in a
 * colour of its own, and the map's extent, in the map's frame on a world
 * figure. Fetched whole when the module subscribes and again about once a
 * second while "continuous update" is checked. */
#include <stdlib.h>

#include "dravex/dravexc_vectormap.h"
#include "dravex/wkb.h"
#include "dv_dev.h"
#include "dv_mapview.h"

/* Layer i draws in entry i mod 6. */
static const int layer_colors[] = {0x000000, 0x0000c0, 0x00a000, 0xc000c0, 0x008080, 0xa06000};

struct vectormap {
  dv_dev_t dev;
  dravexc_vectormap_t* proxy;
  dv_mapview_t view;
};

DV_PROXY_CALLS(vectormap)

vectormap_t* vectormap_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                              const char* drivername, int subscribe) {
  vectormap_t* dev;
  DV_MODULE_NEW(vectormap, dev, mainwnd, client, index, drivername);
  dv_mapview_init(&dev->view, &dev->dev, subscribe);
  return dev;
}

void vectormap_destroy(vectormap_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_vectormap_destroy(dev->proxy);
  dv_mapview_term(&dev->view);
  free(dev);
}

/* The map information, then every layer in order. -1 after the error line
 * of the first layer that did not arrive. */
static int vectormap_fetch(vectormap_t* dev) {
  dravexc_vectormap_get_map_info(dev->proxy);
  for (unsigned i = 0; i < dev->proxy->layers_count; i++) {
    if (dravexc_vectormap_get_layer_data(dev->proxy, i) != 0) {
      dv_dev_call_error(&dev->dev, "get_layer_data");
      return -1;
    }
  }
  return 0;
}

/* The walker's segments, as lines on the figure. */
static void draw_segment(void* fig, double x0, double y0, double x1, double y1) {
  rtk_fig_line((rtk_fig_t*)fig, x0, y0, x1, y1);
}

static void vectormap_draw(vectormap_t* dev) {
  dravexc_vectormap_t* p = dev->proxy;
  rtk_fig_show(dev->view.fig, 1);
  rtk_fig_clear(dev->view.fig);
  for (unsigned i = 0; i < p->layers_count; i++) {
    rtk_fig_color_rgb32(dev->view.fig, layer_colors[i % 6]);
    const dravex_vectormap_layer_data_t* layer = p->layers_data ? p->layers_data[i] : NULL;
    unsigned features = layer ? layer->features_count : 0;
    for (unsigned f = 0; f < features; f++) {
      const uint8_t* wkb = dravexc_vectormap_get_feature_data(p, i, f);
      size_t count = dravexc_vectormap_get_feature_data_count(p, i, f);
      /* A malformed feature keeps the lines walked before its fault. */
      if (wkb && count)
        dravex_wkb_process_wkb(p->geom_processor, wkb, count, draw_segment, dev->view.fig);
    }
  }
  const dravex_extent2d_t* e = &p->extent;
  rtk_fig_color_rgb32(dev->view.fig, 0xff0000);
  rtk_fig_rectangle(dev->view.fig, (e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2, 0, e->x1 - e->x0,
                    e->y1 - e->y0, 0);
}

void vectormap_update(vectormap_t* dev) {
  /* A layer that did not arrive ends the cycle here: "Subscribe", the
   * figure and the refresh time stay as they were, so a timed refetch is
   * tried again next cycle. */
  if (dv_dev_subscription(&dev->dev)) {
    if (vectormap_fetch(dev) != 0) return;
    vectormap_draw(dev);
  }
  dv_dev_show_subscription(&dev->dev);
  if (!dev->proxy->info.subscribed) {
    rtk_fig_show(dev->view.fig, 0);
    return;
  }
  struct timeval now;
  if (dv_mapview_due(&dev->view, &now)) {
    if (vectormap_fetch(dev) != 0) return;
    vectormap_draw(dev);
    dev->view.refresh_time = now;
  }
  rtk_fig_show(dev->view.fig, 1);
}

DV_MODULE(vectormap, DRAVEX_VECTORMAP_CODE);
