/* The map proxy: the client's copy of an occupancy grid (interface 42).
 *
 * dravexc_map_get_map fetches the whole grid: the map's information, then
 * the cells in tiles of at most DRAVEXC_MAP_TILE x DRAVEXC_MAP_TILE cells,
 * each inflated as it arrives (tiles travel compressed). The record changes
 * only once every tile arrived; on any failure it keeps the previous map. */
#ifndef DRAVEX_DRAVEXC_MAP_H
#define DRAVEX_DRAVEXC_MAP_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The side of the largest tile asked for, in cells. */
#define DRAVEXC_MAP_TILE 640

typedef struct dravexc_map {
  dravexc_device_t info;
  /* m per cell. */
  double resolution;
  /* Cells along x and along y. */
  int width;
  int height;
  /* width x height cells, row-major: cell (i, j) at i + j * width;
   * -1 free, 0 unknown, +1 occupied. */
  int8_t* cells;
} dravexc_map_t;

/* A zeroed proxy for map:index of the client, registered with it; NULL when
 * it cannot be allocated. */
DRAVEXC_EXPORT dravexc_map_t* dravexc_map_create(dravexc_client_t* client,
                                                 uint32_t index);
/* Unregisters the proxy and releases it with its cells. */
DRAVEXC_EXPORT void dravexc_map_destroy(dravexc_map_t* device);
DRAVEXC_EXPORT int dravexc_map_subscribe(dravexc_map_t* device, int access);
DRAVEXC_EXPORT int dravexc_map_unsubscribe(dravexc_map_t* device);
/* A map device sends no data: every message is reported and ignored. */
DRAVEXC_EXPORT void dravexc_map_putmsg(dravexc_map_t* device, dravex_msghdr_t* header,
                                       void* data);

/* Fetches the whole grid: 0, or -1 on any failure (the previous map stays
 * and dravexc_error_str says why). */
DRAVEXC_EXPORT int dravexc_map_get_map(dravexc_map_t* device);

#ifdef __cplusplus
}
#endif

#endif
