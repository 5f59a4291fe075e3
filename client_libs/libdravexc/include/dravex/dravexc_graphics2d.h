/* The graphics2d proxy: draws on a 2-D canvas device (interface 55).
 *
 * Drawing is by commands only; the proxy receives no data. Points, lines
 * and outlines are drawn in the record's colour, red after creation until
 * dravexc_graphics2d_setcolor changes it. */
#ifndef DRAVEX_DRAVEXC_GRAPHICS2D_H
#define DRAVEX_DRAVEXC_GRAPHICS2D_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_graphics2d {
  dravexc_device_t info;
  /* The colour of what is drawn next. */
  dravex_color_t color;
} dravexc_graphics2d_t;

DRAVEXC_EXPORT dravexc_graphics2d_t* dravexc_graphics2d_create(
    dravexc_client_t* client, uint32_t index);
DRAVEXC_EXPORT void dravexc_graphics2d_destroy(dravexc_graphics2d_t* device);
DRAVEXC_EXPORT int dravexc_graphics2d_subscribe(dravexc_graphics2d_t* device,
                                                int access);
DRAVEXC_EXPORT int dravexc_graphics2d_unsubscribe(dravexc_graphics2d_t* device);

/* Sets the drawing colour; 0. */
DRAVEXC_EXPORT int dravexc_graphics2d_setcolor(dravexc_graphics2d_t* device,
                                               dravex_color_t col);
/* Commands; each returns the write result. The points stay the caller's. */
DRAVEXC_EXPORT int dravexc_graphics2d_clear(dravexc_graphics2d_t* device);
DRAVEXC_EXPORT int dravexc_graphics2d_draw_points(dravexc_graphics2d_t* device,
                                                  dravex_point_2d_t* pts,
                                                  int count);
DRAVEXC_EXPORT int dravexc_graphics2d_draw_polyline(
    dravexc_graphics2d_t* device, dravex_point_2d_t* pts, int count);
/* The outline in the record's colour; filled with fill_color when filled is
 * non-zero (a zero fill colour is sent otherwise). */
DRAVEXC_EXPORT int dravexc_graphics2d_draw_polygon(dravexc_graphics2d_t* device,
                                                   dravex_point_2d_t* pts,
                                                   int count, int filled,
                                                   dravex_color_t fill_color);

#ifdef __cplusplus
}
#endif

#endif
