/*
 * Turns the states of two bumpers into laser scans and answers laser requests from its own
 * settings. Bumper records arrive in ProcessMessage, which copies the states and raises
 * new_bumper_data; the loop in Main sees the flag after handling messages, clears it and has
 * PublishScan build the scan. MainSetup must have subscribed to the bumper before any of this can
 * happen. A set-configuration request changes the resolution and range resolution that the next
 * scan uses, but publishes no scan itself.
 */
#include "bumper2laser.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"

Bumper2Laser::Bumper2Laser(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      bumper_device(NULL),
      new_bumper_data(false),
      pose{0, 0, 0},
      laser_size{0.15, 0.15},
      scan_width(180),
      resolution(50),
      config_min_angle(-9000),
      config_max_angle(9000),
      scan_start(0),
      scan_end(360),
      range_res(1),
      report_intensity(false),
      occupied_value(0.01f),
      next_scan_id(0),
      allocated_beams(0) {
  // The records must be zeroed before the first early return below: the destructor frees their
  // pointers even when construction stopped with an error.
  memset(&bumper_addr, 0, sizeof bumper_addr);
  memset(&laser_addr, 0, sizeof laser_addr);
  memset(&bumper_data, 0, sizeof bumper_data);
  memset(&laser_data, 0, sizeof laser_data);
  if (cf->ReadDeviceAddr(&laser_addr, section, "provides", DRAVEX_LASER_CODE, -1, NULL) != 0 ||
      AddInterface(laser_addr) != 0) {
    SetError(-1);
    return;
  }
  // Just the address is read here; the device itself is looked up in MainSetup.
  if (cf->ReadDeviceAddr(&bumper_addr, section, "requires", DRAVEX_BUMPER_CODE, -1, NULL) != 0) {
    SetError(-1);
    return;
  }
  for (int i = 0; i < 3; i++) pose[i] = cf->ReadTupleLength(section, "pose", i, 0.0);
  resolution = cf->ReadInt(section, "resolution", 50);
  if (resolution != 25 && resolution != 50 && resolution != 100) {
    DRAVEX_ERROR("error   : Invalid angular resolution %d. Defaulting to 50 (0.5 degree)\n",
                 resolution);
    resolution = 50;
  }
  range_res = cf->ReadInt(section, "range_res", 1);
  occupied_value = (float)cf->ReadFloat(section, "occupied_value", 0.01);
}

Bumper2Laser::~Bumper2Laser() {
  free(bumper_data.bumpers);
  free(laser_data.ranges);
  free(laser_data.intensity);
}

// Runs for each scan and each configuration query, so an unknown range_res repeats its warning
// each time.
double Bumper2Laser::MaxRange() const {
  switch (range_res) {
    case 1:
      return 8.0;
    case 10:
      return 80.0;
    case 100:
      return 150.0;
    default:
      DRAVEX_WARN("warning : Invalid range_res!\n");
      return 8.0;
  }
}

int Bumper2Laser::MainSetup() {
  // A state left over from an earlier run must not become a scan of this one.
  new_bumper_data = false;
  bumper_device = deviceTable->GetDevice(bumper_addr, true);
  if (!bumper_device) {
    DRAVEX_ERROR("error   : unable to locate suitable bumper device\n");
    return -1;
  }
  if (bumper_device->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to bumper device\n");
    // MainQuit takes a non-null pointer to mean that there is a subscription to end.
    bumper_device = NULL;
    return -1;
  }
  return 0;
}

void Bumper2Laser::MainQuit() {
  if (bumper_device) bumper_device->Unsubscribe(incoming_queue);
  bumper_device = NULL;
}

void Bumper2Laser::Main() {
  for (;;) {
    Wait(1.0);
    TestCancel();
    ProcessMessages();
    // The flag is raised only along with two copied states, which is what lets PublishScan read
    // bumpers[0] and bumpers[1] unchecked.
    if (!new_bumper_data || bumper_data.bumpers_count == 0) continue;
    // If several bumper messages were handled before this point, they give one scan, of the latest
    // state.
    new_bumper_data = false;
    PublishScan();
  }
}

void Bumper2Laser::PublishScan() {
  double now = 0;
  GlobalTime->GetTimeDouble(&now);
  // In floating point: integer arithmetic would truncate the angles of
  // resolutions that a set configuration brings.
  laser_data.min_angle =
      (float)((scan_start * resolution / 100.0 - scan_width / 2.0) * M_PI / 180.0);
  // With the defaults the last beam lies at 360 * 50 / 100 - 180 / 2 = 90 degrees. The beam
  // indices stay fixed, so a resolution of 25 ends the scan at 0 degrees and 100 ends it at 270.
  laser_data.max_angle = (float)((scan_end * resolution / 100.0 - scan_width / 2.0) * M_PI / 180.0);
  laser_data.resolution = (float)(resolution / 100.0 * M_PI / 180.0);
  double max_range = MaxRange();
  laser_data.max_range = (float)max_range;
  // Both end beams count: 0 to 360 makes 361.
  uint32_t n = (uint32_t)(scan_end - scan_start + 1);
  // Both buffers grow together and are kept between scans, so allocated_beams describes the two of
  // them.
  if (n > allocated_beams) {
    free(laser_data.ranges);
    free(laser_data.intensity);
    laser_data.ranges = (float*)malloc(n * sizeof(float));
    assert(laser_data.ranges);
    laser_data.intensity = (uint8_t*)malloc(n);
    assert(laser_data.intensity);
    allocated_beams = n;
  }
  laser_data.ranges_count = laser_data.intensity_count = n;
  float value0 = (float)(range_res * (bumper_data.bumpers[0] ? occupied_value : max_range));
  float value1 = (float)(range_res * (bumper_data.bumpers[1] ? occupied_value : max_range));
  for (uint32_t i = 0; i < n; i++) {
    laser_data.intensity[i] = 255;
    // For 361 beams n / 2 is 180: beams 0 to 179 show bumper 1, and beams 180 to 360, the middle
    // one included, show bumper 0.
    laser_data.ranges[i] = i < n / 2 ? value1 : value0;
  }
  laser_data.id = (uint32_t)next_scan_id++;
  Publish(laser_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &laser_data, 0, &now);
}

// Requests are answered through reply_queue and return 0; bumper data returns 0 without a reply.
// The -1 at the end leaves the rest to the base.
int Bumper2Laser::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_CONFIG, laser_addr)) {
    auto* c = RecordOf<dravex_laser_config_t>(hdr, data);
    // Without its record the request says nothing: the base refuses it.
    if (!c) return -1;
    report_intensity = c->intensity != 0;
    // Radians to hundredths of a degree. Rounding matters because the float of 1 degree may come
    // out just under 100, which a plain cast would make 99.
    resolution = (int)rint(c->resolution * 180.0 / M_PI * 100.0);
    config_min_angle = (int)rint(c->min_angle * 180.0 / M_PI * 100.0);
    config_max_angle = (int)rint(c->max_angle * 180.0 / M_PI * 100.0);
    // Metres to millimetres: 0.01 becomes 10.
    range_res = (int)rint(c->range_res * 1000.0);
    // The reply is the request's own record, so it also carries fields that are not stored here,
    // such as the scanning frequency.
    Publish(laser_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, c);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_CONFIG, laser_addr)) {
    dravex_laser_config_t c;
    memset(&c, 0, sizeof c);
    // The reverse of the conversion above: -9000 becomes -90 degrees, about -1.5708 rad.
    c.min_angle = (float)(config_min_angle * M_PI / 180.0 / 100.0);
    c.max_angle = (float)(config_max_angle * M_PI / 180.0 / 100.0);
    c.resolution = (float)(resolution * M_PI / 180.0 / 100.0);
    c.max_range = (float)MaxRange();
    c.range_res = (float)(range_res / 1000.0);
    c.intensity = report_intensity ? 1 : 0;
    c.scanning_frequency = 0;
    Publish(laser_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &c);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, laser_addr)) {
    dravex_laser_geom_t g;
    // Fields not set below, such as the height, are reported as zero.
    memset(&g, 0, sizeof g);
    g.pose.x = pose[0];
    g.pose.y = pose[1];
    g.pose.yaw = pose[2];
    g.size.width = laser_size[0];
    g.size.length = laser_size[1];
    Publish(laser_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &g);
    return 0;
  }
  if (hdr->type == DRAVEX_MSGTYPE_DATA && Device::MatchDeviceAddress(hdr->addr, bumper_addr)) {
    auto* b = RecordOf<dravex_bumper_data_t>(hdr, data);
    // Without body there are no bumper states to copy.
    if (!b) return 0;
    free(bumper_data.bumpers);
    bumper_data.bumpers = NULL;
    bumper_data.bumpers_count = b->bumpers_count;
    // A record with another number of bumpers also withdraws a state that is still waiting to be
    // published.
    new_bumper_data = false;
    if (b->bumpers_count == 2 && b->bumpers) {
      bumper_data.bumpers = (uint8_t*)malloc(2);
      assert(bumper_data.bumpers);
      // The states are copied so that the scan can be built after this message has been dealt
      // with.
      memcpy(bumper_data.bumpers, b->bumpers, 2);
      new_bumper_data = true;
    }
    return 0;
  }
  return -1;
}

Driver* Bumper2Laser_Init(ConfigFile* cf, int section) { return new Bumper2Laser(cf, section); }

void bumper2laser_Register(DriverTable* table) {
  table->AddDriver("bumper2laser", Bumper2Laser_Init);
}
