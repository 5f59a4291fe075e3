// "laserbarcode": bar-code beacons seen by a laser, served as fiducials.
//
//   driver {
//     name = laserbarcode
//     provides = [fiducial:0]
//     requires = [laser:0]
//     bit_count = 8          # stripes of a beacon, 1 to 8
//     bit_width = 0.05       # width of one stripe (m)
//     max_depth = 0.05       # farthest a beacon reading lies off its line (m)
//     accept_thresh = 1.0    # least footprint coverage of an observed stripe
//     zero_thresh = 0.6      # least matt share of a zero
//     one_thresh = 0.6       # least reflective share of a one
//   }
//
// A beacon is a flat strip of equally wide stripes, each reflective (a one)
// or matt (a zero). Runs of reflective readings as wide as a beacon are
// decoded stripe by stripe from how much of each beam's footprint falls on
// each stripe; every beacon found is published with its position,
// orientation and identity (-1 when it has none).
#ifndef DRAVEX_LASERBARCODE_H
#define DRAVEX_LASERBARCODE_H

#include "dravex/driver.h"
#include "../laserscan.h"

class ConfigFile;
class Device;
class DriverTable;

// The stripe table's size: no beacon has more stripes.
#define LASERBARCODE_MAX_BITS 8

class LaserBarcode : public Driver {
 public:
  LaserBarcode(ConfigFile* cf, int section);

  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

  // The identity of the beacon under readings first to last (inclusive)
  // of scan, its line starting at (ox, oy) with orientation oth: the stripes
  // as bits (bit 0 the stripe at the first reading), 0 when some stripe is
  // unobserved or undecided, -1 when a reading lies too far off the line.
  int Decode(const dravex_laser_data_t* scan, uint32_t first, uint32_t last, double ox,
             double oy, double oth) const;

 private:
  void FindBeacons(const dravex_laser_data_t* scan);

  dravex_devaddr_t laser_addr;
  Device* laser_device;
  int bit_count;
  double bit_width;
  double max_depth;
  double accept_thresh;
  double zero_thresh;
  double one_thresh;
  dravex_msghdr_t scan_header;
  fiducial_scan::FiducialList list;
};

// The share of the footprint [ax, bx] that lies on the stripe [start, end]:
// the overlap of the interval between the two ends with the stripe, over the
// footprint's width; 0 for a footprint without width or with an end that is
// not a number or infinite.
double LaserBarcodeCoverage(double ax, double bx, double start, double end);

Driver* LaserBarcode_Init(ConfigFile* cf, int section);
void laserbarcode_Register(DriverTable* table);

#endif
