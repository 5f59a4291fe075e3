/* The blobfinder module: the image area of a colour-blob tracker with a
 * box and a cross for each blob, on a top-level figure that the user can
 * drag anywhere. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_blobfinder.h"
#include "dv_dev.h"

/* Metres per image pixel. */
#define BLOB_SCALE 0.01

struct blobfinder {
  dv_dev_t dev; /* dev.datatime: the data time drawn last, 0 while unsubscribed */
  dravexc_blobfinder_t* proxy;
  rtk_menuitem_t* item_stats;
  rtk_fig_t* fig; /* world frame, layer 99, draggable */
  int placed;     /* 1 once the figure had its first position */
};

DV_PROXY_CALLS(blobfinder)

blobfinder_t* blobfinder_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                                const char* drivername, int subscribe) {
  blobfinder_t* dev;
  DV_MODULE_NEW(blobfinder, dev, mainwnd, client, index, drivername);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->item_stats = rtk_menuitem_create(dev->dev.menu, "Show stats", 1);
  rtk_menuitem_check(dev->item_stats, 0);
  dev->fig = rtk_fig_create(mainwnd->canvas, NULL, 99);
  rtk_fig_movemask(dev->fig, 1);
  return dev;
}

void blobfinder_destroy(blobfinder_t* dev) {
  if (!dev) return;
  rtk_fig_destroy(dev->fig);
  rtk_menuitem_destroy(dev->item_stats);
  dv_dev_term(&dev->dev);
  dravexc_blobfinder_destroy(dev->proxy);
  free(dev);
}

static void blobfinder_draw(blobfinder_t* dev) {
  const dravexc_blobfinder_t* p = dev->proxy;
  rtk_fig_t* fig = dev->fig;
  const double s = BLOB_SCALE;
  rtk_fig_show(fig, 1);
  rtk_fig_clear(fig);
  if (!dev->placed) {
    int cw, ch;
    double sx, sy;
    rtk_canvas_get_size(dev->dev.mainwnd->canvas, &cw, &ch);
    rtk_canvas_get_scale(dev->dev.mainwnd->canvas, &sx, &sy);
    rtk_fig_origin(fig, -cw * sx / 4, -ch * sy / 4, 0);
    dev->placed = 1;
  }
  int w = p->width, h = p->height;
  rtk_fig_color_rgb32(fig, 0xffffff);
  rtk_fig_rectangle(fig, 0, 0, 0, w * s, h * s, 1);
  rtk_fig_color_rgb32(fig, 0x000000);
  rtk_fig_rectangle(fig, 0, 0, 0, w * s, h * s, 0);

  /* Image positions are unsigned; every difference is taken in doubles, so
   * a blob left of or above the centre lies there. Image y grows
   * downwards, canvas y upwards. */
  double W = w / 2, H = h / 2;
  for (int i = 0; i < p->blobs_count; i++) {
    const dravex_blobfinder_blob_t* b = &p->blobs[i];
    double left = b->left, right = b->right, top = b->top, bottom = b->bottom;
    double x = b->x, y = b->y;
    rtk_fig_color_rgb32(fig, (int)b->color);
    rtk_fig_rectangle(fig, ((left + right) / 2 - W) * s, (H - (top + bottom) / 2) * s, 0,
                      (right - left) * s, (bottom - top) * s, 0);
    rtk_fig_line(fig, (x - W) * s, (H - bottom) * s, (x - W) * s, (H - top) * s);
    rtk_fig_line(fig, (left - W) * s, (H - y) * s, (right - W) * s, (H - y) * s);
    if (rtk_menuitem_ischecked(dev->item_stats)) {
      char text[64];
      snprintf(text, sizeof text, "ch %d\narea %d", (int)b->id, (int)b->area);
      rtk_fig_text(fig, (x - W) * s, (H - bottom) * s, 0, text);
    }
  }
}

void blobfinder_update(blobfinder_t* dev) {
  dv_dev_sync(&dev->dev);
  if (dev->proxy->info.subscribed) {
    if (dv_dev_fresh(&dev->dev)) blobfinder_draw(dev);
  } else {
    rtk_fig_show(dev->fig, 0);
    dev->dev.datatime = 0;
  }
}

DV_MODULE(blobfinder, DRAVEX_BLOBFINDER_CODE);
