/* The camera module: the device's latest image, decompressed and with its
 * rows turned for the canvas (whose image row 0 is at the bottom), in a
 * frame on a top-level figure that the user can drag anywhere. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_camera.h"
#include "dv_dev.h"
#include "dv_draw.h"

struct camera {
  dv_dev_t dev; /* dev.datatime: the data time drawn last, 0 while unsubscribed */
  dravexc_camera_t* proxy;
  rtk_menuitem_t* item_stats;
  rtk_menuitem_t* item_scale;
  rtk_fig_t* fig_image; /* world frame, layer 99, draggable */
  int placed;           /* 1 once the figure had its first position */
  double scale;         /* metres per image pixel of the last drawing */
  int image_size;       /* bytes of image */
  uint8_t* image;       /* the current image, rows reversed */
};

DV_PROXY_CALLS(camera)

camera_t* camera_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                        const char* drivername, int subscribe) {
  camera_t* dev;
  DV_MODULE_NEW(camera, dev, mainwnd, client, index, drivername);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->item_stats = rtk_menuitem_create(dev->dev.menu, "Show stats", 1);
  dev->item_scale = rtk_menuitem_create(dev->dev.menu, "Scale Image", 1);
  rtk_menuitem_check(dev->item_stats, 0);
  rtk_menuitem_check(dev->item_scale, 0);
  dev->fig_image = rtk_fig_create(mainwnd->canvas, NULL, 99);
  rtk_fig_movemask(dev->fig_image, 1);
  dev->scale = 0.01;
  return dev;
}

void camera_destroy(camera_t* dev) {
  if (!dev) return;
  rtk_fig_destroy(dev->fig_image);
  rtk_menuitem_destroy(dev->item_stats);
  dv_dev_term(&dev->dev);
  rtk_menuitem_destroy(dev->item_scale);
  dravexc_camera_destroy(dev->proxy);
  free(dev->image);
  free(dev);
}

/* The bytes the rows take, in 64 bits; -1 for a negative size. */
static int64_t row_bytes(int width, int height, int bpp) {
  if (width < 0 || height < 0 || bpp < 0) return -1;
  return (int64_t)width * height * (bpp / 8);
}

int flip_image(uint8_t* dst, const uint8_t* src, int width, int height, int bpp, int count) {
  if (count < 0) return -1;
  if (bpp % 8 != 0) {
    if (count) memcpy(dst, src, (size_t)count);
    return 0;
  }
  int64_t need = row_bytes(width, height, bpp);
  if (need < 0 || need > count) return -1;
  size_t row = (size_t)width * (size_t)(bpp / 8);
  for (int k = 0; k < height; k++)
    memcpy(dst + (size_t)k * row, src + (size_t)(height - 1 - k) * row, row);
  return 0;
}

/* Takes the proxy's new image into the module's copy. -1 leaves the frame
 * drawn before: an image still compressed (it could not be decoded), none
 * at all, rows that do not fit its bytes, or no memory for the copy. */
static int camera_take(camera_t* dev) {
  dravexc_camera_t* p = dev->proxy;
  dravexc_camera_decompress(p);
  if (p->compression != DRAVEX_CAMERA_COMPRESS_RAW || !p->image || p->image_count <= 0)
    return -1;
  if (p->bpp % 8 == 0) {
    int64_t need = row_bytes(p->width, p->height, p->bpp);
    if (need < 0 || need > p->image_count) return -1;
  }
  if (dev->image_size != p->image_count) {
    uint8_t* copy = realloc(dev->image, (size_t)p->image_count);
    if (!copy) return -1;
    dev->image = copy;
    dev->image_size = p->image_count;
  }
  return flip_image(dev->image, p->image, p->width, p->height, p->bpp, p->image_count);
}

static void camera_draw(camera_t* dev) {
  const dravexc_camera_t* p = dev->proxy;
  rtk_canvas_t* canvas = dev->dev.mainwnd->canvas;
  int w = p->width, h = p->height;
  int cw, ch;
  double sx, sy;
  rtk_canvas_get_size(canvas, &cw, &ch);
  rtk_canvas_get_scale(canvas, &sx, &sy);
  rtk_fig_show(dev->fig_image, 1);
  rtk_fig_clear(dev->fig_image);
  /* The first image goes a quarter of the canvas below the origin; from
   * then on the figure stays where the user drops it. */
  if (!dev->placed) {
    rtk_fig_origin(dev->fig_image, 0, -ch * sy / 4, 0);
    dev->placed = 1;
  }
  dev->scale = rtk_menuitem_ischecked(dev->item_scale) ? 0.01 : sx;
  rtk_fig_color_rgb32(dev->fig_image, 0x000000);
  rtk_fig_rectangle(dev->fig_image, 0, 0, 0, w * dev->scale, h * dev->scale, 0);
  rtk_fig_image(dev->fig_image, 0, 0, 0, dev->scale, w, h, p->bpp, dev->image, NULL);
  if (rtk_menuitem_ischecked(dev->item_stats)) {
    char text[64];
    snprintf(text, sizeof text, "%dx%d %dbpp", w, h, p->bpp);
    rtk_fig_text(dev->fig_image, (10 - w / 2) * dev->scale, (h / 2 - h + 10) * dev->scale, 0,
                 text);
  }
}

void camera_update(camera_t* dev) {
  dv_dev_sync(&dev->dev);
  if (dev->proxy->info.subscribed) {
    if (dv_dev_fresh(&dev->dev) && camera_take(dev) == 0) camera_draw(dev);
  } else {
    rtk_fig_show(dev->fig_image, 0);
    dev->dev.datatime = 0;
  }
}

DV_MODULE(camera, DRAVEX_CAMERA_CODE);
