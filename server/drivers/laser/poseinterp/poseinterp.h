// PoseInterp: stamps each scan of a range sensor with the robot's pose at the
// moment of the scan, taken from an odometry device (position2d).
//
// The served device has the scanner's interface. In latest-pose mode
// ("interpolate" 0) every scan goes out at once with the last odometry pose.
// In interpolating mode the scans wait in a fixed buffer for the next
// odometry message and each gets the pose on the straight line between the
// two odometry poses at its own time stamp; "send_all_scans" 0 then sends only
// the scans taken after the robot moved or turned far enough
// ("update_thresh") or after enough time ("update_interval").
//
// Requests to the served device go whole to the scanner, one at a time,
// and its answers back to their requesters (ComposedDriver's whole relay);
// odometry is never held back by a request waiting for its answer.
//
// Kind holds what differs between the scanners:
//   Scan             the buffered record (data subtype 1 of the scanner)
//   kCode, Name()    the scanner's interface code and its name in messages
//   ScanOf(hdr, d)   the body as a whole scan, or NULL
//   Publish(driver, scan, pose, interpolating, timestamp)
//                    publishes the scan with the pose (data subtype 2)
#ifndef DRAVEX_POSEINTERP_H
#define DRAVEX_POSEINTERP_H

#include <math.h>
#include <string.h>

#include <new>
#include <vector>

#include "composeddriver.h"
#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/error.h"
#include "dravex/xdr.h"
#include "helpers.h"

// The signed shortest difference a - b of two angles, in [-pi, pi]; a half
// turn either way gives -pi.
double angle_diff(double a, double b);

// The pose at time t on the straight line from pose from (at time t0) to
// pose to (at time t1), the yaw turning the short way; not clamped to the
// interval. Equal times give pose to.
dravex_pose2d_t InterpolatePose(const dravex_pose2d_t& from, double t0,
                                const dravex_pose2d_t& to, double t1, double t);

template <class Kind>
class PoseInterp : public ComposedDriver {
 public:
  using Scan = typename Kind::Scan;

  PoseInterp(ConfigFile* cf, int section);
  ~PoseInterp() override;

  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 protected:
  int ConvertData(dravex_msghdr_t* hdr, void* data) override;

 private:
  void Odometry(const dravex_position2d_data_t& pose, double t);
  // Whether an interpolated scan at time t with pose p is to be sent.
  bool WorthSending(const dravex_pose2d_t& p, double t) const;
  void ReleaseSlots();

  dravex_devaddr_t position_addr;
  Device* position_device;
  bool interpolate;
  int max_scans;
  int buffered_count;
  // Deep copies of the scans received since the last odometry message, and
  // their time stamps; allocated at construction, never grown.
  std::vector<Scan> scans;
  std::vector<double> scantimes;
  dravex_position2d_data_t last_pose;
  double last_pose_time;  // negative: no pose since Setup
  dravex_pose2d_t last_sent_pose;
  double last_sent_time;  // negative: nothing sent since Setup
  double update_thresh[2];
  double update_interval;
  bool send_all_scans;
};

template <class Kind>
PoseInterp<Kind>::PoseInterp(ConfigFile* cf, int section)
    : ComposedDriver(cf, section, Kind::kCode, Kind::Name()),
      position_device(NULL),
      interpolate(true),
      max_scans(0),
      buffered_count(0),
      last_pose_time(-1),
      last_sent_time(-1),
      update_interval(-1),
      send_all_scans(true) {
  RelayRequestsWhole();
  incoming_queue->SetReplace(true);
  memset(&position_addr, 0, sizeof position_addr);
  memset(&last_pose, 0, sizeof last_pose);
  memset(&last_sent_pose, 0, sizeof last_sent_pose);
  update_thresh[0] = update_thresh[1] = -1;
  if (GetError() != 0) return;
  if (!ReadInput(cf, section, Kind::kCode)) return;
  if (cf->ReadDeviceAddr(&position_addr, section, "requires", DRAVEX_POSITION2D_CODE, -1,
                         NULL) != 0) {
    SetError(-1);
    return;
  }
  interpolate = cf->ReadInt(section, "interpolate", 1) != 0;
  max_scans = cf->ReadInt(section, "max_scans", 100);
  update_thresh[0] = cf->ReadTupleLength(section, "update_thresh", 0, -1);
  update_thresh[1] = cf->ReadTupleAngle(section, "update_thresh", 1, -1);
  update_interval = cf->ReadFloat(section, "update_interval", -1);
  send_all_scans = cf->ReadInt(section, "send_all_scans", 1) != 0;
  if (max_scans < 1) {
    DRAVEX_ERROR("error   : max_scans must be at least 1, not %d\n", max_scans);
    SetError(-1);
    return;
  }
  try {
    scans.assign((size_t)max_scans, Scan());
    scantimes.assign((size_t)max_scans, 0.0);
  } catch (const std::bad_alloc&) {
    DRAVEX_ERROR("error   : no memory for a buffer of %d scans\n", max_scans);
    scans.clear();
    SetError(-1);
  }
}

template <class Kind>
PoseInterp<Kind>::~PoseInterp() {
  ReleaseSlots();
}

template <class Kind>
void PoseInterp<Kind>::ReleaseSlots() {
  dravex_cleanup_fn_t cleanup = dravexxdr_get_cleanupfunc(Kind::kCode, DRAVEX_MSGTYPE_DATA, 1);
  if (!cleanup) return;
  for (Scan& s : scans) {
    cleanup(&s);
    memset(&s, 0, sizeof s);
  }
}

template <class Kind>
int PoseInterp<Kind>::Setup() {
  buffered_count = 0;
  last_pose_time = -1;
  last_sent_time = -1;
  if (SubscribeRequiredInput(Kind::Name()) != 0) return -1;
  position_device = SubscribeRequired(this, position_addr, "position");
  if (!position_device) {
    // No phantom subscriber left on the scanner.
    UnsubscribeInput();
    return -1;
  }
  return 0;
}

template <class Kind>
int PoseInterp<Kind>::Shutdown() {
  ComposedDriver::Shutdown();
  if (position_device) position_device->Unsubscribe(incoming_queue);
  position_device = NULL;
  return 0;
}

template <class Kind>
int PoseInterp<Kind>::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                     void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE,
                            position_addr)) {
    // Odometry still queued from before Shutdown: nobody to serve.
    if (!position_device) return 0;
    dravex_position2d_data_t* pose = RecordOf<dravex_position2d_data_t>(hdr, data);
    if (!pose) {
      DRAVEX_WARN("warning : odometry without its record; dropped\n");
      return 0;
    }
    Odometry(*pose, hdr->timestamp);
    return 0;
  }
  return ComposedDriver::ProcessMessage(reply_queue, hdr, data);
}

template <class Kind>
int PoseInterp<Kind>::ConvertData(dravex_msghdr_t* hdr, void* data) {
  if (hdr->subtype != 1) return -1;
  Scan* scan = Kind::ScanOf(hdr, data);
  if (!scan) {
    DRAVEX_WARN("warning : %s scan without a whole record; dropped\n", Kind::Name());
    return 0;
  }
  double t = hdr->timestamp;
  if (!interpolate) {
    if (last_pose_time < 0) return 0;
    Kind::Publish(this, *scan, last_pose.position, false, &t);
    return 0;
  }
  if (buffered_count >= max_scans) {
    DRAVEX_WARN("warning : exceeded maximum number of scans to buffer (%d)\n", max_scans);
    return 0;
  }
  dravex_copy_fn_t copy = dravexxdr_get_copyfunc(Kind::kCode, DRAVEX_MSGTYPE_DATA, 1);
  dravex_cleanup_fn_t cleanup = dravexxdr_get_cleanupfunc(Kind::kCode, DRAVEX_MSGTYPE_DATA, 1);
  if (!copy || !cleanup) {
    DRAVEX_ERROR("error   : Couldn't fund copy function to copy %s data\n", Kind::Name());
    return -1;
  }
  Scan& slot = scans[buffered_count];
  cleanup(&slot);
  memset(&slot, 0, sizeof slot);
  copy(&slot, scan);
  scantimes[buffered_count] = t;
  buffered_count++;
  return 0;
}

template <class Kind>
bool PoseInterp<Kind>::WorthSending(const dravex_pose2d_t& p, double t) const {
  if (send_all_scans || last_sent_time < 0) return true;
  if (update_thresh[0] >= 0 &&
      hypot(p.x - last_sent_pose.x, p.y - last_sent_pose.y) >= update_thresh[0])
    return true;
  if (update_thresh[1] >= 0 && fabs(angle_diff(p.yaw, last_sent_pose.yaw)) >= update_thresh[1])
    return true;
  return update_interval >= 0 && t - last_sent_time >= update_interval;
}

template <class Kind>
void PoseInterp<Kind>::Odometry(const dravex_position2d_data_t& pose, double t) {
  if (last_pose_time >= 0 && interpolate) {
    for (int i = 0; i < buffered_count; i++) {
      dravex_pose2d_t p =
          InterpolatePose(last_pose.position, last_pose_time, pose.position, t, scantimes[i]);
      if (!WorthSending(p, scantimes[i])) continue;
      Kind::Publish(this, scans[i], p, true, &scantimes[i]);
      last_sent_time = scantimes[i];
      last_sent_pose = p;
    }
    buffered_count = 0;
  }
  // The first pose after Setup leaves the buffered scans waiting for the
  // second.
  last_pose = pose;
  last_pose_time = t;
}

#endif
