// Stand-ins for the input devices of the map drivers, for the in-process
// harness: a map device serving a given grid, and a vector map serving
// layers of hand-built WKB features. Both are drivers without thread that
// answer in the thread updating the drivers.
//
//   h.Register("fakemap", dravex_test::FakeMap::Factory);
//   ... provides = [map:0] ...
//   auto* map = h.GetDriverAs<dravex_test::FakeMap>(h.Addr(DRAVEX_MAP_CODE, 0));
//   map->SetGrid(0.05f, 10, 10, cells);
//   map->SetMode(DRAVEX_MAP_REQ_GET_DATA, dravex_test::FakeMap::kHold);
#ifndef DRAVEX_TEST_FAKE_MAPS_H
#define DRAVEX_TEST_FAKE_MAPS_H

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/message.h"

class ConfigFile;

namespace dravex_test {

class FakeMap : public Driver {
 public:
  // How requests of a subtype (information 1, data 2) are answered.
  enum Mode {
    kServe,   // from the grid
    kRefuse,  // refused
    kHold,    // not until Release
    kShort,   // tiles one cell short of what was asked (information served)
  };

  FakeMap(ConfigFile* cf, int section);
  static Driver* Factory(ConfigFile* cf, int section) { return new FakeMap(cf, section); }

  // The grid served: width x height cells, row-major.
  void SetGrid(float scale, uint32_t width, uint32_t height, std::vector<int8_t> cells,
               dravex_pose2d_t origin = dravex_pose2d_t());
  void SetMode(uint8_t subtype, Mode mode) { modes_[subtype] = mode; }
  // Serves every held request as kServe would; how many there were.
  size_t Release();
  size_t HeldCount() const { return held_.size(); }
  // The tiles asked for so far (col, row, width, height), oldest first.
  const std::vector<dravex_map_data_t>& TileRequests() const { return tiles_; }
  int InfoRequests() const { return info_requests_; }

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Serve(QueuePointer& reply, dravex_msghdr_t* hdr, void* data, bool short_tile);

  dravex_map_info_t info_{};
  std::vector<int8_t> cells_;
  std::map<uint8_t, Mode> modes_;
  std::deque<std::unique_ptr<Message>> held_;
  std::vector<dravex_map_data_t> tiles_;
  int info_requests_ = 0;
};

// One feature of a vector map layer.
struct FakeFeature {
  std::string name;
  std::vector<uint8_t> wkb;
};

struct FakeLayer {
  std::string name;
  std::vector<FakeFeature> features;
};

// A vector map: its information (every layer with the map's extent) and
// each layer by name. A layer asked for that it does not have is refused.
class FakeVectorMap : public Driver {
 public:
  FakeVectorMap(ConfigFile* cf, int section);
  static Driver* Factory(ConfigFile* cf, int section) { return new FakeVectorMap(cf, section); }

  void SetMap(dravex_extent2d_t extent, std::vector<FakeLayer> layers);
  // Refuses the information request from now on.
  void RefuseInfo(bool refuse) { refuse_info_ = refuse; }
  int Requests(uint8_t subtype) const;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  dravex_extent2d_t extent_{};
  std::vector<FakeLayer> layers_;
  bool refuse_info_ = false;
  std::map<uint8_t, int> requests_;
};

// Hand-built WKB geometry, in either byte order.
std::vector<uint8_t> WkbPoint(double x, double y, bool little_endian);
std::vector<uint8_t> WkbLineString(const std::vector<std::pair<double, double>>& points,
                                   bool little_endian);

}  // namespace dravex_test

#endif
