// What the laser fiducial finders share: the laser they read, the scans as
// they come, and the list of fiducials they publish.
#ifndef DRAVEX_FIDUCIAL_LASERSCAN_H
#define DRAVEX_FIDUCIAL_LASERSCAN_H

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"

namespace fiducial_scan {

// The "requires" laser of a driver section (any index, no key); false when
// there is none.
inline bool ReadLaser(ConfigFile* cf, int section, dravex_devaddr_t* laser) {
  memset(laser, 0, sizeof *laser);
  return cf->ReadDeviceAddr(laser, section, "requires", DRAVEX_LASER_CODE, -1, NULL) == 0;
}

// Looks the laser up and subscribes queue to it; NULL (with the error
// given for the step that failed) when either fails.
inline Device* SubscribeLaser(dravex_devaddr_t addr, QueuePointer& queue,
                              const char* not_found, const char* not_subscribed) {
  Device* laser = deviceTable ? deviceTable->GetDevice(addr, true) : NULL;
  if (!laser) {
    DRAVEX_ERROR("%s", not_found);
    return NULL;
  }
  if (laser->Subscribe(queue) != 0) {
    DRAVEX_ERROR("%s", not_subscribed);
    return NULL;
  }
  return laser;
}

// The scan of a laser message: a scan (data 1) from exactly the laser's
// address, with its arrays present. NULL for anything else.
inline const dravex_laser_data_t* ScanOf(dravex_msghdr_t* hdr, void* data,
                                         dravex_devaddr_t laser) {
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser))
    return NULL;
  const dravex_laser_data_t* scan = RecordOf<dravex_laser_data_t>(hdr, data);
  if (!scan || (scan->ranges_count && !scan->ranges) ||
      (scan->intensity_count && !scan->intensity))
    return NULL;
  return scan;
}

// A reading is reflective when the laser flags it so; one without an
// intensity value (a scan with fewer intensities than ranges) is matt.
inline bool Reflective(const dravex_laser_data_t* scan, uint32_t i) {
  return i < scan->intensity_count && scan->intensity[i] > 0;
}

inline double Bearing(const dravex_laser_data_t* scan, uint32_t i) {
  return scan->min_angle + i * (double)scan->resolution;
}

// The published list; its item array only grows while the driver is set up.
class FiducialList {
 public:
  FiducialList() { memset(&data, 0, sizeof data); }
  ~FiducialList() { Release(); }
  FiducialList(const FiducialList&) = delete;
  FiducialList& operator=(const FiducialList&) = delete;

  void Clear() { data.fiducials_count = 0; }
  void Release() {
    free(data.fiducials);
    data.fiducials = NULL;
    data.fiducials_count = 0;
    capacity = 0;
  }
  // A new zeroed item at the end of the list; NULL when memory runs out.
  dravex_fiducial_item_t* Add() {
    if (data.fiducials_count == capacity) {
      void* grown = realloc(data.fiducials, (capacity + 1) * sizeof *data.fiducials);
      if (!grown) return NULL;
      data.fiducials = static_cast<dravex_fiducial_item_t*>(grown);
      capacity++;
    }
    dravex_fiducial_item_t* item = &data.fiducials[data.fiducials_count++];
    memset(item, 0, sizeof *item);
    return item;
  }
  uint32_t Capacity() const { return capacity; }

  dravex_fiducial_data_t data;

 private:
  uint32_t capacity = 0;
};

}  // namespace fiducial_scan

#endif
