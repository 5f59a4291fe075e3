/*
 * Finds narrow runs of reflective laser readings and publishes them as fiducials without identity.
 * Setup subscribes to the laser; after that a usable scan passes through ProcessMessage to
 * FindBars, which gathers running sums over a run, asks TestMoments whether it is narrow enough
 * and lets FitBar add it to the list that is then published. Geometry requests take a separate
 * path that queries the laser. The list is rebuilt for each scan and released in Setup and
 * Shutdown.
 */
#include "laserbar.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* LaserBar_Init(ConfigFile* cf, int section) { return new LaserBar(cf, section); }

void laserbar_Register(DriverTable* table) { table->AddDriver("laserbar", LaserBar_Init); }

LaserBar::LaserBar(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_FIDUCIAL_CODE),
      laser_device(NULL),
      width(0.08),
      tol(0.5) {
  if (!fiducial_scan::ReadLaser(cf, section, &laser_addr)) {
    SetError(-1);
    return;
  }
  width = cf->ReadLength(section, "width", 0.08);
  tol = cf->ReadLength(section, "tol", 0.5);
}

int LaserBar::Setup() {
  list.Release();
  laser_device = fiducial_scan::SubscribeLaser(
      laser_addr, incoming_queue, "error   : unable to locate suitable laser device\n",
      "error   : unable to subscribe to laser device\n");
  return laser_device ? 0 : -1;
}

int LaserBar::Shutdown() {
  if (laser_device) laser_device->Unsubscribe(incoming_queue);
  laser_device = NULL;
  list.Release();
  return 0;
}

int LaserBar::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  // Matched ahead of the check for a subscribed laser, so that a request is answered even without
  // one.
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_FIDUCIAL_REQ_GET_GEOM,
                            provided_addr)) {
    AnswerGeometry(reply_queue);
    return 0;
  }
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser_addr))
    return -1;
  // A scan still queued from before Shutdown: nobody to serve.
  if (!laser_device) return 0;
  const dravex_laser_data_t* scan = fiducial_scan::ScanOf(hdr, data, laser_addr);
  if (!scan) {
    DRAVEX_WARN("warning : laserbar got a laser scan without its readings; dropped\n");
    return 0;
  }
  FindBars(scan);
  fprintf(stdout, "Count[%d]\n", (int)list.data.fiducials_count);
  fflush(stdout);
  // Published even when the list is empty, under the scan's own timestamp rather than the time of
  // processing.
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, &list.data,
          sizeof list.data, &hdr->timestamp);
  return 0;
}

// Acknowledges in either case: when the laser gives no geometry, pose and size stay zero and the
// post size, which comes from width, is still filled in.
void LaserBar::AnswerGeometry(QueuePointer& reply_queue) {
  dravex_fiducial_geom_t geom;
  memset(&geom, 0, sizeof geom);
  geom.fiducial_size.width = width;
  geom.fiducial_size.length = width;

  // This driver runs in the main loop: the laser is run from here while the
  // request waits when it runs there too.
  std::unique_ptr<Message> answer;
  if (laser_device)
    answer.reset(laser_device->Request(incoming_queue, DRAVEX_MSGTYPE_REQ,
                                       DRAVEX_LASER_REQ_GET_GEOM, NULL, 0, NULL, false));
  const dravex_laser_geom_t* laser_geom =
      answer ? RecordOf<dravex_laser_geom_t>(answer->GetHeader(), answer->GetPayload())
             : NULL;
  if (laser_geom) {
    geom.pose = laser_geom->pose;
    geom.size = laser_geom->size;
  } else {
    DRAVEX_WARN("warning : failed to get laer geometry\n");
  }
  Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_FIDUCIAL_REQ_GET_GEOM,
          &geom, sizeof geom, NULL);
}

void LaserBar::FindBars(const dravex_laser_data_t* scan) {
  list.Clear();
  int n = 0;
  double sr = 0, sb = 0, srr = 0, sbb = 0;
  for (uint32_t i = 0; i < scan->ranges_count; i++) {
    double r = scan->ranges[i];
    double b = fiducial_scan::Bearing(scan, i);
    if (fiducial_scan::Reflective(scan, i)) {
      n++;
      sr += r;
      sb += b;
      srr += r * r;
      sbb += b * b;
      continue;
    }
    if (n == 0) continue;
    // A matt reading has closed the run. Each variance is the mean square less the squared mean:
    // ranges 1.0, 1.2, 1.0, 1.2, 1.0 have mean 1.08 and variance 1.176 - 1.1664 = 0.0096.
    double mr = sr / n, mb = sb / n;
    double vr = srr / n - mr * mr, vb = sbb / n - mb * mb;
    if (TestMoments(n, mr, mb, vr, vb)) FitBar(scan, i, n);
    n = 0;
    sr = sb = srr = sbb = 0;
  }
  // A run still open at the end of the scan may be cut off: not a post.
}

bool LaserBar::TestMoments(int n, double mr, double mb, double vr, double vb) const {
  (void)mb;
  // A single reading has no spread and would pass the limits below.
  if (n < 2) return false;
  // Limits on the standard deviation, compared squared. With width 0.08 and tol 0.5, dr is 1.5 *
  // 0.04 = 0.06 m, so a range variance up to 0.0036 passes. db is the angle of half a width at the
  // mean range, enlarged by the same factor, so it shrinks with distance.
  double dr = (tol + 1) * width / 2;
  double db = atan2(width / 2, mr) * (tol + 1);
  // Written so that a spread that is no number (from a reading that is
  // none) fails too.
  return vr <= dr * dr && vb <= db * db;
}

void LaserBar::FitBar(const dravex_laser_data_t* scan, uint32_t end, int n) {
  double nearest = INFINITY, sb = 0;
  // end is the matt reading that closed the run, so the n readings before it are the run itself.
  for (uint32_t i = end - n; i < end; i++) {
    if (scan->ranges[i] < nearest) nearest = scan->ranges[i];
    sb += fiducial_scan::Bearing(scan, i);
  }
  double r = nearest + width / 2;
  double b = sb / n;
  dravex_fiducial_item_t* item = list.Add();
  if (!item) {
    DRAVEX_ERROR("error   : laserbar out of memory for its fiducials\n");
    return;
  }
  item->id = -1;
  item->pose.x = r * cos(b);
  item->pose.y = r * sin(b);
}
