/* What the text modules (power, wifi, dio, aio) share: a device shown as one
 * text beside the robot, black, redrawn when its data time changes and
 * hidden while the device is not subscribed. Each module supplies its proxy
 * and the function that builds its text. */
#ifndef RORUDUD_DV_TEXT_H
#define RORUDUD_DV_TEXT_H

#include <stddef.h>
#include <stdlib.h>

#include "dv_dev.h"

/* Builds the text of the proxy's data into text (size bytes); -1 when no
 * text is to be shown. */
typedef int (*dv_text_format_t)(const void* proxy, char* text, size_t size);

typedef struct dv_text {
  dv_dev_t dev;
  rtk_fig_t* text_fig; /* layer 50, on the robot's frame */
  double x, y;         /* where the text stands */
  size_t size;         /* the text buffer's size */
  dv_text_format_t format;
} dv_text_t;

/* The common part of create and the text figure; "Subscribe" is set to
 * `subscribe`. The module sets up its proxy with DV_PROXY_INIT afterwards.
 * 0 or -1. */
int dv_text_init(dv_text_t* t, mainwnd_t* mainwnd, const char* source, const char* name,
                 int index, const char* drivername, int subscribe, double x, double y,
                 size_t size, dv_text_format_t format);
/* Subscription steps, then drawing (see above). */
void dv_text_update(dv_text_t* t);
/* Unsubscribes and releases the figure and menu records; the module then
 * destroys its proxy. */
void dv_text_term(dv_text_t* t);

/* A whole text module: its record, its three functions and its row of the
 * module table, for the interface's proxy, the text's place, its buffer
 * size and its format function. */
#define DV_TEXT_MODULE(iface, code, x, y, size, format)                                      \
  struct iface {                                                                            \
    dv_text_t text;                                                                         \
    dravexc_##iface##_t* proxy;                                                             \
  };                                                                                        \
  DV_PROXY_CALLS(iface)                                                                     \
  iface##_t* iface##_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,        \
                            const char* drivername, int subscribe) {                        \
    iface##_t* dev = calloc(1, sizeof *dev);                                                \
    if (!dev) return NULL;                                                                  \
    dev->proxy = dravexc_##iface##_create(client, (uint32_t)index);                        \
    if (!dev->proxy || dv_text_init(&dev->text, mainwnd, "utils/rorudud/dv_dev_" #iface,   \
                                    #iface, index, drivername, subscribe, x, y, size,       \
                                    format) != 0) {                                         \
      dravexc_##iface##_destroy(dev->proxy);                                                \
      free(dev);                                                                            \
      return NULL;                                                                          \
    }                                                                                       \
    DV_PROXY_INIT(&dev->text.dev, iface, dev->proxy);                                       \
    return dev;                                                                             \
  }                                                                                         \
  void iface##_update(iface##_t* dev) { dv_text_update(&dev->text); }                       \
  void iface##_destroy(iface##_t* dev) {                                                    \
    if (!dev) return;                                                                       \
    dv_text_term(&dev->text);                                                               \
    dravexc_##iface##_destroy(dev->proxy);                                                  \
    free(dev);                                                                              \
  }                                                                                         \
  DV_MODULE(iface, code)

/* Appends what fits of piece to text (size bytes, terminated). */
void dv_text_append(char* text, size_t size, const char* piece);
/* Appends the whole line when the text then holds at most size - 1
 * characters; otherwise leaves the text as it is and returns -1. */
int dv_text_append_whole(char* text, size_t size, const char* line);

#endif
