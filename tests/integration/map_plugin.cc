// A test-only driver for the client's map proxy, loaded as a plug-in:
// "gridmap" provides map:0, a fixed grid of 700 x 500 cells at 0.05 m with
// cell (i, j) = (i + j) mod 3 - 1, and answers the map information and
// map data requests. It runs in the server's main loop.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/message.h"

namespace {

const uint32_t kWidth = 700;
const uint32_t kHeight = 500;

class GridMap : public Driver {
 public:
  GridMap(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_MAP_CODE) {}

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override {
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO,
                              provided_addr)) {
      dravex_map_info_t info;
      memset(&info, 0, sizeof info);
      info.scale = 0.05f;
      info.width = kWidth;
      info.height = kHeight;
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_INFO,
              &info, sizeof info, nullptr, true);
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA,
                              provided_addr) &&
        data) {
      dravex_map_data_t tile = *(dravex_map_data_t*)data;
      if ((uint64_t)tile.col + tile.width > kWidth ||
          (uint64_t)tile.row + tile.height > kHeight) {
        Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK,
                DRAVEX_MAP_REQ_GET_DATA, nullptr, 0, nullptr, true);
        return 0;
      }
      std::vector<int8_t> cells;
      cells.reserve((size_t)tile.width * tile.height);
      for (uint32_t j = tile.row; j < tile.row + tile.height; j++)
        for (uint32_t i = tile.col; i < tile.col + tile.width; i++)
          cells.push_back((int8_t)((i + j) % 3) - 1);
      tile.data_count = (uint32_t)cells.size();
      tile.data = cells.data();
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_DATA,
              &tile, sizeof tile, nullptr, true);
      return 0;
    }
    return -1;
  }
};

Driver* GridMap_Init(ConfigFile* cf, int section) { return new GridMap(cf, section); }

}  // namespace

extern "C" int dravex_driver_init(DriverTable* table) {
  table->AddDriver("gridmap", GridMap_Init);
  return 0;
}
