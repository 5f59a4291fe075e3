/* Compression and inflation of map tiles (see dravex/map_tile.h). */
#include "dravex/map_tile.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "dravex/error.h"

bool dravex_map_is_data_reply(const dravex_msghdr_t* hdr) {
  return hdr->addr.interf == DRAVEX_MAP_CODE && hdr->type == DRAVEX_MSGTYPE_RESP_ACK &&
         hdr->subtype == DRAVEX_MAP_REQ_GET_DATA;
}

void* dravex_map_compress(const void* p) {
  const dravex_map_data_t* tile = (const dravex_map_data_t*)p;
  dravex_map_data_t* out = (dravex_map_data_t*)calloc(1, sizeof(dravex_map_data_t));
  if (!out) return NULL;
  *out = *tile;
  /* The struct copy brought the caller's pointer along. The copy needs a buffer of its own, or
     freeing it would release the caller's cells. */
  out->data = NULL;
  out->data_count = 0;
  /* The worst-case size, so compress has room enough. len goes in as the capacity and comes back
     as the bytes used. */
  uLongf len = compressBound(tile->data_count);
  out->data = (int8_t*)malloc(len ? len : 1);
  if (!out->data) {
    free(out);
    return NULL;
  }
  int rc = compress((Bytef*)out->data, &len,
                    (const Bytef*)(tile->data ? tile->data : (const int8_t*)""),
                    tile->data_count);
  if (rc != Z_OK) {
    dravex_map_data_t_free(out);
    return NULL;
  }
  out->data_count = (uint32_t)len;
  return out;
}

int dravex_map_inflate(dravex_map_data_t* tile) {
  /* A tile holds width x height cells; that, not the compressed length,
   * bounds what the cells may inflate to. */
  uint64_t cells = (uint64_t)tile->width * tile->height;
  /* The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass this test. */
  if (cells > DRAVEX_MAP_TILE_MAX_CELLS) return -1;
  int8_t* buf = (int8_t*)calloc(cells ? (size_t)cells : 1, 1);
  if (!buf) return -1;
  uLongf len = (uLongf)cells;
  int rc = uncompress((Bytef*)buf, &len,
                      (const Bytef*)(tile->data ? tile->data : (const int8_t*)""),
                      tile->data_count);
  /* Too many cells make uncompress fail, but too few still return Z_OK with a smaller len, so both
     tests are needed. */
  if (rc != Z_OK || len != cells) {
    free(buf);
    return -1;
  }
  /* The old cells are released only after success, which keeps a refused tile unchanged. */
  free(tile->data);
  if (cells) {
    tile->data = buf;
  } else {
    free(buf);
    tile->data = NULL;
  }
  tile->data_count = (uint32_t)cells;
  return 0;
}

bool dravex_map_uncompress(void* tile) {
  if (dravex_map_inflate((dravex_map_data_t*)tile) != 0) {
    DRAVEX_ERROR("error   : failed to uncompress map data\n");
    return false;
  }
  return true;
}
