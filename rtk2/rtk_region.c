/* A damage region kept as one bounding rectangle. */
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

#include "rtk2/rtk.h"

/* Tracks a damaged area as a single rectangle that grows to enclose whatever is added, so it may
   cover more than was damaged. Zero width or height means empty, which is how a new or reset
   region starts. The layout check keeps the casts to GdkRectangle valid, since GDK does the union
   and intersection. */
_Static_assert(sizeof(rtk_region_t) == sizeof(GdkRectangle) &&
                   offsetof(rtk_region_t, x) == offsetof(GdkRectangle, x) &&
                   offsetof(rtk_region_t, y) == offsetof(GdkRectangle, y) &&
                   offsetof(rtk_region_t, width) == offsetof(GdkRectangle, width) &&
                   offsetof(rtk_region_t, height) == offsetof(GdkRectangle, height),
               "a region is a GdkRectangle");

static long long area(const rtk_region_t* r) { return (long long)r->width * r->height; }

rtk_region_t* rtk_region_create(void) { return calloc(1, sizeof(rtk_region_t)); }

void rtk_region_destroy(rtk_region_t* region) { free(region); }

void rtk_region_set_empty(rtk_region_t* region) {
  region->x = region->y = region->width = region->height = 0;
}

void rtk_region_set_union(rtk_region_t* region, const rtk_region_t* other) {
  /* An empty rectangle would still drag the bounding box towards its x and y, so empties on either
     side never reach gdk_rectangle_union. */
  if (area(other) <= 0) return;
  if (area(region) <= 0) {
    *region = *other;
    return;
  }
  gdk_rectangle_union((GdkRectangle*)region, (GdkRectangle*)(void*)other, (GdkRectangle*)region);
}

static int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

void rtk_region_set_union_rect(rtk_region_t* region, int ax, int ay, int bx, int by) {
  /* Both corners are inclusive, hence the + 1: ax 2 and bx 5 give width 4. The sums run in long
     long because bx - ax can overflow int. */
  long long w = (long long)bx - ax + 1, h = (long long)by - ay + 1;
  rtk_region_t r;
  r.x = ax > 0 ? ax : 0;
  r.y = ay > 0 ? ay : 0;
  r.width = w > 0 ? clamp_int(w) : 0;
  r.height = h > 0 ? clamp_int(h) : 0;
  if (area(&r) <= 0) return;
  rtk_region_set_union(region, &r);
}

void rtk_region_get_brect(const rtk_region_t* region, GdkRectangle* rect) {
  rect->x = region->x;
  rect->y = region->y;
  rect->width = region->width;
  rect->height = region->height;
}

int rtk_region_test_empty(const rtk_region_t* region) { return area(region) == 0; }

int rtk_region_test_intersect(const rtk_region_t* a, const rtk_region_t* b) {
  GdkRectangle both;
  return gdk_rectangle_intersect((GdkRectangle*)(void*)a, (GdkRectangle*)(void*)b, &both) ? 1 : 0;
}
