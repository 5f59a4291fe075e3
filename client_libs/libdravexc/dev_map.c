/* The map proxy (see dravex/dravexc_map.h). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_map.h"
#include "dravex/map_tile.h"
#include "internal.h"
#include "proxy.h"

/* Downloads a grid map by request; messages pushed by the device are reported as unknown and
   change nothing. dravexc_map_get_map asks for the map's size, allocates a zeroed grid and has
   fetch_tile fill it tile by tile. The record changes only after the last tile has arrived, so a
   failed download leaves the earlier map in place. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_map_putmsg((dravexc_map_t*)device, header, data);
}

dravexc_map_t* dravexc_map_create(dravexc_client_t* client, uint32_t index) {
  dravexc_map_t* device = (dravexc_map_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_MAP_CODE, (uint16_t)index, putmsg);
  return device;
}

void dravexc_map_destroy(dravexc_map_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->cells);
  free(device);
}

int dravexc_map_subscribe(dravexc_map_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_map_unsubscribe(dravexc_map_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_map_putmsg(dravexc_map_t* device, dravex_msghdr_t* header, void* data) {
  (void)device;
  (void)data;
  dravexc__proxy_unknown(header, "map");
}

/* Fetches the tile of width x height cells at (col, row) into the grid of
 * map_width columns. 0 or -1 (with the error). */
static int fetch_tile(dravexc_map_t* device, int8_t* grid, uint32_t map_width,
                      uint32_t map_height, uint32_t col, uint32_t row, uint32_t width,
                      uint32_t height) {
  dravex_map_data_t req;
  memset(&req, 0, sizeof req);
  req.col = col;
  req.row = row;
  req.width = width;
  req.height = height;
  dravex_map_data_t* tile;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_MAP_REQ_GET_DATA, &req, (void**)&tile,
                           "map data") != 0) {
    return -1;
  }
  /* Failure is the default and only a finished copy sets 0, so each branch can fall through to the
     single release of the tile. */
  int rc = -1;
  /* The reply states its own place and size, which are checked instead of the requested ones
     because the copy uses them. The sums need 64 bits: column 4294967295 plus width 1 would wrap
     to 0 in 32 bits and pass. */
  if ((uint64_t)tile->col + tile->width > map_width ||
      (uint64_t)tile->row + tile->height > map_height) {
    dravexc__error("map tile of %u x %u cells at (%u, %u) lies outside the map",
                   tile->width, tile->height, tile->col, tile->row);
  } else if (dravex_map_inflate(tile) != 0) {
    dravexc__error("failed to uncompress map data");
  } else {
    /* Tile rows are packed tile->width apart, grid rows map_width apart. In a map 1000 columns
       wide, row 2 of a tile at column 64, row 128 starts at (128 + 2) * 1000 + 64 = 130064. */
    for (uint32_t j = 0; j < tile->height; j++)
      memcpy(grid + (size_t)(tile->row + j) * map_width + tile->col,
             tile->data + (size_t)j * tile->width, tile->width);
    rc = 0;
  }
  dravex_map_data_t_free(tile);
  return rc;
}

int dravexc_map_get_map(dravexc_map_t* device) {
  dravex_map_info_t* info;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_MAP_REQ_GET_INFO, NULL, (void**)&info,
                           "map info") != 0)
    return -1;
  float scale = info->scale;
  uint32_t width = info->width, height = info->height;
  /* Scale and size were copied out above because info is gone after this. */
  dravex_map_info_t_free(info);
  /* A cell's index i + j * width is an int. */
  if ((uint64_t)width * height > INT32_MAX) {
    dravexc__error("map of %u x %u cells refused", width, height);
    return -1;
  }
  size_t cells = (size_t)width * height;
  /* An empty map still asks for one byte, so that NULL can only mean a failed allocation. */
  int8_t* grid = (int8_t*)calloc(cells ? cells : 1, 1);
  if (!grid) {
    dravexc__error("failed to allocate memory for a map of %u x %u cells", width, height);
    return -1;
  }
  for (uint32_t row = 0; row < height; row += DRAVEXC_MAP_TILE) {
    for (uint32_t col = 0; col < width; col += DRAVEXC_MAP_TILE) {
      /* Tiles at the right and bottom edges shrink to what is left: with a map width of 100 and a
         tile size of 64, column 64 gives a width of 36. */
      uint32_t tw = width - col < DRAVEXC_MAP_TILE ? width - col : DRAVEXC_MAP_TILE;
      uint32_t th = height - row < DRAVEXC_MAP_TILE ? height - row : DRAVEXC_MAP_TILE;
      if (fetch_tile(device, grid, width, height, col, row, tw, th) != 0) {
        free(grid);
        return -1;
      }
    }
  }
  free(device->cells);
  /* An empty map is stored as NULL cells, and its one-byte grid is freed. */
  device->cells = cells ? grid : NULL;
  if (!cells) free(grid);
  device->resolution = scale;
  device->width = (int)width;
  device->height = (int)height;
  return 0;
}
