/* Ranges through the occupancy map: the distance a beam travels from a
 * point before it meets a cell that is not free. */
#ifndef AMCL_MAP_RANGE_H
#define AMCL_MAP_RANGE_H

#include "map.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The distance (m) from the cell of (ox, oy) along heading oa to the first
 * cell that is off the map or not free (unknown cells stop the ray as
 * occupied ones do), measured between cell indices; max_range when no such
 * cell lies before the cell of the end point. A start in a cell that stops
 * the ray gives 0, and so does a start, heading or max_range that is not a
 * finite number. */
double map_calc_range(map_t* map, double ox, double oy, double oa, double max_range);

#ifdef __cplusplus
}
#endif

#endif
