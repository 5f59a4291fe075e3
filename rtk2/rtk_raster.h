/* Pixel drawing on a 0x00RRGGBB buffer, rows top first, pixel centres at
 * integer coordinates. Coordinates come in as doubles and are clipped
 * before any conversion to integers, so far-away or non-finite points are
 * safe. No antialiasing. */
#ifndef RTK2_RTK_RASTER_H
#define RTK2_RTK_RASTER_H

#include <stdint.h>

typedef struct rtk_raster {
  uint32_t* pixels;
  int width, height;
} rtk_raster_t;

void rtk_raster_fill(rtk_raster_t* r, uint32_t color);
/* A line between two points, `width` pixels thick (at least 1). */
void rtk_raster_line(rtk_raster_t* r, double x0, double y0, double x1, double y1, int width,
                     uint32_t color);
/* The pixels whose centres lie inside the polygon (even-odd). */
void rtk_raster_polygon(rtk_raster_t* r, const double (*points)[2], int count, uint32_t color);
/* The pixels whose centres lie in [x0, x1) x [y0, y1). */
void rtk_raster_box(rtk_raster_t* r, double x0, double y0, double x1, double y1, uint32_t color);

#endif
