// The laser sensor: the map fetch, the scans and the sensor model (see
// amcl_laser.h).
#include "amcl_laser.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "amcl.h"
#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "helpers.h"
#include "map/map_range.h"
#include "maptiles.h"

namespace {

// Adapts the untyped pointer handed through pf_update_sensor back to the laser record that
// SensorModel expects.
double SensorHook(void* data, pf_sample_set_t* set) {
  return AMCLLaser::SensorModel(static_cast<AMCLLaserData*>(data), set);
}

// The map device while its map is fetched: unsubscribed when the fetch ends,
// whichever way it ends (a worker stopped in a request included).
class MapSubscription {
 public:
  MapSubscription(Device* dev, QueuePointer& queue) : dev_(dev), queue_(queue) {}
  ~MapSubscription() { End(); }
  MapSubscription(const MapSubscription&) = delete;
  MapSubscription& operator=(const MapSubscription&) = delete;

  // Clearing dev_ makes a second call do nothing, so SetupMap can end the subscription early and
  // the destructor still runs.
  void End() {
    if (!dev_) return;
    if (dev_->Unsubscribe(queue_) != 0)
      DRAVEX_WARN("warning : unable to unsubscribe from map device\n");
    dev_ = nullptr;
  }

 private:
  Device* dev_;
  QueuePointer& queue_;
};

}  // namespace

AMCLLaser::AMCLLaser(AdaptiveMCL& driver, dravex_devaddr_t laser_addr)
    : AMCLSensor(driver),
      laser_addr(laser_addr),
      laser_dev(nullptr),
      time(0),
      map(nullptr),
      laser_pose(pf_vector_zero()),
      max_beams(6),
      range_var(0.1),
      range_bad(0.1),
      warned_range_max_(false) {
  memset(&map_addr, 0, sizeof map_addr);
}

AMCLLaser::~AMCLLaser() { ReleaseMap(); }

int AMCLLaser::Load(ConfigFile* cf, int section) {
  // A missing entry is noticed when the map is fetched.
  if (cf->ReadDeviceAddr(&map_addr, section, "requires", DRAVEX_MAP_CODE, -1, "laser") != 0)
    memset(&map_addr, 0, sizeof map_addr);
  max_beams = cf->ReadInt(section, "laser_max_beams", 6);
  // Used as a standard deviation, not a variance: SensorModel squares it, so 0.1 gives 0.01.
  range_var = cf->ReadLength(section, "laser_range_var", 0.1);
  range_bad = cf->ReadFloat(section, "laser_range_bad", 0.1);
  time = 0;
  return 0;
}

int AMCLLaser::Unload() { return 0; }

// The null pointer left behind is what UpdateSensor tests before it weighs anything.
void AMCLLaser::ReleaseMap() {
  map_free(map);
  map = nullptr;
}

// Takes ownership of m, which must not be the map already held, since that one is freed first.
void AMCLLaser::AdoptMap(map_t* m) {
  ReleaseMap();
  map = m;
}

// Fetches the map first and subscribes to the laser after it, so no scan arrives during the fetch
// on account of this sensor. A failure of either step releases the map and fails the set-up;
// missing geometry only warns.
int AMCLLaser::Setup() {
  if (SetupMap() != 0) {
    DRAVEX_ERROR("error   : failed to get laser map\n");
    ReleaseMap();
    return -1;
  }
  Device* dev = deviceTable->GetDevice(laser_addr, true);
  if (!dev) {
    DRAVEX_ERROR("error   : unable to locate suitable laser device\n");
    ReleaseMap();
    return -1;
  }
  if (dev->Subscribe(driver.incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to laser device\n");
    ReleaseMap();
    return -1;
  }
  // Stored only once the subscription succeeded, so Shutdown never unsubscribes from a laser that
  // was not subscribed.
  laser_dev = dev;

  std::unique_ptr<Message> reply(laser_dev->Request(driver.incoming_queue, DRAVEX_MSGTYPE_REQ,
                                                    DRAVEX_LASER_REQ_GET_GEOM, nullptr, 0,
                                                    nullptr, true));
  dravex_laser_geom_t* geom =
      reply ? RecordOf<dravex_laser_geom_t>(reply->GetHeader(), reply->GetPayload()) : nullptr;
  // Without geometry the laser is taken to sit at the robot's origin, facing forward.
  if (!geom) {
    laser_pose = pf_vector_zero();
    DRAVEX_WARN("warning : failed to get laser geometry\n");
    return 0;
  }
  laser_pose.v[0] = geom->pose.x;
  laser_pose.v[1] = geom->pose.y;
  laser_pose.v[2] = geom->pose.yaw;
  DRAVEX_MSG(2, "laser geometry: %f,%f,%f\n", laser_pose.v[0], laser_pose.v[1],
             laser_pose.v[2] * 180 / M_PI);
  return 0;
}

int AMCLLaser::SetupMap() {
  Device* map_dev = deviceTable->GetDevice(map_addr, true);
  if (!map_dev) {
    DRAVEX_ERROR("error   : unable to locate suitable map device\n");
    return -1;
  }
  if (map_dev->Subscribe(driver.incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to map device\n");
    return -1;
  }
  // Created only after Subscribe succeeded; every return from here on unsubscribes.
  MapSubscription subscription(map_dev, driver.incoming_queue);

  ReleaseMap();
  map = map_alloc();
  if (!map) {
    DRAVEX_ERROR("error   : cannot allocate the map record\n");
    return -1;
  }
  DRAVEX_MSG(2, "AMCL loading map from map:%d...\n", map_addr.index);

  std::unique_ptr<Message> reply(map_dev->Request(driver.incoming_queue, DRAVEX_MSGTYPE_REQ,
                                                  DRAVEX_MAP_REQ_GET_INFO, nullptr, 0, nullptr,
                                                  true));
  dravex_map_info_t* info =
      reply ? RecordOf<dravex_map_info_t>(reply->GetHeader(), reply->GetPayload()) : nullptr;
  if (!info) {
    DRAVEX_ERROR("error   : failed to get map info\n");
    return -1;
  }
  DRAVEX_MSG(2, "AMCL loading map from map:%d...Done\n", map_addr.index);
  // Cells are found by dividing by the scale and converting to int: a scale
  // or origin that is no usable number would spoil every ray.
  double scale = info->scale;
  // Written as a negated comparison so that NaN is refused along with zero and negative scales.
  if (!(scale > 0) || !isfinite(scale) || !isfinite(info->origin.x) ||
      !isfinite(info->origin.y)) {
    DRAVEX_ERROR("error   : map of scale %g with origin (%g, %g) refused\n", scale,
                 info->origin.x, info->origin.y);
    return -1;
  }
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits. The sides are also
  // checked singly, because a huge width with a height of 0 gives a product of 0 and would pass.
  uint64_t cells = (uint64_t)info->width * info->height;
  if (cells > kMapMaxCells || info->width > kMapMaxCells || info->height > kMapMaxCells) {
    DRAVEX_ERROR("error   : map of %u x %u cells is too large (at most %llu cells)\n",
                 info->width, info->height, (unsigned long long)kMapMaxCells);
    return -1;
  }
  // The stored origin is the map's centre; the origin's heading is not used.
  map->origin_x = info->origin.x + scale * info->width / 2;
  // For example, 200 cells of 0.05 m from an origin of -5 m put the centre at -5 + 0.05 * 200 / 2
  // = 0.
  map->origin_y = info->origin.y + scale * info->height / 2;
  map->scale = scale;
  map->size_x = (int)info->width;
  map->size_y = (int)info->height;
  // info points into the reply and is dead after this, which is why the message below prints the
  // sizes stored in the map.
  reply.reset();

  // An empty map skips the allocation, since calloc of zero elements may return null and would
  // look like a failure.
  if (cells > 0) {
    map->cells = static_cast<map_cell_t*>(calloc((size_t)cells, sizeof(map_cell_t)));
    if (!map->cells) {
      DRAVEX_ERROR("error   : cannot allocate space for a map of %u x %u cells\n",
                   (unsigned)map->size_x, (unsigned)map->size_y);
      return -1;
    }
  }
  // A failure part way leaves a partly filled map, which Setup releases.
  if (FetchTiles(map_dev) != 0) return -1;
  subscription.End();
  DRAVEX_MSG(2, "Done\n");
  return 0;
}

// Asks for one tile at a time and copies it into place until no tile is left. The cells must be
// allocated already.
int AMCLLaser::FetchTiles(Device* map_dev) {
  MapTile tile;
  bool more = FirstFetchTile((uint32_t)map->size_x, (uint32_t)map->size_y, &tile);
  while (more) {
    dravex_map_data_t req = MapTileRequest(tile);
    std::unique_ptr<Message> reply(map_dev->Request(driver.incoming_queue, DRAVEX_MSGTYPE_REQ,
                                                    DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req,
                                                    nullptr, true));
    dravex_map_data_t* data =
        reply ? RecordOf<dravex_map_data_t>(reply->GetHeader(), reply->GetPayload()) : nullptr;
    // The reply has to match the tile asked for before its cells are read, as the copy below goes
    // by the tile's size.
    if (!data || !MapTileReplyFits(tile, *data)) {
      DRAVEX_ERROR("error   : failed to get map info\n");
      return -1;
    }
    for (uint32_t jj = 0; jj < tile.height; jj++) {
      // The map is stored row by row at its full width, the reply at the tile's width. In a map
      // 100 cells wide, a tile at row 2, column 10 puts its second row (jj = 1) at cell (2 + 1) *
      // 100 + 10 = 310.
      map_cell_t* row = map->cells + ((size_t)tile.row + jj) * map->size_x + tile.col;
      const int8_t* src = data->data + (size_t)jj * tile.width;
      for (uint32_t ii = 0; ii < tile.width; ii++) {
        row[ii].occupancy = src[ii];
        row[ii].obstacle_distance = 0;
      }
    }
    more = NextFetchTile((uint32_t)map->size_x, (uint32_t)map->size_y, &tile);
  }
  return 0;
}

// Also works after a set-up that stopped half way: laser_dev is null until the laser is
// subscribed.
int AMCLLaser::Shutdown() {
  if (laser_dev) laser_dev->Unsubscribe(driver.incoming_queue);
  laser_dev = nullptr;
  ReleaseMap();
  return 0;
}

// Turns a scan of this laser into a record and queues it; the weighing happens later in
// UpdateSensor. Returns -1 for other messages and for scans it refuses.
int AMCLLaser::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser_addr))
    return -1;
  dravex_laser_data_t* scan = LaserScanOf(hdr, data);
  if (!scan) {
    DRAVEX_WARN("warning : laser scan of %u bytes refused\n", hdr->size);
    return -1;
  }
  // Every beam is compared with a ray cast up to the maximum range, and a
  // beam at it counts as seeing nothing: without a usable maximum the scan
  // says nothing.
  if (!(scan->max_range > 0) || !isfinite(scan->max_range)) {
    if (!warned_range_max_)
      DRAVEX_WARN("warning : laser scan with maximum range %g ignored\n", scan->max_range);
    // A run of unusable scans warns once; the next usable scan arms the warning again.
    warned_range_max_ = true;
    return -1;
  }
  warned_range_max_ = false;
  time = hdr->timestamp;

  AMCLLaserData* record = new AMCLLaserData;
  record->sensor = this;
  record->time = hdr->timestamp;
  record->range_count = (int)scan->ranges_count;
  record->range_max = scan->max_range;
  // At least one row is allocated even for a scan without readings, which is queued like the
  // others.
  record->ranges = new double[scan->ranges_count ? scan->ranges_count : 1][2];
  // Bearings are built from the first angle and the resolution; the scan's max_angle is not
  // consulted. From -1.0 in steps of 0.5 they run -1.0, -0.5, 0.0.
  double bearing = scan->min_angle;
  for (uint32_t k = 0; k < scan->ranges_count; k++) {
    record->ranges[k][0] = scan->ranges[k];
    record->ranges[k][1] = bearing;
    bearing += scan->resolution;
  }
  // The driver owns the record from here on.
  driver.Push(record);
  return 0;
}

// Leaves the weights untouched and returns false without a map or with laser_max_beams at 1 or
// less.
bool AMCLLaser::UpdateSensor(_pf_t* pf, AMCLSensorData* data) {
  if (max_beams <= 1 || !map) return false;
  pf_update_sensor(pf, SensorHook, data);
  return true;
}

// Multiplies each sample's weight by how well the scan fits the map from that sample's pose, and
// returns the sum of the new weights, which are not normalised here.
double AMCLLaser::SensorModel(AMCLLaserData* data, _pf_sample_set_t* set) {
  const AMCLLaser* self = static_cast<const AMCLLaser*>(data->sensor);
  int n = data->range_count;
  // Spreads the beams over the scan: 541 readings and 6 beams give 540 / 5 = 108, so readings 0,
  // 108 and so on to 540 are used. The division rounds down, so 10 readings give a step of 1 and
  // all 10 count.
  int step = self->max_beams > 1 ? (n - 1) / (self->max_beams - 1) : 1;
  // Fewer readings than beams divide to 0, and the beam loop would never advance.
  if (step < 1) step = 1;
  double sigma2 = self->range_var * self->range_var;
  double bad = self->range_bad;
  double total = 0;
  for (int s = 0; s < set->sample_count; s++) {
    pf_sample_t* sample = &set->samples[s];
    // Places the laser on the map by applying its mounting pose within the sample's frame.
    pf_vector_t pose = pf_vector_coord_add(self->laser_pose, sample->pose);
    double p = 1.0;
    for (int k = 0; k < n; k += step) {
      double z = data->ranges[k][0];
      double m = map_calc_range(self->map, pose.v[0], pose.v[1], pose.v[2] + data->ranges[k][1],
                                data->range_max + 1.0);
      double pz;
      if (z >= data->range_max && m >= data->range_max) {
        // Neither the laser nor the map sees anything within range.
        pz = 1.0;
      } else if (z == m || isnan(z)) {
        // A reading that is no number says nothing, rather than making
        // every weight NaN.
        pz = 1.0;
      } else {
        // Equal values were handled above, so even a laser_range_var of 0 does not lead to 0 / 0
        // for them.
        double d = z - m;
        // With the defaults, an error of 0.1 m gives 0.1 + 0.9 * exp(-0.5), about 0.65. Large
        // errors level off at laser_range_bad, so one stray beam cannot wipe out a sample.
        pz = bad + (1 - bad) * exp(-(d * d) / (2 * sigma2));
      }
      // Beams count as independent: six of them at the default floor of 0.1 shrink the weight by a
      // factor of a million.
      p *= pz;
    }
    sample->weight *= p;
    total += sample->weight;
  }
  return total;
}
