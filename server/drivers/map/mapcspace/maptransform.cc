// The base of the map transforms (see maptransform.h).
#include "maptransform.h"

#include <math.h>
#include <string.h>

#include <new>

#include "dravex/configfile.h"
#include "dravex/error.h"
#include "maptiles.h"

// Fetches the whole input map after set-up, lets the derived class transform it once, and then
// answers clients from the result. Setup queues a request of the driver's own; its answer gives
// the map's size, and each tile's answer asks for the next until the map is complete and Transform
// runs. The variable asked_ carries the current tile from one step to the next, and ready_ tells
// whether there is a result to serve. Each way out of the fetch goes through EndFetch, which
// finishes that request in the relay.
MapTransform::MapTransform(ConfigFile* cf, int section)
    : ComposedDriver(cf, section, DRAVEX_MAP_CODE, "map") {
  if (GetError() != 0) return;
  if (!ReadInput(cf, section, DRAVEX_MAP_CODE)) {
    DRAVEX_ERROR("error   : must require a map device\n");
    SetError(-1, "no required map device");
  }
}

MapTransform::~MapTransform() {}

// Returns before the map has been fetched: success means only that the input is subscribed to and
// the fetch is queued.
int MapTransform::Setup() {
  ready_ = false;
  in_cells.clear();
  out_cells.clear();
  if (SubscribeRequiredInput("map") != 0) return -1;
  SubmitOwn(DRAVEX_MAP_REQ_GET_INFO);
  return 0;
}

int MapTransform::Shutdown() {
  ready_ = false;
  ComposedDriver::Shutdown();
  // Assigning an empty vector gives the memory back, which clear() need not do.
  in_cells = std::vector<int8_t>();
  out_cells = std::vector<int8_t>();
  return 0;
}

bool MapTransform::ServedRequest(uint8_t subtype, size_t* record_size) const {
  if (subtype == DRAVEX_MAP_REQ_GET_INFO) {
    *record_size = 0;
    return true;
  }
  if (subtype == DRAVEX_MAP_REQ_GET_DATA) {
    *record_size = sizeof(dravex_map_data_t);
    return true;
  }
  return false;
}

void MapTransform::StartRequest(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (!relay.CurrentIsOwn()) {
    Serve(hdr, data);
    return;
  }
  // If nothing could be forwarded, no answer will come to carry the fetch on, so it ends here.
  if (!relay.Forward(DRAVEX_MAP_REQ_GET_INFO)) EndFetch(false);
}

void MapTransform::AskTile() {
  dravex_map_data_t req = MapTileRequest(asked_);
  if (!relay.Forward(DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req)) EndFetch(false);
}

bool MapTransform::TakeInfo(dravex_msghdr_t* hdr, void* data) {
  dravex_map_info_t* info = RecordOf<dravex_map_info_t>(hdr, data);
  if (!info) {
    DRAVEX_WARN("warning : map information of the input without its record\n");
    return false;
  }
  // The input is another device: nothing it says is taken on trust.
  if (!(info->scale > 0) || !std::isfinite(info->scale) || !std::isfinite(info->origin.x) ||
      !std::isfinite(info->origin.y) || !std::isfinite(info->origin.yaw)) {
    DRAVEX_WARN("warning : input map has a scale or origin that is no number (scale %g)\n",
                info->scale);
    return false;
  }
  // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32.
  uint64_t cells = (uint64_t)info->width * info->height;
  if (cells == 0 || cells > kMapMaxCells) {
    DRAVEX_WARN("warning : input map of %u x %u cells refused\n", info->width, info->height);
    return false;
  }
  in_info = *info;
  try {
    in_cells.assign((size_t)cells, 0);
  } catch (const std::bad_alloc&) {
    DRAVEX_ERROR("error   : cannot allocate space for the input map\n");
    return false;
  }
  FirstFetchTile(in_info.width, in_info.height, &asked_);
  return true;
}

bool MapTransform::TakeTile(dravex_msghdr_t* hdr, void* data) {
  dravex_map_data_t* tile = RecordOf<dravex_map_data_t>(hdr, data);
  // The reply has to match the tile asked for before the copy below, which takes its offsets and
  // lengths from asked_.
  if (!tile || !MapTileReplyFits(asked_, *tile)) {
    DRAVEX_WARN("warning : input map tile at %u, %u is not the %u x %u cells asked for; map "
                "refused\n",
                asked_.col, asked_.row, asked_.width, asked_.height);
    return false;
  }
  // Rows lie close together in the tile but a map width apart in the map. With a map 100 wide and
  // a tile 20 wide at column 10, row 5, its row 2 goes from offset 40 to 7 * 100 + 10 = 710.
  for (uint32_t j = 0; j < asked_.height; j++)
    memcpy(in_cells.data() + ((size_t)asked_.row + j) * in_info.width + asked_.col,
           tile->data + (size_t)j * asked_.width, asked_.width);
  return true;
}

int MapTransform::TranslateAnswer(dravex_msghdr_t* hdr, void* data) {
  // Only the fetch forwards anything.
  if (hdr->type != DRAVEX_MSGTYPE_RESP_ACK) {
    DRAVEX_WARN("warning : input map refused request %d\n", hdr->subtype);
    EndFetch(false);
    return 0;
  }
  if (hdr->subtype == DRAVEX_MAP_REQ_GET_INFO) {
    if (!TakeInfo(hdr, data)) {
      EndFetch(false);
      return 0;
    }
    AskTile();
    return 0;
  }
  if (!TakeTile(hdr, data)) {
    EndFetch(false);
    return 0;
  }
  // Moves asked_ on to the next tile; false means the one just stored was the last.
  if (NextFetchTile(in_info.width, in_info.height, &asked_)) {
    AskTile();
    return 0;
  }
  int r = Transform();
  in_cells = std::vector<int8_t>();
  // Serve cuts tiles out of out_cells by the size in out_info, so a transform whose two results
  // disagree counts as failed.
  if (r == 0 && out_cells.size() != (size_t)out_info.width * out_info.height) r = -1;
  EndFetch(r == 0);
  return 0;
}

void MapTransform::EndFetch(bool ok) {
  // Settled before relay.Finish(), so that whatever request comes next already sees the outcome.
  ready_ = ok;
  if (!ok) {
    in_cells = std::vector<int8_t>();
    out_cells = std::vector<int8_t>();
  }
  relay.Finish();
}

void MapTransform::Serve(dravex_msghdr_t* hdr, void* data) {
  // Covers both a fetch not yet done and one that failed; clients are refused at once instead of
  // being kept waiting.
  if (!ready_) {
    Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
    return;
  }
  if (hdr->subtype == DRAVEX_MAP_REQ_GET_INFO) {
    Answer(DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &out_info);
    return;
  }
  // The client's rectangle is first fitted to the output map, whose size a transform may have made
  // different from the input's.
  MapTile t = ClampMapTile(out_info.width, out_info.height, *static_cast<dravex_map_data_t*>(data));
  std::vector<int8_t> cells;
  dravex_map_data_t answer;
  if (!CutMapTile(out_cells.data(), out_info.width, t, &cells, &answer)) {
    DRAVEX_ERROR("error   : cannot allocate space for map data\n");
    Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
    return;
  }
  Answer(DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &answer);
}
