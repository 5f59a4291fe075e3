// Stand-ins for the input devices of the map drivers (see fake_maps.h).
#include "dravex_test/fake_maps.h"

#include <string.h>

#include "dravex/configfile.h"

namespace dravex_test {

FakeMap::FakeMap(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_MAP_CODE) {}

// The cells are given row by row and must number width x height, because Serve indexes them by
// these sizes.
void FakeMap::SetGrid(float scale, uint32_t width, uint32_t height, std::vector<int8_t> cells,
                      dravex_pose2d_t origin) {
  info_.scale = scale;
  info_.width = width;
  info_.height = height;
  info_.origin = origin;
  cells_ = std::move(cells);
}

// Answers the requests kept by kHold, oldest first, and returns how many there were. They get full
// tiles, whatever the mode is now.
size_t FakeMap::Release() {
  size_t n = held_.size();
  while (!held_.empty()) {
    // Taken out of the queue but kept alive here, because the header and payload passed to Serve
    // belong to it.
    std::unique_ptr<Message> m = std::move(held_.front());
    held_.pop_front();
    Serve(m->Queue, m->GetHeader(), m->GetPayload(), false);
  }
  return n;
}

void FakeMap::Serve(QueuePointer& reply, dravex_msghdr_t* hdr, void* data, bool short_tile) {
  if (hdr->subtype == DRAVEX_MAP_REQ_GET_INFO) {
    Publish(provided_addr, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &info_);
    return;
  }
  // The answer starts as a copy of the request, so it repeats the position and size that were
  // asked for.
  dravex_map_data_t tile = *static_cast<dravex_map_data_t*>(data);
  // Added in 64 bits: a column of 4294967295 plus a width of 2 would wrap to 1 in 32 bits and
  // pass. A tile reaching beyond the grid is refused, not clipped.
  if ((uint64_t)tile.col + tile.width > info_.width ||
      (uint64_t)tile.row + tile.height > info_.height) {
    Publish(provided_addr, reply, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
    return;
  }
  std::vector<int8_t> out;
  // Copies the tile row by row. In a grid 10 wide, a tile at column 2, row 3 finds its cell i = 1,
  // j = 1 at (3 + 1) x 10 + 2 + 1 = 43.
  for (uint32_t j = 0; j < tile.height; j++)
    for (uint32_t i = 0; i < tile.width; i++)
      out.push_back(cells_[((size_t)tile.row + j) * info_.width + tile.col + i]);
  // The count below is taken after this, so it agrees with the data but falls one short of width x
  // height.
  if (short_tile && !out.empty()) out.pop_back();
  tile.data_count = (uint32_t)out.size();
  // Borrowed from out, which has to outlive the Publish call.
  tile.data = out.data();
  Publish(provided_addr, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &tile);
}

// Records the request first and then treats it by the mode set for its subtype, so refused and
// held requests show in the counts as well. Returning -1 means that nothing was published or kept.
int FakeMap::ProcessMessage(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) {
  bool info = Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO, provided_addr);
  bool tile = Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA, provided_addr);
  if (!info && !(tile && data && hdr->size >= sizeof(dravex_map_data_t))) return -1;
  if (info) info_requests_++;
  if (tile) tiles_.push_back(*static_cast<dravex_map_data_t*>(data));
  // A subtype without a mode is served; count avoids creating an entry by looking.
  Mode mode = modes_.count(hdr->subtype) ? modes_[hdr->subtype] : kServe;
  switch (mode) {
    case kRefuse:
      return -1;
    case kHold:
      // The reply queue is stored with the request, so that Release can still answer the client
      // who asked.
      held_.push_back(std::unique_ptr<Message>(new Message(*hdr, data, reply, true)));
      return 0;
    case kServe:
    case kShort:
      Serve(reply, hdr, data, mode == kShort);
      return 0;
  }
  return -1;
}

FakeVectorMap::FakeVectorMap(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_VECTORMAP_CODE) {}

void FakeVectorMap::SetMap(dravex_extent2d_t extent, std::vector<FakeLayer> layers) {
  extent_ = extent;
  layers_ = std::move(layers);
}

// Looks with find, as a const method cannot let the map add an entry; a subtype never asked for
// gives 0.
int FakeVectorMap::Requests(uint8_t subtype) const {
  auto it = requests_.find(subtype);
  return it == requests_.end() ? 0 : it->second;
}

int FakeVectorMap::ProcessMessage(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) {
  if (hdr->type != DRAVEX_MSGTYPE_REQ ||
      !Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, hdr->subtype, provided_addr))
    return -1;
  // Counted before anything is decided, so refused and unknown requests are included.
  requests_[hdr->subtype]++;
  if (hdr->subtype == DRAVEX_VECTORMAP_REQ_GET_MAP_INFO) {
    if (refuse_info_) return -1;
    std::vector<dravex_vectormap_layer_info_t> infos(layers_.size());
    for (size_t i = 0; i < layers_.size(); i++) {
      // The count includes the terminating zero.
      infos[i].name_count = (uint32_t)layers_[i].name.size() + 1;
      // Points into layers_ instead of copying; the cast drops const because the message structure
      // wants a plain pointer.
      infos[i].name = const_cast<char*>(layers_[i].name.c_str());
      infos[i].extent = extent_;
    }
    dravex_vectormap_info_t info;
    memset(&info, 0, sizeof info);
    info.layers_count = (uint32_t)infos.size();
    info.layers = infos.data();
    info.extent = extent_;
    Publish(provided_addr, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &info);
    return 0;
  }
  if (hdr->subtype == DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA && data &&
      hdr->size >= sizeof(dravex_vectormap_layer_data_t)) {
    const dravex_vectormap_layer_data_t* want =
        static_cast<const dravex_vectormap_layer_data_t*>(data);
    // The name is bounded by its count, so one sent without a terminating zero is not read past
    // its end.
    std::string name = want->name ? std::string(want->name, strnlen(want->name, want->name_count))
                                  : std::string();
    for (FakeLayer& layer : layers_) {
      // A name that matches no layer runs out of the loop and is refused.
      if (layer.name != name) continue;
      std::vector<dravex_vectormap_feature_data_t> features(layer.features.size());
      for (size_t i = 0; i < features.size(); i++) {
        memset(&features[i], 0, sizeof features[i]);
        FakeFeature& f = layer.features[i];
        // An unnamed feature keeps the null pointer and zero count from the memset.
        if (!f.name.empty()) {
          features[i].name_count = (uint32_t)f.name.size() + 1;
          features[i].name = const_cast<char*>(f.name.c_str());
        }
        features[i].wkb_count = (uint32_t)f.wkb.size();
        features[i].wkb = f.wkb.data();
      }
      dravex_vectormap_layer_data_t answer;
      memset(&answer, 0, sizeof answer);
      answer.name_count = (uint32_t)layer.name.size() + 1;
      answer.name = const_cast<char*>(layer.name.c_str());
      answer.features_count = (uint32_t)features.size();
      answer.features = features.data();
      Publish(provided_addr, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &answer);
      return 0;
    }
  }
  return -1;
}

namespace {

// Appends four bytes in either order: 1 becomes 1, 0, 0, 0 when le is set and 0, 0, 0, 1
// otherwise.
void PutU32(std::vector<uint8_t>* out, uint32_t v, bool le) {
  for (int k = 0; k < 4; k++) out->push_back((uint8_t)(v >> (le ? 8 * k : 24 - 8 * k)));
}

void PutDouble(std::vector<uint8_t>* out, double d, bool le) {
  uint64_t v;
  // Copies the bit pattern, so the shifts below can take the double apart; a cast would convert
  // its value.
  memcpy(&v, &d, sizeof v);
  for (int k = 0; k < 8; k++) out->push_back((uint8_t)(v >> (le ? 8 * k : 56 - 8 * k)));
}

}  // namespace

// Builds a well-known binary point: the byte-order flag, the type 1, then x and y, 21 bytes in
// all. The flag is a single byte, so it reads the same in both orders.
std::vector<uint8_t> WkbPoint(double x, double y, bool little_endian) {
  std::vector<uint8_t> out{(uint8_t)(little_endian ? 1 : 0)};
  PutU32(&out, 1, little_endian);
  PutDouble(&out, x, little_endian);
  PutDouble(&out, y, little_endian);
  return out;
}

// As for a point, but with type 2 and a point count before the coordinates: 9 bytes plus 16 for
// each point, so two points take 41. An empty list gives a valid header with a count of 0.
std::vector<uint8_t> WkbLineString(const std::vector<std::pair<double, double>>& points,
                                   bool little_endian) {
  std::vector<uint8_t> out{(uint8_t)(little_endian ? 1 : 0)};
  PutU32(&out, 2, little_endian);
  PutU32(&out, (uint32_t)points.size(), little_endian);
  for (const auto& p : points) {
    PutDouble(&out, p.first, little_endian);
    PutDouble(&out, p.second, little_endian);
  }
  return out;
}

}  // namespace dravex_test
