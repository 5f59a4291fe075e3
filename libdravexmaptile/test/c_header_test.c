/* Compiled as C: the map tile header must be valid C on its own. */
#include "dravex/map_tile.h"

int map_tile_c_header_check(void) {
  dravex_msghdr_t h = {{0, 0, DRAVEX_MAP_CODE, 0}, DRAVEX_MSGTYPE_RESP_ACK,
                       DRAVEX_MAP_REQ_GET_DATA, 0, 0, 0};
  return dravex_map_is_data_reply(&h) ? 0 : -1;
}
