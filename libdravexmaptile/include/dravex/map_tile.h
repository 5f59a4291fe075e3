/* Map tiles cross the network with their cells compressed (zlib): on the
 * wire a tile's data_count holds the compressed length, in memory the cell
 * count. The server's transports compress on writing and inflate on
 * reading; the client library's map proxy inflates the tiles it fetches.
 * A tile inflates into exactly width x height cells, never more than
 * DRAVEX_MAP_TILE_MAX_CELLS, whatever its compressed length. */
#ifndef DRAVEX_MAP_TILE_H
#define DRAVEX_MAP_TILE_H

#include <stdbool.h>

#include "dravex/catalogue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most cells one tile may hold (32 MiB). */
#define DRAVEX_MAP_TILE_MAX_CELLS 33554432u

/* True for a map data reply (an acknowledgement of map request 2), the
 * message whose cells travel compressed. */
bool dravex_map_is_data_reply(const dravex_msghdr_t* hdr);

/* A copy of the tile (a dravex_map_data_t) with its cells compressed,
 * released with dravex_map_data_t_free; NULL on failure. */
void* dravex_map_compress(const void* tile);

/* Inflates the cells of a decoded tile in place: data_count becomes
 * width x height. 0, or -1 without a word when the cells do not inflate to
 * exactly that many, are no zlib stream, or the tile is too large or cannot
 * be allocated; the tile is then unchanged. */
int dravex_map_inflate(dravex_map_data_t* tile);

/* dravex_map_inflate for the transports: false after the error
 * "error   : failed to uncompress map data". */
bool dravex_map_uncompress(void* tile);

#ifdef __cplusplus
}
#endif

#endif
