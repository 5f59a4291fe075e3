// The localization tests' maps and rig (see amcl_rig.h).
#include "amcl_rig.h"

#include <stdlib.h>
#include <string.h>

namespace amcl_test {

namespace {

// Builds what the localization tests run on: occupancy maps from ASCII pictures, equally weighted
// sample sets, and a harness with the driver and its devices configured from generated text.
// Picture characters become cell values 1, 0 and -1, which end up in a plain vector or in a map
// record. The rig registers the factories, configures, and only then looks the drivers up by
// address; `configured` tells whether its pointers can be used.
int8_t CellOf(char c) {
  switch (c) {
    case '#':
      return 1;
    case '?':
      return 0;
    default:
      return -1;
  }
}

}  // namespace

std::vector<int8_t> PictureCells(const Picture& rows) {
  // The first row sets the width for the whole picture, so no later row may be shorter.
  size_t w = rows.empty() ? 0 : rows[0].size();
  std::vector<int8_t> cells(w * rows.size());
  for (size_t j = 0; j < rows.size(); j++) {
    // The last line of the picture is row 0 of the map: with three rows, j = 0 reads rows[2] and j
    // = 2 reads rows[0].
    const std::string& row = rows[rows.size() - 1 - j];
    for (size_t i = 0; i < w; i++) cells[i + j * w] = CellOf(row[i]);
  }
  return cells;
}

map_t* PictureMap(const Picture& rows, double scale) {
  std::vector<int8_t> cells = PictureCells(rows);
  map_t* map = map_alloc();
  map->scale = scale;
  map->size_x = rows.empty() ? 0 : (int)rows[0].size();
  map->size_y = (int)rows.size();
  // The extra cell keeps the request above zero bytes for an empty picture. The cells belong to
  // the map and go with map_free.
  map->cells = static_cast<map_cell_t*>(calloc(cells.size() + 1, sizeof(map_cell_t)));
  for (size_t k = 0; k < cells.size(); k++) map->cells[k].occupancy = cells[k];
  return map;
}

Picture Room(int width, int height) {
  Picture rows(height, std::string(width, '.'));
  // Needs a width and height of at least 1, as the first and last columns and rows are indexed
  // directly.
  for (int j = 0; j < height; j++) rows[j][0] = rows[j][width - 1] = '#';
  rows[0] = rows[height - 1] = std::string(width, '#');
  return rows;
}

std::vector<pf_sample_t> SamplesAt(const std::vector<pf_vector_t>& poses) {
  std::vector<pf_sample_t> samples(poses.size());
  for (size_t k = 0; k < poses.size(); k++) {
    samples[k].pose = poses[k];
    samples[k].weight = 1.0 / poses.size();
  }
  return samples;
}

AmclRig::AmclRig(const std::string& keys, const std::string& requires)
    : kLocalize(h.Addr(DRAVEX_LOCALIZE_CODE, 0)),
      kLaser(h.Addr(DRAVEX_LASER_CODE, 0)),
      kPosition(h.Addr(DRAVEX_POSITION2D_CODE, 0)),
      kMap(h.Addr(DRAVEX_MAP_CODE, 0)) {
  h.Register("fakemap", dravex_test::FakeMap::Factory);
  h.Register("scriptedlaser", dravex_test::ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
  h.Register("scriptedposition",
             dravex_test::ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
  h.Register("amcl", AdaptiveMCL_Init);
  configured = h.Configure(
      "driver { name = fakemap\n  provides = [map:0]\n}\n"
      "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
      "driver { name = scriptedposition\n  provides = [position2d:0]\n}\n"
      "driver {\n  name = amcl\n  provides = [localize:0]\n"
      "  requires = [" +
      requires + "]\n" + keys + "}\n");
  // On failure the driver pointers keep their null defaults.
  if (!configured) return;
  amcl = h.GetDriverAs<AdaptiveMCL>(kLocalize);
  map = h.GetDriverAs<dravex_test::FakeMap>(kMap);
  laser = h.GetDriverAs<dravex_test::ScriptedDevice>(kLaser);
  position = h.GetDriverAs<dravex_test::ScriptedDevice>(kPosition);
  configured = amcl && map && laser && position;
}

dravex_msghdr_t AmclRig::Header(uint16_t interf, uint8_t subtype, size_t size, double time) {
  dravex_msghdr_t hdr;
  // Clears the fields that are not set below.
  memset(&hdr, 0, sizeof hdr);
  hdr.addr = h.Addr(interf, 0);
  hdr.type = DRAVEX_MSGTYPE_DATA;
  hdr.subtype = subtype;
  hdr.timestamp = time;
  hdr.size = (uint32_t)size;
  return hdr;
}

}  // namespace amcl_test
