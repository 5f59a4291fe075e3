// "laserptzcloud": 3-D point clouds from a laser scanner that a pan-tilt unit
// nods.
//
//   driver {
//     name = laserptzcloud
//     provides = [pointcloud3d:0]
//     requires = [laser:0 ptz:0]
//     max_distance = 10     # ranges at or above it are dropped, m
//     min_distance = 0.02   # ranges at or below it are dropped, m
//   }
//
// Every laser scan waits in a queue with its time stamp; when the unit
// reports a new tilt, each waiting scan gets the tilt on the straight line
// between the previous report and this one at its own time, becomes points
// and goes out as one pointcloud3d record. The first report after Setup
// only sets the reference. At most kMaxQueuedScans scans wait; beyond that
// the oldest are dropped. No thread: the driver runs in the server's main
// loop.
#ifndef DRAVEX_LASERPTZCLOUD_H
#define DRAVEX_LASERPTZCLOUD_H

#include <stdint.h>

#include <deque>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

// One queued scan: its angles, its ranges and its time stamp.
class ScanHelper {
 public:
  ScanHelper() = default;
  ScanHelper(const dravex_laser_data_t& scan, double timestamp);

  float start_angle = 0;  // rad, the scan's minimum angle
  float angle_step = 0;   // rad, the scan's resolution
  uint32_t range_count = 0;
  std::vector<float> ranges;  // m
  double timestamp = 0;       // s
};

class LaserPTZCloud : public Driver {
 public:
  static constexpr size_t kMaxQueuedScans = 1000;

  LaserPTZCloud(ConfigFile* cf, int section);
  ~LaserPTZCloud() override;

  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 private:
  // A tilt report: converts the queued scans when the tilt changed.
  void PanTilt(const dravex_ptz_data_t& ptz, double t);
  // Publishes the points of one scan seen at tilt.
  void PublishCloud(const ScanHelper& scan, double tilt);

  dravex_devaddr_t laser_addr;
  dravex_devaddr_t ptz_addr;
  Device* laser_device;
  Device* ptz_device;
  std::deque<ScanHelper> scans;
  float max_distance;
  float min_distance;
  // Read for the configuration's sake; the tilt axis is always the one used.
  float ptz_pan_or_tilt;
  dravex_ptz_data_t previous_ptz;
  double previous_ptz_time;  // negative: no report since Setup
  // The queue overflowed since the last conversion (warned once).
  bool overflowing;
  std::vector<dravex_pointcloud3d_element_t> points;
};

Driver* LaserPTZCloud_Init(ConfigFile* cf, int section);
void laserptzcloud_Register(DriverTable* table);

#endif
