// Map tiles cross the transports with their cells compressed: data_count
// holds the compressed length on the wire and the cell count in memory.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex/transport.h"

bool dravex_map_is_data_reply(const dravex_msghdr_t* hdr) {
  return hdr->addr.interf == DRAVEX_MAP_CODE &&
         hdr->type == DRAVEX_MSGTYPE_RESP_ACK &&
         hdr->subtype == DRAVEX_MAP_REQ_GET_DATA;
}

void* dravex_map_compress(const void* p) {
  const dravex_map_data_t* tile = (const dravex_map_data_t*)p;
  dravex_map_data_t* out = (dravex_map_data_t*)calloc(1, sizeof(dravex_map_data_t));
  if (!out) return nullptr;
  *out = *tile;
  out->data = nullptr;
  out->data_count = 0;
  uLongf len = compressBound(tile->data_count);
  out->data = (int8_t*)malloc(len ? len : 1);
  if (!out->data) {
    free(out);
    return nullptr;
  }
  int rc = compress((Bytef*)out->data, &len,
                    (const Bytef*)(tile->data ? tile->data : (int8_t*)""),
                    tile->data_count);
  if (rc != Z_OK && rc != Z_STREAM_END) {
    dravex_map_data_t_free(out);
    return nullptr;
  }
  out->data_count = (uint32_t)len;
  return out;
}

bool dravex_map_uncompress(void* p) {
  dravex_map_data_t* tile = (dravex_map_data_t*)p;
  // A tile holds width x height cells; that, not the compressed length,
  // bounds what the cells may inflate to.
  uint64_t cells = (uint64_t)tile->width * tile->height;
  if (cells > 33554432u) {
    DRAVEX_ERROR("error   : failed to uncompress map data\n");
    return false;
  }
  int8_t* buf = (int8_t*)calloc(cells ? (size_t)cells : 1, 1);
  if (!buf) {
    DRAVEX_ERROR("error   : failed to uncompress map data\n");
    return false;
  }
  uLongf len = (uLongf)cells;
  int rc = uncompress((Bytef*)buf, &len,
                      (const Bytef*)(tile->data ? tile->data : (int8_t*)""),
                      tile->data_count);
  if (rc != Z_OK || len != cells) {
    free(buf);
    DRAVEX_ERROR("error   : failed to uncompress map data\n");
    return false;
  }
  free(tile->data);
  tile->data = cells ? buf : nullptr;
  if (!cells) free(buf);
  tile->data_count = (uint32_t)cells;
  return true;
}
