// LaserTransform: the base of the drivers that serve a laser device whose
// scans are computed, scan by scan, from the scans of another laser device of
// the same server, the input.
//
// It subscribes to the input laser, hands each of its scans (data subtype 1)
// to the derived driver's UpdateLaser, and relays every request whole to the
// input laser, one at a time, each answer back to its own requester
// (ComposedDriver's whole relay). No thread: the drivers run in the server's
// main loop.
#ifndef DRAVEX_LASERTRANSFORM_H
#define DRAVEX_LASERTRANSFORM_H

#include "composeddriver.h"
#include "dravex/catalogue.h"

class LaserTransform : public ComposedDriver {
 public:
  // Reads the "provides" laser and the "requires" input laser.
  LaserTransform(ConfigFile* cf, int section);
  ~LaserTransform() override;

  int Setup() override;

 protected:
  int ConvertData(dravex_msghdr_t* hdr, void* data) override;
  // Computes output_scan from the input scan and publishes it.
  virtual int UpdateLaser(dravex_laser_data_t* scan) = 0;

  // The scan that the derived driver fills and publishes; never carries
  // intensities, its scan id stays 0.
  dravex_laser_data_t output_scan;
};

#endif
