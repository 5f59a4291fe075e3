// The scan-matching driver's conversions between the server's records and
// the matcher's: poses to and from Tsc, and a kept laser scan to the 361
// polar readings the matcher takes.
#ifndef DRAVEX_MBICP_SCANCONVERT_H
#define DRAVEX_MBICP_SCANCONVERT_H

#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"
#include "mbicp_types.h"

// One scan as the driver keeps it: the header fields of the laser record
// and its own copy of the ranges (the intensities are not used).
struct StoredScan {
  float min_angle = 0, max_angle = 0, resolution = 0, max_range = 0;
  uint32_t id = 0;
  std::vector<float> ranges;
};

// scan's fields and ranges; the caller has checked that the ranges are
// there.
StoredScan StoreScan(const dravex_laser_data_t& scan);

// Each double to float, and back.
Tsc dravexPose2Tsc(const dravex_pose2d_t& pose);
dravex_pose2d_t Tsc2dravexPose(const Tsc& pose);

// The scan as exactly MAXLASERPOINTS polar readings, reading i at bearing
// min_angle + i * resolution (single precision). A longer scan is resampled
// evenly, each kept reading with its own bearing; past the readings of a
// shorter one every entry reads fill, a range the matcher drops.
void dravexLaser2Tpfp(const StoredScan& scan, float fill, Tpfp out[MAXLASERPOINTS]);

#endif
