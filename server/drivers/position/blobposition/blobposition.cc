// The blob position driver: its configuration, and the pose of each frame.
#include "blobposition.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

namespace {

// A colour key: "0x" and eight hexadecimal digits.
bool ReadColorKey(const char* text, uint32_t* key) {
  // The fixed length leaves exactly eight digits, so the value fits 32 bits and strtoul cannot
  // overflow. A capital "0X" is refused.
  if (strlen(text) != 10 || strncmp(text, "0x", 2) != 0) return false;
  // Each digit is checked because strtoul would also accept leading spaces or a sign, and would
  // stop quietly at a bad character. The cast is needed as isxdigit is undefined for negative char
  // values.
  for (int i = 2; i < 10; i++)
    if (!isxdigit((unsigned char)text[i])) return false;
  *key = (uint32_t)strtoul(text + 2, NULL, 16);
  return true;
}

// A tuple of exactly two ints, each above 0.
bool ReadPair(ConfigFile* cf, int section, const char* key, int out[2], const char* bad_tuple,
              const char* bad_x, const char* bad_y) {
  if (cf->GetTupleCount(section, key) != 2) return RefuseConfig(bad_tuple);
  // The default of 0 fails the check below, so an element that can't be read is refused as well.
  out[0] = cf->ReadTupleInt(section, key, 0, 0);
  if (out[0] <= 0) return RefuseConfig(bad_x);
  out[1] = cf->ReadTupleInt(section, key, 1, 0);
  if (out[1] <= 0) return RefuseConfig(bad_y);
  return true;
}

}  // namespace

Blobposition::Blobposition(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      blobfinder_dev(NULL),
      x_ppm(100),
      y_ppm(100),
      min_area(1),
      stall_when_lost(1),
      colorkeys_count(0) {
  memset(&position_addr, 0, sizeof position_addr);
  memset(&blobfinder_addr, 0, sizeof blobfinder_addr);
  memset(expected_size, 0, sizeof expected_size);
  memset(offset, 0, sizeof offset);
  memset(colorkeys, 0, sizeof colorkeys);
  memset(&last_pose, 0, sizeof last_pose);
  // The members must hold their defaults by now, because ReadConfig passes them to ReadInt as the
  // values for absent keys.
  if (!ReadConfig(cf, section)) SetError(-1);
}

bool Blobposition::ReadConfig(ConfigFile* cf, int section) {
  if (cf->ReadDeviceAddr(&position_addr, section, "provides", DRAVEX_POSITION2D_CODE, -1,
                         NULL) != 0 ||
      AddInterface(position_addr) != 0)
    return false;
  if (cf->ReadDeviceAddr(&blobfinder_addr, section, "requires", DRAVEX_BLOBFINDER_CODE, -1,
                         NULL) != 0)
    return false;
  x_ppm = cf->ReadInt(section, "x_ppm", x_ppm);
  // The scales are divisors in WorldX and WorldY, so zero must not get through.
  if (x_ppm <= 0) return RefuseConfig("error   : Invalid x_ppm value\n");
  y_ppm = cf->ReadInt(section, "y_ppm", y_ppm);
  if (y_ppm <= 0) return RefuseConfig("error   : Invalid y_ppm value\n");
  min_area = cf->ReadInt(section, "min_area", min_area);
  if (min_area <= 0) return RefuseConfig("error   : Invalid min_area value\n");
  stall_when_lost = cf->ReadInt(section, "stall_when_lost", stall_when_lost);
  if (!ReadPair(cf, section, "expected_size", expected_size,
                "error   : Invalid tuple expected_size\n",
                "error   : Invalid expected_size x value\n",
                "error   : Invalid expected_size y value\n"))
    return false;
  if (!ReadPair(cf, section, "offset", offset, "error   : Invalid tuple offset\n",
                "error   : Invalid offset x value\n", "error   : Invalid offset y value\n"))
    return false;
  colorkeys_count = cf->GetTupleCount(section, "colorkeys");
  // colorkeys has room for two entries, so the count has to be checked before the loop writes to
  // it.
  if (colorkeys_count != 1 && colorkeys_count != 2)
    return RefuseConfig("error   : Invalid colorkeys tuple\n");
  for (int k = 0; k < colorkeys_count; k++) {
    const char* text = cf->ReadTupleString(section, "colorkeys", k, NULL);
    if (!text) return RefuseConfig("error   : internal error: NULL\n");
    if (!ReadColorKey(text, &colorkeys[k]))
      return RefuseConfig("error   : invalid colorkeys tuple\n");
  }
  return true;
}

Blobposition::~Blobposition() {}

int Blobposition::Setup() {
  // Until the markers are first seen, a lost frame reports the pose 0, 0, 0.
  memset(&last_pose, 0, sizeof last_pose);
  blobfinder_dev = SubscribeRequired(this, blobfinder_addr, "blobfinder");
  return blobfinder_dev ? 0 : -1;
}

int Blobposition::Shutdown() {
  if (blobfinder_dev) blobfinder_dev->Unsubscribe(incoming_queue);
  blobfinder_dev = NULL;
  return 0;
}

// The subtraction is done in signed 64 bits, so columns left of the origin come out negative. With
// offset 320 and 100 pixels per metre, column 420 is 1 m.
double Blobposition::WorldX(int64_t u) const { return (double)(u - offset[0]) / x_ppm; }

// Rows count downwards while world y points up, hence the reversed difference: with offset 240 and
// 100 pixels per metre, row 140 is 1 m.
double Blobposition::WorldY(int64_t v) const { return (double)(offset[1] - v) / y_ppm; }

// Returns -1 for messages that are not blob frames of the configured device and for frames it
// refuses, and 0 once a frame has been worked through, even if no pose goes out.
int Blobposition::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (!hdr) {
    DRAVEX_ERROR("error   : NULL header\n");
    return -1;
  }
  if (hdr->type != DRAVEX_MSGTYPE_DATA || hdr->subtype != DRAVEX_BLOBFINDER_DATA_BLOBS ||
      !Device::MatchDeviceAddress(hdr->addr, blobfinder_addr))
    return -1;
  auto* frame = RecordOf<dravex_blobfinder_data_t>(hdr, data);
  if (!frame) {
    DRAVEX_ERROR("error   : NULL data\n");
    return -1;
  }
  // The offset is in pixels of the expected image, so a frame of another size would give wrong
  // positions. The casts lose nothing, as ReadPair lets only positive sizes through.
  if (frame->width != (uint32_t)expected_size[0] || frame->height != (uint32_t)expected_size[1]) {
    DRAVEX_WARN("warning : wrong image size\n");
    return -1;
  }
  if (frame->blobs_count && !frame->blobs) {
    DRAVEX_ERROR("error   : internal error\n");
    return -1;
  }
  int found[2] = {0, 0};
  uint32_t index[2] = {0, 0};
  for (uint32_t i = 0; i < frame->blobs_count; i++) {
    const dravex_blobfinder_blob_t& b = frame->blobs[i];
    // Small blobs are skipped before counting, so specks of a marker's colour do not make it
    // ambiguous.
    if (b.area < (uint32_t)min_area) continue;
    for (int k = 0; k < colorkeys_count; k++) {
      if (b.color != colorkeys[k]) continue;
      found[k]++;
      index[k] = i;  // the last matching blob wins
    }
  }
  // Each key needs exactly one blob. Two blobs of one colour count as not seen, so index is used
  // only where it names a single match.
  bool seen = true;
  for (int k = 0; k < colorkeys_count; k++) seen = seen && found[k] == 1;

  dravex_position2d_data_t out;
  // Leaves stall at 0 for a good pose, and zero in the fields not set below.
  memset(&out, 0, sizeof out);
  if (!seen) {
    out.position = last_pose;
    out.stall = 1;
  } else if (colorkeys_count == 1) {
    const dravex_blobfinder_blob_t& a = frame->blobs[index[0]];
    out.position = {WorldX(a.x), WorldY(a.y), 0};
  } else {
    const dravex_blobfinder_blob_t& a = frame->blobs[index[0]];
    const dravex_blobfinder_blob_t& b = frame->blobs[index[1]];
    // The midpoint in whole pixels, rounded down; the blob fields are
    // unsigned, the differences signed.
    int64_t lo_u = a.x < b.x ? a.x : b.x, hi_u = a.x < b.x ? b.x : a.x;
    int64_t lo_v = a.y < b.y ? a.y : b.y, hi_v = a.y < b.y ? b.y : a.y;
    // Example: columns 101 and 104 give 101 + 3 / 2 = 102. The position thus moves in whole
    // pixels, while the heading below uses the exact markers.
    int64_t cu = lo_u + (hi_u - lo_u) / 2;
    int64_t cv = lo_v + (hi_v - lo_v) / 2;
    // Taken from the second marker to the first: with the first at (2, 1) and the second at (1, 0)
    // both differences are 1 and the yaw is pi/4.
    double dx = WorldX(a.x) - WorldX(b.x);
    double dy = WorldY(a.y) - WorldY(b.y);
    double yaw;
    // Markers one above the other get exactly a quarter turn, positive when the first is higher.
    // If both lie at the same point the yaw is pi/2, where atan2 would give 0.
    if (fabs(dx) < 0.000001)
      yaw = WorldY(a.y) < WorldY(b.y) ? -M_PI / 2 : M_PI / 2;
    else
      yaw = atan2(dy, dx);
    out.position = {WorldX(cu), WorldY(cv), yaw};
  }
  // For a lost frame this stores the old pose again, so it lasts through any number of lost
  // frames.
  last_pose = out.position;
  // With stall_when_lost at 0 a lost frame publishes nothing; any other value sends the old pose
  // with the stall flag.
  if (seen || stall_when_lost)
    Publish(position_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &out);
  return 0;
}

Driver* Blobposition_Init(ConfigFile* cf, int section) { return new Blobposition(cf, section); }

void blobposition_Register(DriverTable* table) {
  table->AddDriver("blobposition", Blobposition_Init);
}
