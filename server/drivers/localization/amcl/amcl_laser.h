// The laser sensor of AdaptiveMCL. At set-up it copies the occupancy map of
// a map device (in tiles of at most 640 x 640 cells, one answer held at a
// time), subscribes the driver to the laser and asks the laser where it sits
// on the robot. Each scan becomes a record of (range, bearing) pairs; the
// sensor model multiplies every particle's weight by the likelihood of a
// subsample of the scan's beams, each compared with the range a ray cast
// through the map predicts from the particle's pose.
//
// Keys, from the driver's section:
//   requires = [... laser:map:0]  the map device (a "requires" entry of
//                                 interface map labelled "laser")
//   laser_max_beams  6    beams used per scan and particle; 1 or less turns
//                         the laser update off
//   laser_range_var  0.1  the standard deviation of the range error (m)
//   laser_range_bad  0.1  the probability of a random reading: every beam's
//                         least likelihood
#ifndef DRAVEX_AMCL_LASER_H
#define DRAVEX_AMCL_LASER_H

#include "amcl_sensor.h"
#include "map/map.h"
#include "pf/pf_vector.h"

class Device;

class AMCLLaserData : public AMCLSensorData {
 public:
  AMCLLaserData() : range_count(0), range_max(0), ranges(nullptr) {}
  ~AMCLLaserData() override { delete[] ranges; }
  AMCLLaserData(const AMCLLaserData&) = delete;
  AMCLLaserData& operator=(const AMCLLaserData&) = delete;

  int range_count;
  // The scan's maximum range (m).
  double range_max;
  // range_count pairs: range (m), bearing from the laser's axis (rad).
  double (*ranges)[2];
};

class AMCLLaser : public AMCLSensor {
 public:
  AMCLLaser(AdaptiveMCL& driver, dravex_devaddr_t laser_addr);
  ~AMCLLaser() override;

  int Load(ConfigFile* cf, int section) override;
  int Unload() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  bool UpdateSensor(_pf_t* pf, AMCLSensorData* data) override;

  // Multiplies each sample's weight by the likelihood of the record's scan
  // seen from the sample's pose; the new total weight.
  static double SensorModel(AMCLLaserData* data, _pf_sample_set_t* set);

  // The model over a map of the caller's (taken over, released with the
  // sensor's), without a map device: for computing with the model alone.
  void AdoptMap(map_t* map);
  const map_t* Map() const { return map; }
  const pf_vector_t& LaserPose() const { return laser_pose; }
  const dravex_devaddr_t& MapAddr() const { return map_addr; }

 private:
  // Copies the map of the map device into map; 0 or -1.
  int SetupMap();
  // Fetches the tiles of map, already sized; 0 or -1.
  int FetchTiles(Device* map_dev);
  void ReleaseMap();

  dravex_devaddr_t laser_addr;
  dravex_devaddr_t map_addr;
  Device* laser_dev;
  // The time stamp of the last scan taken (s).
  double time;
  map_t* map;
  // Where the laser sits on the robot (x m, y m, yaw rad).
  pf_vector_t laser_pose;
  int max_beams;
  double range_var;
  double range_bad;
  // A scan was refused for its maximum range: the warning is given once
  // until a good scan comes.
  bool warned_range_max_;
};

#endif
