// MapTransform: the base of the drivers that serve an occupancy grid
// computed from the grid of another map device of the same server.
//
// It provides one map device and requires one (not itself). At each Setup
// it fetches the input map as requests of its own through the composed
// driver's relay (so the main loop never waits): the information first, then
// the cells in tiles of at most kFetchTile x kFetchTile cells, one answer at
// a time, then it calls Transform, which builds the output from the input.
// Clients' map requests that come while the fetch runs wait behind it in the
// relay; they are refused when the fetch failed (the input refused, gave a
// map it cannot take, or stayed silent for the relay's time-out, 5 s). Map
// information and tiles come from the output; vector requests are refused.
// No thread: the driver runs in the server's main loop.
#ifndef DRAVEX_MAPTRANSFORM_H
#define DRAVEX_MAPTRANSFORM_H

#include <stdint.h>

#include <vector>

#include "composeddriver.h"
#include "dravex/catalogue.h"
#include "maptiles.h"

class ConfigFile;

class MapTransform : public ComposedDriver {
 public:
  // The side of the tiles the input is fetched in, in cells.
  static constexpr uint32_t kFetchTile = kMapFetchTile;

  MapTransform(ConfigFile* cf, int section);
  ~MapTransform() override;

  // Subscribes to the input and starts fetching it.
  int Setup() override;
  int Shutdown() override;

 protected:
  // Builds out_info and out_cells (out_info.width x out_info.height cells,
  // row-major) from in_info and in_cells; 0, or -1 when it cannot (the
  // device then has no map to give until the next Setup).
  virtual int Transform() = 0;

  // The input map, complete when Transform runs: cell (i, j) at i + j * width.
  dravex_map_info_t in_info{};
  std::vector<int8_t> in_cells;
  // The output map.
  dravex_map_info_t out_info{};
  std::vector<int8_t> out_cells;

 private:
  bool ServedRequest(uint8_t subtype, size_t* record_size) const override;
  void StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr, void* data) override;
  int TranslateAnswer(dravex_msghdr_t* hdr, void* data) override;
  int ConvertData(dravex_msghdr_t*, void*) override { return 0; }

  // The fetch's steps: asks for the tile asked_; takes the information;
  // takes one tile.
  void AskTile();
  bool TakeInfo(dravex_msghdr_t* hdr, void* data);
  bool TakeTile(dravex_msghdr_t* hdr, void* data);
  // Ends the fetch; ok: the output is ready.
  void EndFetch(bool ok);
  // A client's request once its turn came.
  void Serve(dravex_msghdr_t* hdr, void* data);

  bool ready_ = false;
  // The tile asked for and not yet answered.
  MapTile asked_{};
};

#endif
