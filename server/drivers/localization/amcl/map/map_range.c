/* The ray cast through the occupancy map (see map_range.h). */
#define _DEFAULT_SOURCE /* M_PI */
#include "map_range.h"

#include <float.h>
#include <math.h>

/* Cell indices are computed in double precision and held within this bound
 * before they become ints: a ray never takes more steps than the map is
 * wide or high (it stops once off the map), so a clamped far end changes
 * nothing, while a point far off the map cannot overflow the conversion. */
#define MAP_RANGE_INDEX_LIMIT 1073741824.0

static int map_index(double world, double origin, double scale, int size) {
  double v = (world - origin) / scale + 0.5;
  if (!(v > -MAP_RANGE_INDEX_LIMIT)) v = -MAP_RANGE_INDEX_LIMIT;
  if (v > MAP_RANGE_INDEX_LIMIT) v = MAP_RANGE_INDEX_LIMIT;
  /* floor(v), exactly, without a library call: this runs once per cell the
   * ray passes. */
  int i = (int)v;
  if ((double)i > v) i--;
  return i + size / 2;
}

static int map_gx(const map_t* map, double x) {
  return map_index(x, map->origin_x, map->scale, map->size_x);
}

static int map_gy(const map_t* map, double y) {
  return map_index(y, map->origin_y, map->scale, map->size_y);
}

/* Off the map, or a cell that is not free. */
static int map_stops(const map_t* map, int i, int j) {
  if (i < 0 || i >= map->size_x || j < 0 || j >= map->size_y) return 1;
  return map->cells[i + (long)j * map->size_x].occupancy != -1;
}

static double map_cell_distance(const map_t* map, int di, int dj) {
  return sqrt((double)di * di + (double)dj * dj) * map->scale;
}

double map_calc_range(map_t* map, double ox, double oy, double oa, double max_range) {
  if (!isfinite(ox) || !isfinite(oy) || !isfinite(oa) || !isfinite(max_range)) return 0.0;
  /* The start cell first, also for a ray too short to leave it. */
  if (map_stops(map, map_gx(map, ox), map_gy(map, oy))) return 0.0;

  /* Along a diagonal the ray steps along y. No double heading is exactly
   * 45 degrees, and cos and sin of the nearest ones differ only by their own
   * rounding: a difference that small counts as none. */
  if (fabs(cos(oa)) - fabs(sin(oa)) > 4 * DBL_EPSILON) {
    /* Mostly along x: one cell column per step. */
    int i0 = map_gx(map, ox);
    int i1 = map_gx(map, ox + max_range * cos(oa));
    int j0 = map_gy(map, oy);
    double a = tan(oa) * map->scale;
    int step = i0 < i1 ? 1 : -1;
    for (int i = i0; i != i1; i += step) {
      int j = map_gy(map, oy + (i - i0) * a);
      if (map_stops(map, i, j)) return map_cell_distance(map, i - i0, j - j0);
    }
  } else {
    /* Mostly along y (exactly 45 degrees included). */
    int j0 = map_gy(map, oy);
    int j1 = map_gy(map, oy + max_range * sin(oa));
    int i0 = map_gx(map, ox);
    double a = tan(M_PI / 2 - oa) * map->scale;
    int step = j0 < j1 ? 1 : -1;
    for (int j = j0; j != j1; j += step) {
      int i = map_gx(map, ox + (j - j0) * a);
      if (map_stops(map, i, j)) return map_cell_distance(map, i - i0, j - j0);
    }
  }
  return max_range;
}
