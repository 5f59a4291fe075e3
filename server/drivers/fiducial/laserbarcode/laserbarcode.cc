/*
 * Recognises striped reflective beacons in laser scans and publishes them as fiducials with the
 * number their stripes spell. Setup subscribes to the laser, and ProcessMessage hands a usable
 * scan to FindBeacons, which picks out stretches of about the right width. Decode then projects
 * the readings of a stretch onto the beacon's line, where LaserBarcodeCoverage shares them out
 * among the stripes, and reads one bit per stripe. A stretch that lies on a line but gives no
 * number is still reported, without identity.
 */
#include "laserbarcode.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* LaserBarcode_Init(ConfigFile* cf, int section) {
  return new LaserBarcode(cf, section);
}

void laserbarcode_Register(DriverTable* table) {
  table->AddDriver("laserbarcode", LaserBarcode_Init);
}

LaserBarcode::LaserBarcode(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_FIDUCIAL_CODE),
      laser_device(NULL),
      bit_count(8),
      bit_width(0.05),
      max_depth(0.05),
      accept_thresh(1.0),
      zero_thresh(0.6),
      one_thresh(0.6) {
  memset(&scan_header, 0, sizeof scan_header);
  if (!fiducial_scan::ReadLaser(cf, section, &laser_addr)) {
    SetError(-1);
    return;
  }
  bit_count = cf->ReadInt(section, "bit_count", 8);
  bit_width = cf->ReadLength(section, "bit_width", 0.05);
  max_depth = cf->ReadLength(section, "max_depth", 0.05);
  accept_thresh = cf->ReadFloat(section, "accept_thresh", 1.0);
  zero_thresh = cf->ReadFloat(section, "zero_thresh", 0.6);
  one_thresh = cf->ReadFloat(section, "one_thresh", 0.6);
  // The stripe table holds eight stripes; a beacon cannot have more.
  if (bit_count < 1 || bit_count > LASERBARCODE_MAX_BITS) {
    DRAVEX_ERROR("error   : laserbarcode bit_count %d is not between 1 and %d\n", bit_count,
                 LASERBARCODE_MAX_BITS);
    SetError(-1);
  }
}

int LaserBarcode::Setup() {
  list.Release();
  if (Device::MatchDeviceAddress(laser_addr, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  laser_device = fiducial_scan::SubscribeLaser(
      laser_addr, incoming_queue, "error   : laserbarcode unable to locate laser device\n",
      "error   : laserbarcode unable to subscribe to laser device\n");
  if (!laser_device) return -1;
  DRAVEX_MSG(2, "laserbarcode device: bitcount [%d] bitwidth [%fm]\n", bit_count, bit_width);
  return 0;
}

int LaserBarcode::Shutdown() {
  if (laser_device) laser_device->Unsubscribe(incoming_queue);
  laser_device = NULL;
  list.Release();
  DRAVEX_MSG(2, "laserbarcode device: shutdown\n");
  return 0;
}

int LaserBarcode::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                 void* data) {
  (void)reply_queue;
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser_addr))
    return -1;
  // A scan still queued from before Shutdown: nobody to serve.
  if (!laser_device) return 0;
  const dravex_laser_data_t* scan = fiducial_scan::ScanOf(hdr, data, laser_addr);
  if (!scan) {
    DRAVEX_WARN("warning : laserbarcode got a laser scan without its readings; dropped\n");
    return 0;
  }
  scan_header = *hdr;
  FindBeacons(scan);
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, &list.data,
          sizeof list.data, NULL);
  return 0;
}

void LaserBarcode::FindBeacons(const dravex_laser_data_t* scan) {
  list.Clear();
  // One stripe of slack either way: 8 bits of 0.05 m accept widths from 0.35 to 0.45 m.
  double min_width = (bit_count - 1) * bit_width;
  double max_width = (bit_count + 1) * bit_width;
  // The open candidate: its first and last reflective readings and points.
  bool open = false;
  uint32_t first = 0, last = 0;
  double fx = 0, fy = 0, lx = 0, ly = 0;

  for (uint32_t i = 0; i < scan->ranges_count; i++) {
    double r = scan->ranges[i];
    double b = fiducial_scan::Bearing(scan, i);
    double px = r * cos(b);
    double py = r * sin(b);
    if (fiducial_scan::Reflective(scan, i)) {
      if (!open) {
        open = true;
        first = i;
        fx = px;
        fy = py;
      }
      last = i;
      lx = px;
      ly = py;
    }
    if (!open) continue;
    // The candidate is judged once a reading lies max_width or more from its start, so matt
    // stripes inside a beacon do not end it. One still open when the scan ends is not reported.
    if (hypot(px - fx, py - fy) < max_width) continue;
    double w = hypot(lx - fx, ly - fy);
    // Too narrow so far: the candidate stays open, and later reflective readings can extend it.
    if (w < min_width) continue;
    open = false;
    // Too wide, or not a width at all (a reading that is no number).
    if (!(w <= max_width)) continue;

    double th = atan2(ly - fy, lx - fx);
    int id = Decode(scan, first, last, fx, fy, th);
    // Negative means that a reading lay off the line, so there is no beacon; 0 means that the
    // stripes gave no number, which is reported as id -1.
    if (id < 0) continue;
    dravex_fiducial_item_t* item = list.Add();
    if (!item) {
      DRAVEX_ERROR("error   : laserbarcode out of memory for its fiducials\n");
      return;
    }
    item->id = id > 0 ? id : -1;
    item->pose.x = (fx + lx) / 2;
    item->pose.y = (fy + ly) / 2;
    // Perpendicular to the beacon's line, then wrapped into -pi to pi. A beacon from (1, -0.2) to
    // (1, 0.2) has th = pi / 2 and yaw pi, facing back to the laser.
    double yaw = th + M_PI / 2;
    item->pose.yaw = atan2(sin(yaw), cos(yaw));
  }
}

// The share of a reading, spread from ax to bx along the beacon's line, that falls on the stripe
// from start to end. A reading from 0.04 to 0.06 gives 0.5 to the stripe from 0.05 to 0.10. With
// ax below a stripe and bx beyond it, the reading counts as 1 for that stripe.
double LaserBarcodeCoverage(double ax, double bx, double start, double end) {
  // Equal ends would divide by zero below.
  if (!isfinite(ax) || !isfinite(bx) || ax == bx) return 0;
  if (ax < bx) {
    if ((ax < start && bx > end) || (ax > start && bx < end)) return 1;
    if (ax > end || bx < start) return 0;
    if (ax < start && bx > start && bx < end) return 1 - (start - ax) / (bx - ax);
    if (ax > start && ax < end && bx > end) return 1 - (bx - end) / (bx - ax);
  }
  // Reversed, or an end on a stripe boundary: the overlap of the interval
  // between the ends with the stripe.
  double lo = std::min(ax, bx), hi = std::max(ax, bx);
  double overlap = std::min(hi, end) - std::max(lo, start);
  return overlap > 0 ? overlap / (hi - lo) : 0;
}

int LaserBarcode::Decode(const dravex_laser_data_t* scan, uint32_t first, uint32_t last,
                         double ox, double oy, double oth) const {
  // The laser in the beacon's frame: x along the line from its start, y to
  // its left.
  double tx = -ox * cos(oth) - oy * sin(oth);
  double ty = ox * sin(oth) - oy * cos(oth);
  double res = scan->resolution;
  double matt[LASERBARCODE_MAX_BITS] = {0};
  double bright[LASERBARCODE_MAX_BITS] = {0};
  int bits = std::min(bit_count, LASERBARCODE_MAX_BITS);

  for (uint32_t i = first; i <= last && i < scan->ranges_count; i++) {
    double r = scan->ranges[i];
    double b = fiducial_scan::Bearing(scan, i) - oth;
    if (fabs(ty + r * sin(b)) > max_depth) return -1;
    // Where the two edges of the beam, half a resolution either side of its bearing, cross the
    // beacon's line. For the beacon above and a resolution of one degree, the reading straight
    // ahead covers 0.191 to 0.209: with stripes of 0.05 m, half on stripe 3 and half on stripe 4.
    double ax = tx + ty * tan(b - res / 2 + M_PI / 2);
    double bx = tx + ty * tan(b + res / 2 + M_PI / 2);
    bool reflective = fiducial_scan::Reflective(scan, i);
    for (int j = 0; j < bits; j++) {
      double f = LaserBarcodeCoverage(ax, bx, j * bit_width, (j + 1) * bit_width);
      if (reflective)
        bright[j] += f;
      else
        matt[j] += f;
    }
  }

  int id = 0;
  for (int j = 0; j < bits; j++) {
    double total = matt[j] + bright[j];
    // Too little of the scan fell on this stripe to judge it, and one such stripe leaves the whole
    // beacon without a number.
    if (total < accept_thresh) return 0;
    if (matt[j] / total > zero_thresh) continue;
    // With both thresholds at 0.6, a bright share of 0.7 sets the bit, while 0.5 satisfies neither
    // and gives up. Stripe 0, at the first reading, is the lowest bit: stripes 0 and 2 bright give
    // 5.
    if (bright[j] / total > one_thresh)
      id |= 1 << j;
    else
      return 0;
  }
  return id;
}
