/* The graphics3d proxy: draws in a 3-D scene device (interface 58).
 *
 * Drawing is by commands only; the proxy receives no data. Primitives are
 * drawn in the record's colour, red after creation until
 * dravexc_graphics3d_setcolor changes it. */
#ifndef DRAVEX_DRAVEXC_GRAPHICS3D_H
#define DRAVEX_DRAVEXC_GRAPHICS3D_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_graphics3d {
  dravexc_device_t info;
  /* The colour of what is drawn next. */
  dravex_color_t color;
} dravexc_graphics3d_t;

DRAVEXC_EXPORT dravexc_graphics3d_t* dravexc_graphics3d_create(
    dravexc_client_t* client, uint32_t index);
DRAVEXC_EXPORT void dravexc_graphics3d_destroy(dravexc_graphics3d_t* device);
DRAVEXC_EXPORT int dravexc_graphics3d_subscribe(dravexc_graphics3d_t* device,
                                                int access);
DRAVEXC_EXPORT int dravexc_graphics3d_unsubscribe(dravexc_graphics3d_t* device);

/* Sets the drawing colour; 0. */
DRAVEXC_EXPORT int dravexc_graphics3d_setcolor(dravexc_graphics3d_t* device,
                                               dravex_color_t col);
/* Commands; each returns the write result. The points stay the caller's;
 * mode names the primitive and is passed through. */
DRAVEXC_EXPORT int dravexc_graphics3d_clear(dravexc_graphics3d_t* device);
DRAVEXC_EXPORT int dravexc_graphics3d_draw(dravexc_graphics3d_t* device,
                                           int mode, dravex_point_3d_t* pts,
                                           int count);
DRAVEXC_EXPORT int dravexc_graphics3d_translate(dravexc_graphics3d_t* device,
                                                double x, double y, double z);
/* Turns by a (rad) about the axis (x, y, z). */
DRAVEXC_EXPORT int dravexc_graphics3d_rotate(dravexc_graphics3d_t* device,
                                             double a, double x, double y,
                                             double z);

#ifdef __cplusplus
}
#endif

#endif
