// "blobposition": a robot's pose from an overhead camera's colour blobs.
// The robot carries one or two coloured markers; for every frame of a
// blobfinder the driver finds the blob of each marker colour and publishes
// a position2d pose in metres, from the markers' pixels with a fixed scale
// and image origin; with two markers the heading points from the second
// marker to the first. Markers not seen unambiguously give the last pose
// with the stall flag set (or nothing). No thread: the driver runs in the
// server's main loop.
#ifndef DRAVEX_DRIVERS_BLOBPOSITION_H
#define DRAVEX_DRIVERS_BLOBPOSITION_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class Blobposition : public Driver {
 public:
  Blobposition(ConfigFile* cf, int section);
  ~Blobposition() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 private:
  // The configuration in the order of its keys; false after the first
  // refusal (its error printed).
  bool ReadConfig(ConfigFile* cf, int section);
  // Image column and row to world metres.
  double WorldX(int64_t u) const;
  double WorldY(int64_t v) const;

  dravex_devaddr_t position_addr;
  dravex_devaddr_t blobfinder_addr;
  Device* blobfinder_dev;
  int x_ppm;
  int y_ppm;
  int min_area;
  int stall_when_lost;
  int expected_size[2];
  int offset[2];
  uint32_t colorkeys[2];
  int colorkeys_count;
  dravex_pose2d_t last_pose;
};

Driver* Blobposition_Init(ConfigFile* cf, int section);
void blobposition_Register(DriverTable* table);

#endif
