// "amcl": Monte Carlo localization against an occupancy map. The driver
// owns a set of weighted pose samples and two sensors: odometry from a
// position2d device moves every sample, and each scan of a laser reweighs
// them against the map of a map device.
//
//   driver {
//     name = amcl
//     provides = [localize:0]
//     requires = [position2d:0 laser:0 laser:map:0]
//   }
//
// The worker sets the sensors up when the localize device is first
// subscribed (the map is fetched then, in the worker, never in the server's
// main loop) and shuts them down after the last unsubscription. It offers
// every message to each sensor in turn and processes the records they push
// in order: the first odometry sets the reference pose, each later one moves
// the samples by the displacement since the one before, and each scan
// weighs them. The localize device publishes nothing and refuses requests.
#ifndef DRAVEX_AMCL_H
#define DRAVEX_AMCL_H

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "amcl_sensor.h"
#include "dravex/driver.h"
#include "pf/pf.h"
#include "pf/pf_vector.h"

class ConfigFile;

class AdaptiveMCL : public ThreadedDriver {
 public:
  // The samples the driver starts with, all at the origin.
  static constexpr int kInitialSamples = 100;

  AdaptiveMCL(ConfigFile* cf, int section);
  ~AdaptiveMCL() override;

  int MainSetup() override;
  void MainQuit() override;
  void Main() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

  // Takes a record of one of the sensors and keeps it for processing.
  void Push(AMCLSensorData* data);

  // The sensors, odometry first, then the laser.
  const std::vector<std::unique_ptr<AMCLSensor>>& Sensors() const { return sensors_; }
  // A copy of the sample set, and a new one; safe while the worker runs.
  std::vector<pf_sample_t> Samples();
  void SetSamples(std::vector<pf_sample_t> samples);
  // Records pushed and not yet processed; the oldest of them taken out
  // (null when there is none), for looking at what the sensors make.
  size_t PendingRecords();
  std::unique_ptr<AMCLSensorData> TakeRecord();

 private:
  // Processes the pushed records, oldest first.
  void ProcessRecords();
  void Update(AMCLSensorData* data);

  std::vector<std::unique_ptr<AMCLSensor>> sensors_;
  // Guards pending_ and the filter.
  std::mutex mutex_;
  std::deque<std::unique_ptr<AMCLSensorData>> pending_;
  std::vector<pf_sample_t> samples_;
  pf_t pf_;
  // The odometric pose of the last odometry used, once there was one.
  bool have_odom_;
  pf_vector_t odom_pose_;
};

Driver* AdaptiveMCL_Init(ConfigFile* cf, int section);

#endif
