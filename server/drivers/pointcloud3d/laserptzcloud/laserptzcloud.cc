/*
 * Scans and tilt reports arrive as separate messages, and this code joins them by time stamp.
 * ProcessMessage copies scans into a queue; a tilt report goes to PanTilt, which empties the queue
 * when the tilt differs from the last one, working out a tilt per scan and handing both to
 * PublishCloud. PublishCloud turns the ranges into x, y, z points and sends them at once. Setup
 * has to clear the queue and the reference report before it subscribes, since both outlive a
 * Shutdown.
 */
#include "laserptzcloud.h"

#include <math.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

// The ranges are copied, so a queued scan does not depend on the message that brought it.
// scan.ranges must hold ranges_count floats.
ScanHelper::ScanHelper(const dravex_laser_data_t& scan, double timestamp)
    : start_angle(scan.min_angle),
      angle_step(scan.resolution),
      range_count(scan.ranges_count),
      ranges(scan.ranges, scan.ranges + scan.ranges_count),
      timestamp(timestamp) {}

Driver* LaserPTZCloud_Init(ConfigFile* cf, int section) {
  return new LaserPTZCloud(cf, section);
}

void laserptzcloud_Register(DriverTable* table) {
  table->AddDriver("laserptzcloud", LaserPTZCloud_Init);
}

LaserPTZCloud::LaserPTZCloud(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POINTCLOUD3D_CODE),
      laser_device(NULL),
      ptz_device(NULL),
      max_distance(10),
      min_distance(0.02f),
      ptz_pan_or_tilt(1),
      previous_ptz_time(-1),
      overflowing(false) {
  memset(&laser_addr, 0, sizeof laser_addr);
  memset(&ptz_addr, 0, sizeof ptz_addr);
  memset(&previous_ptz, 0, sizeof previous_ptz);
  // An error already set by the base class ends the constructor here, with the addresses zeroed
  // and the limits at their defaults.
  if (GetError() != 0) return;
  if (cf->ReadDeviceAddr(&laser_addr, section, "requires", DRAVEX_LASER_CODE, -1, NULL) != 0) {
    DRAVEX_ERROR("error   : must have an input laser\n");
    SetError(-1);
    return;
  }
  if (cf->ReadDeviceAddr(&ptz_addr, section, "requires", DRAVEX_PTZ_CODE, -1, NULL) != 0) {
    DRAVEX_ERROR("error   : must have an input ptz\n");
    SetError(-1);
    return;
  }
  max_distance = (float)cf->ReadFloat(section, "max_distance", 10);
  min_distance = (float)cf->ReadFloat(section, "min_distance", 0.02);
  ptz_pan_or_tilt = (float)cf->ReadFloat(section, "ptz_pan_or_tilt", 1);
}

LaserPTZCloud::~LaserPTZCloud() {}

int LaserPTZCloud::Setup() {
  // Scans from before a restart have no tilt to be given.
  scans.clear();
  overflowing = false;
  // Any negative time makes PanTilt take the next report as a mere reference, so no tilt is
  // interpolated across a restart.
  previous_ptz_time = -1;
  laser_device = SubscribeRequired(this, laser_addr, "laser");
  if (!laser_device) return -1;
  ptz_device = SubscribeRequired(this, ptz_addr, "ptz");
  if (!ptz_device) {
    // A failed Setup must not keep half its inputs, so the laser is given back when the ptz is
    // refused.
    laser_device->Unsubscribe(incoming_queue);
    laser_device = NULL;
    return -1;
  }
  return 0;
}

int LaserPTZCloud::Shutdown() {
  if (laser_device) laser_device->Unsubscribe(incoming_queue);
  if (ptz_device) ptz_device->Unsubscribe(incoming_queue);
  laser_device = ptz_device = NULL;
  return 0;
}

int LaserPTZCloud::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser_addr)) {
    // Scans still queued from before Shutdown: nobody to serve.
    if (!laser_device) return 0;
    dravex_laser_data_t* scan = LaserScanOf(hdr, data);
    if (!scan) {
      DRAVEX_WARN("warning : laser scan without a whole record; dropped\n");
      return 0;
    }
    // Checked before the new scan is added: at 1000 waiting scans one leaves and one enters, so
    // the size stays at the limit.
    if (scans.size() >= kMaxQueuedScans) {
      // Reported once until the next tilt change empties the queue.
      if (!overflowing)
        DRAVEX_WARN("warning : %zu laser scans wait for a new tilt; dropping the oldest\n",
                    scans.size());
      overflowing = true;
      scans.pop_front();
    }
    scans.emplace_back(*scan, hdr->timestamp);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, ptz_addr)) {
    if (!ptz_device) return 0;
    dravex_ptz_data_t* ptz = RecordOf<dravex_ptz_data_t>(hdr, data);
    if (!ptz) {
      DRAVEX_WARN("warning : ptz data without its record; dropped\n");
      return 0;
    }
    PanTilt(*ptz, hdr->timestamp);
    return 0;
  }
  return -1;
}

void LaserPTZCloud::PanTilt(const dravex_ptz_data_t& ptz, double t) {
  if (previous_ptz_time < 0) {
    previous_ptz = ptz;
    previous_ptz_time = t;
    return;
  }
  double dt = t - previous_ptz_time;
  // Not-a-number tilts count as a change, as any unordered pair does.
  if (!(ptz.tilt == previous_ptz.tilt)) {
    // Example: tilt 0 at 10 s and 1 at 11 s give a scan of 10.25 s the tilt 0 + 1 * 0.25 / 1 =
    // 0.25. Nothing is clamped: a scan of 9.5 s gets -0.5.
    while (!scans.empty()) {
      const ScanHelper& scan = scans.front();
      // Two reports of one instant: the newer tilt stands.
      double tilt = dt == 0 ? ptz.tilt
                            : previous_ptz.tilt + (ptz.tilt - previous_ptz.tilt) *
                                                      (scan.timestamp - previous_ptz_time) / dt;
      PublishCloud(scan, tilt);
      // scan refers to the front element, so it may be removed only after publishing.
      scans.pop_front();
    }
    overflowing = false;
  }
  // The reference moves on with every report, also when the tilt is unchanged and the scans stay
  // queued.
  previous_ptz = ptz;
  previous_ptz_time = t;
}

void LaserPTZCloud::PublishCloud(const ScanHelper& scan, double tilt) {
  points.clear();
  float angle = scan.start_angle;
  double st = sin(tilt), ct = cos(tilt);
  for (float r : scan.ranges) {
    // Both comparisons are strict, and a not-a-number range fails them, so it is dropped too.
    if (r > min_distance && r < max_distance) {
      dravex_pointcloud3d_element_t e;
      memset(&e, 0, sizeof e);
      e.point.x = r * cos(angle) * st;
      e.point.y = r * cos(angle) * ct;
      e.point.z = r * sin(angle);
      points.push_back(e);
    }
    // Advances for dropped ranges as well, or the beams after a gap would get the wrong angle.
    angle += scan.angle_step;
  }
  dravex_pointcloud3d_data_t cloud;
  memset(&cloud, 0, sizeof cloud);
  cloud.points_count = (uint32_t)points.size();
  // Points into the member buffer, which the next call clears and refills.
  cloud.points = points.data();
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POINTCLOUD3D_DATA_STATE, &cloud);
}
