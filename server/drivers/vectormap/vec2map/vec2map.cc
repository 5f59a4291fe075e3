// The vector-map rasteriser (see vec2map.h).
#include "vec2map.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/wkb.h"
#include "helpers.h"
#include "maptiles.h"

namespace {

// The walker's callback: one segment onto the list. A coordinate that is
// no number would make no cell.
void AddSegment(void* list, double x0, double y0, double x1, double y1) {
  // One bad coordinate drops the whole segment, while the feature's others stay. NaN would pass
  // through Clip, whose comparisons are all false for it, and then has no int value to become a
  // cell.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return;
  dravex_map_segment_t s;
  s.x0 = x0;
  s.y0 = y0;
  s.x1 = x1;
  s.y1 = y1;
  // The cast must match the pointer that FetchSegments hands to the walker.
  static_cast<std::vector<dravex_map_segment_t>*>(list)->push_back(s);
}

// -1 below low, 1 at or above high, 0 inside.
int Over(int v, int low, int high) {
  // Vec2MapLine only asks whether the result is nonzero. At width 10, column 9 gives 0 and column
  // 10 gives 1.
  if (v < low) return -1;
  if (v >= high) return 1;
  return 0;
}

// A counted name as a string: at most count bytes, up to its NUL.
std::string CountedName(const char* name, uint32_t count) {
  // strnlen keeps the read within count even if no NUL follows, and stops earlier at a NUL that
  // count includes. A null name becomes the empty string.
  return name ? std::string(name, strnlen(name, count)) : std::string();
}

// Clips the segment from (x0, y0) to (x1, y1) to the box [0, w] x [0, h]
// (Liang and Barsky); false when nothing of it lies in the box.
bool Clip(double* x0, double* y0, double* x1, double* y1, double w, double h) {
  double dx = *x1 - *x0, dy = *y1 - *y0;
  // t0 and t1 bound the part of the segment still kept, as fractions of its length. A side the
  // segment enters through (p below 0) can only raise t0, and one it leaves through can only lower
  // t1. From x = -20 to 3.5 with w = 10, the left side gives t0 = 20 / 23.5 = 0.851, which moves
  // the start to x = 0.
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {*x0, w - *x0, *y0, h - *y0};
  for (int k = 0; k < 4; k++) {
    // Parallel to this side: there is no crossing to compute and a division by 0 to avoid. The
    // segment is outside for a negative q, while one lying on the edge is kept.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    double t = q[k] / p[k];
    if (p[k] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  // The start is saved because the new end is also computed from it, after *x0 and *y0 have been
  // overwritten.
  double sx = *x0, sy = *y0;
  *x0 = sx + t0 * dx;
  *y0 = sy + t0 * dy;
  *x1 = sx + t1 * dx;
  *y1 = sy + t1 * dy;
  return true;
}

}  // namespace

bool Vec2MapGridOf(const dravex_extent2d_t& e, double c, bool full_extent, Vec2MapGrid* out) {
  // In double: another device's extent may be anything.
  double ax = std::max(fabs(e.x0), fabs(e.x1)), ay = std::max(fabs(e.y0), fabs(e.y1));
  // full_extent takes the farthest coordinate on each axis and doubles it: x from -5 to 10 at 10
  // cells per unit gives 200 columns, against 150 for the extent itself. floor drops a partial
  // last cell, so 1.9 cells become 1.
  double w = full_extent ? floor(c * 2 * ax) : floor(c * fabs(e.x1 - e.x0));
  double h = full_extent ? floor(c * 2 * ay) : floor(c * fabs(e.y1 - e.y0));
  // Tested while still double, since converting a value that does not fit to uint32_t is
  // undefined. floor makes anything above 0 at least 1, so an accepted grid has at least one cell.
  // On false, out is left untouched.
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) ||
      w * h > (double)kMapMaxCells)
    return false;
  out->scale = (float)(1 / c);
  out->width = (uint32_t)w;
  out->height = (uint32_t)h;
  out->origin_x = full_extent ? -ax : e.x0;
  out->origin_y = full_extent ? -ay : e.y0;
  return true;
}

// Walks from the start in fractional coordinates and truncates each position to a cell. Width and
// height must be at least 1, because the clamp falls back to width - 1 and height - 1.
void Vec2MapLine(int x0, int y0, int x1, int y1, int8_t* cells, int width, int height) {
  int dx = abs(x0 - x1), dy = abs(y0 - y1);
  double sx = 0, sy = 0;
  int major;
  // The longer axis moves one cell per step and the other by the slope: dx = 4 and dy = 2 give sx
  // = 1 and sy = 0.5. Equal lengths take the second branch and move both by 1. The tests for 0
  // avoid dividing by it.
  if (dx > dy) {
    sx = 1;
    sy = dy == 0 ? 0 : 1.0 / ((double)dx / dy);
    major = dx;
  } else {
    sy = dy == 0 ? 0 : 1;
    sx = dx == 0 ? 0 : 1.0 / ((double)dy / dx);
    major = dy;
  }
  if (x1 < x0) sx = -sx;
  if (y1 < y0) sy = -sy;
  double x = x0, y = y0;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x >= width) x = width - 1;
  if (y >= height) y = height - 1;
  // Marked before the loop, so a segment within one cell still leaves its mark. The cast to size_t
  // keeps the product from overflowing int on a large grid.
  cells[(size_t)(int)y * width + (int)x] = 1;
  if (fabs(sx) < 1e-7 && fabs(sy) < 1e-7) return;
  // One cell of the major axis per step; the count bounds the walk should
  // rounding keep it from meeting the end exactly.
  for (int step = 0; step < major && (fabs(x - x1) >= 1e-7 || fabs(y - y1) >= 1e-7); step++) {
    x += sx;
    y += sy;
    int xi = (int)x, yi = (int)y;
    // A straight line that has left the grid does not come back into it, so the walk ends here
    // instead of skipping cells.
    if (Over(xi, 0, width) || Over(yi, 0, height)) return;
    cells[(size_t)yi * width + xi] = 1;
  }
}

void Vec2MapDrawSegment(const dravex_map_segment_t& s, const Vec2MapGrid& g, double c,
                        int8_t* cells) {
  // Map units to cells: with the origin at -10 and c = 10, x = -5 becomes column 50. It multiplies
  // by c itself, since g.scale holds 1 / c rounded to float.
  double x0 = (s.x0 - g.origin_x) * c, y0 = (s.y0 - g.origin_y) * c;
  double x1 = (s.x1 - g.origin_x) * c, y1 = (s.y1 - g.origin_y) * c;
  // Must come before the conversions to int below, where a far-off coordinate might not fit.
  if (!Clip(&x0, &y0, &x1, &y1, g.width, g.height)) return;
  // Inside the box now, so truncation is flooring; the far edges belong to
  // the last row and column.
  int w = (int)g.width, h = (int)g.height;
  // With 10 columns, a segment clipped at x = 10 truncates to 10 and is brought back to column 9.
  Vec2MapLine(std::min((int)x0, w - 1), std::min((int)y0, h - 1), std::min((int)x1, w - 1),
              std::min((int)y1, h - 1), cells, w, h);
}

// Settings are checked in order, and the first bad one records an error and returns, leaving the
// later members at their defaults. The wkb processor is created before any check, so the
// destructor has one to destroy after a refusal too.
Vec2Map::Vec2Map(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      wkb_processor_(dravex_wkb_create_processor()) {
  // The fallback of 0 fails the next test, which makes this setting mandatory. Written as a
  // negated > 0, that test also refuses NaN.
  cells_per_unit_ = cf->ReadFloat(section, "cells_per_unit", 0);
  if (!(cells_per_unit_ > 0) || !std::isfinite(cells_per_unit_)) {
    DRAVEX_ERROR("error   : Invalid cells_per_unit value\n");
    SetError(-1, "invalid cells_per_unit");
    return;
  }
  full_extent_ = cf->ReadInt(section, "full_extent", 1) != 0;
  draw_border_ = cf->ReadInt(section, "draw_border", 1) != 0;
  skip_feature_ = cf->ReadString(section, "skip_feature", "");
  if (cf->ReadDeviceAddr(&map_addr_, section, "provides", DRAVEX_MAP_CODE, -1, nullptr) != 0) {
    SetError(-1, "no map device provided");
    return;
  }
  if (AddInterface(map_addr_) != 0) {
    SetError(-1);
    return;
  }
  // Only the address is read here. The device itself is looked up and subscribed to in MainSetup.
  if (cf->ReadDeviceAddr(&vectormap_addr_, section, "requires", DRAVEX_VECTORMAP_CODE, -1,
                         nullptr) != 0) {
    SetError(-1, "no vectormap device required");
    return;
  }
}

Vec2Map::~Vec2Map() { dravex_wkb_destroy_processor(wkb_processor_); }

// On failure vectormap_ stays null, the state in which ProcessMessage refuses requests and
// MainQuit has nothing to release.
int Vec2Map::MainSetup() {
  vectormap_ = SubscribeRequired(this, vectormap_addr_, "vectormap");
  return vectormap_ ? 0 : -1;
}

void Vec2Map::MainQuit() {
  // The check covers a setup that failed. Clearing the pointer afterwards makes later requests
  // fail instead of using a device this driver no longer subscribes to.
  if (vectormap_) vectormap_->Unsubscribe(incoming_queue);
  vectormap_ = nullptr;
}

// Requests are answered one after another on this thread, so a slow fetch from the vectormap
// device delays those behind it.
void Vec2Map::Main() {
  for (;;) {
    Wait();
    TestCancel();
    ProcessMessages();
  }
}

// The caller owns the returned message and must delete it, but not before it has finished with the
// payload. A message that fails the checks is deleted here.
Message* Vec2Map::FetchInfo() {
  Message* m = vectormap_->Request(incoming_queue, DRAVEX_MSGTYPE_REQ,
                                   DRAVEX_VECTORMAP_REQ_GET_MAP_INFO, nullptr, 0, nullptr, true);
  if (!m) {
    DRAVEX_WARN("warning : failed to acquire vectormap info\n");
    return nullptr;
  }
  // A missing payload and then a short one are ruled out first, because callers cast the payload
  // to dravex_vectormap_info_t without looking again.
  if (!m->GetPayload()) {
    DRAVEX_WARN("warning : no data acquired\n");
  } else if (m->GetDataSize() < sizeof(dravex_vectormap_info_t)) {
    DRAVEX_WARN("warning : invalid acqired data size %d vs %d\n", (int)m->GetDataSize(),
                (int)sizeof(dravex_vectormap_info_t));
  } else {
    return m;
  }
  delete m;
  return nullptr;
}

// Sends one request per layer and stops at the first that fails. By then out may hold the segments
// of earlier layers, so callers drop it on false. info must stay alive throughout, since the layer
// names are read from it.
bool Vec2Map::FetchSegments(const dravex_vectormap_info_t* info,
                            std::vector<dravex_map_segment_t>* out) {
  for (uint32_t i = 0; i < info->layers_count; i++) {
    const dravex_vectormap_layer_info_t& layer = info->layers[i];
    std::string name = CountedName(layer.name, layer.name_count);
    dravex_vectormap_layer_data_t req;
    memset(&req, 0, sizeof req);
    // The count includes the closing NUL, so "walls" is sent as 6. The request borrows the
    // string's buffer, which lives until the end of this pass of the loop.
    req.name_count = (uint32_t)name.size() + 1;
    req.name = &name[0];
    Message* m = vectormap_->Request(incoming_queue, DRAVEX_MSGTYPE_REQ,
                                     DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA, &req, sizeof req,
                                     nullptr, true);
    if (!m) {
      DRAVEX_WARN("warning : failed to acquire layer data\n");
      return false;
    }
    if (!m->GetPayload() || m->GetDataSize() < sizeof(dravex_vectormap_layer_data_t)) {
      if (!m->GetPayload())
        DRAVEX_WARN("warning : no data acquired\n");
      else
        DRAVEX_WARN("warning : invalid acqired data size %d vs %d\n", (int)m->GetDataSize(),
                    (int)sizeof(dravex_vectormap_layer_data_t));
      delete m;
      return false;
    }
    const dravex_vectormap_layer_data_t* data =
        static_cast<const dravex_vectormap_layer_data_t*>(m->GetPayload());
    for (uint32_t f = 0; f < data->features_count; f++) {
      const dravex_vectormap_feature_data_t& feature = data->features[f];
      // An empty skip_feature_ turns the filter off, and a feature without a name is never
      // skipped. The comparison is for the whole name, so "door" does not leave out "doors".
      if (!skip_feature_.empty() && feature.name && feature.name_count > 0 &&
          CountedName(feature.name, feature.name_count) == skip_feature_)
        continue;
      // Geometry that cannot be processed is logged and passed over without failing the layer.
      // Segments already added from it stay in the list.
      if (!dravex_wkb_process_wkb(wkb_processor_, feature.wkb, feature.wkb_count, AddSegment,
                                  out))
        DRAVEX_ERROR("error   : Error while processing wkb!\n");
    }
    // Only now may the message go, since the features were read from its payload. The segments in
    // out are copies.
    delete m;
  }
  return true;
}

// Needs no layer data, so it costs one fetch, and a map without layers still gets its information
// although AnswerData refuses it.
int Vec2Map::AnswerInfo(QueuePointer& reply, dravex_msghdr_t* hdr) {
  Message* m = FetchInfo();
  if (!m) return -1;
  const dravex_vectormap_info_t* vinfo =
      static_cast<const dravex_vectormap_info_t*>(m->GetPayload());
  Vec2MapGrid g;
  bool ok = Vec2MapGridOf(vinfo->extent, cells_per_unit_, full_extent_, &g);
  // g holds plain copies of the numbers, so the message can go before the result is checked, which
  // covers both outcomes with one delete.
  delete m;
  if (!ok) {
    DRAVEX_WARN("warning : Invalid map\n");
    return -1;
  }
  dravex_map_info_t info;
  memset(&info, 0, sizeof info);
  info.scale = g.scale;
  info.width = g.width;
  info.height = g.height;
  info.origin.x = g.origin_x;
  info.origin.y = g.origin_y;
  info.origin.yaw = 0;
  Publish(map_addr_, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &info, sizeof info, nullptr,
          true);
  return 0;
}

// Draws the entire grid and then cuts the wanted tile from it. The request is checked first, so an
// incomplete one costs no fetch. Each return of -1 comes before anything is published.
int Vec2Map::AnswerData(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) {
  if (!data || hdr->size < sizeof(dravex_map_data_t)) {
    DRAVEX_WARN("warning : request incomplete\n");
    return -1;
  }
  dravex_map_data_t want = *static_cast<dravex_map_data_t*>(data);
  Message* m = FetchInfo();
  if (!m) return -1;
  const dravex_vectormap_info_t* vinfo =
      static_cast<const dravex_vectormap_info_t*>(m->GetPayload());
  Vec2MapGrid g;
  if (!Vec2MapGridOf(vinfo->extent, cells_per_unit_, full_extent_, &g) ||
      vinfo->layers_count == 0) {
    DRAVEX_WARN("warning : Invalid map\n");
    delete m;
    return -1;
  }
  std::vector<dravex_map_segment_t> segments;
  bool fetched = FetchSegments(vinfo, &segments);
  // Released only after FetchSegments, which reads the layer names from it.
  delete m;
  if (!fetched) return -1;

  std::vector<int8_t> cells;
  // The extent comes from another device and decides the size, so running out of memory refuses
  // this request instead of ending the thread.
  try {
    cells.assign((size_t)g.width * g.height, -1);
  } catch (const std::bad_alloc&) {
    DRAVEX_ERROR("error   : cannot allocate space for cells\n");
    return -1;
  }
  int w = (int)g.width, h = (int)g.height;
  // The four edges run around the grid and share their corners, which are simply marked twice.
  // Features only ever write the same +1, so drawing them afterwards cannot erase the border.
  if (draw_border_) {
    Vec2MapLine(0, 0, w - 1, 0, cells.data(), w, h);
    Vec2MapLine(w - 1, 0, w - 1, h - 1, cells.data(), w, h);
    Vec2MapLine(w - 1, h - 1, 0, h - 1, cells.data(), w, h);
    Vec2MapLine(0, h - 1, 0, 0, cells.data(), w, h);
  }
  // All segments are drawn whatever the tile's size, so a client that reads a map in two tiles has
  // it fetched and drawn twice.
  for (const dravex_map_segment_t& s : segments)
    Vec2MapDrawSegment(s, g, cells_per_unit_, cells.data());

  // The answer describes the clamped tile: a request for 640 columns from column 190 of 200 comes
  // back 10 wide, so clients must read the size from the answer.
  MapTile t = ClampMapTile(g.width, g.height, want);
  std::vector<int8_t> tile_cells;
  dravex_map_data_t answer;
  if (!CutMapTile(cells.data(), g.width, t, &tile_cells, &answer)) {
    DRAVEX_ERROR("error   : cannot allocate space for map data\n");
    return -1;
  }
  Publish(map_addr_, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &answer, sizeof answer,
          nullptr, true);
  return 0;
}

// Builds no grid, so cells_per_unit and full_extent play no part and the extent goes out as it
// came, narrowed to float. A map without layers is answered with 0 segments.
int Vec2Map::AnswerVector(QueuePointer& reply, dravex_msghdr_t* hdr) {
  Message* m = FetchInfo();
  if (!m) return -1;
  const dravex_vectormap_info_t* vinfo =
      static_cast<const dravex_vectormap_info_t*>(m->GetPayload());
  dravex_map_data_vector_t answer;
  memset(&answer, 0, sizeof answer);
  answer.minx = (float)vinfo->extent.x0;
  answer.miny = (float)vinfo->extent.y0;
  answer.maxx = (float)vinfo->extent.x1;
  answer.maxy = (float)vinfo->extent.y1;
  std::vector<dravex_map_segment_t> segments;
  bool fetched = FetchSegments(vinfo, &segments);
  delete m;
  if (!fetched) return -1;
  answer.segments_count = (uint32_t)segments.size();
  // The answer borrows the vector's memory, so segments must stay alive and unchanged until
  // Publish returns.
  answer.segments = segments.empty() ? nullptr : segments.data();
  Publish(map_addr_, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &answer, sizeof answer,
          nullptr, true);
  return 0;
}

int Vec2Map::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  // Data from the vectormap device is accepted and ignored, since the map is requested anew when
  // it is needed.
  if (hdr->type == DRAVEX_MSGTYPE_DATA && Device::MatchDeviceAddress(hdr->addr, vectormap_addr_))
    return 0;
  // The three answers use vectormap_ without checking it, so this must stay ahead of them.
  if (!vectormap_) return -1;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO, map_addr_))
    return AnswerInfo(reply_queue, hdr);
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA, map_addr_))
    return AnswerData(reply_queue, hdr, data);
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_VECTOR, map_addr_))
    return AnswerVector(reply_queue, hdr);
  return -1;
}

// The caller gets an object even when the configuration was refused; the refusal is in the error
// that the constructor set.
Driver* Vec2Map_Init(ConfigFile* cf, int section) { return new Vec2Map(cf, section); }

// The string is what a configuration section gives as its name to get this driver.
void vec2map_Register(DriverTable* table) { table->AddDriver("vec2map", Vec2Map_Init); }
