// "laserbar": reflective posts seen by a laser, served as fiducials.
//
//   driver {
//     name = laserbar
//     provides = [fiducial:0]
//     requires = [laser:0]
//     width = 0.08    # diameter of a post (m)
//     tol = 0.5       # tolerance factor on the spread of a run
//   }
//
// A post wrapped in reflective tape is a run of consecutive reflective
// readings whose ranges and bearings spread no more than a post of that
// width allows. Each is reported without identity at half a width beyond the
// run's nearest reading, at its mean bearing; the number found in each scan
// is printed on standard output. The fiducial geometry request is answered
// from the laser's own geometry.
#ifndef DRAVEX_LASERBAR_H
#define DRAVEX_LASERBAR_H

#include "dravex/driver.h"
#include "../laserscan.h"

class ConfigFile;
class Device;
class DriverTable;

class LaserBar : public Driver {
 public:
  LaserBar(ConfigFile* cf, int section);

  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void FindBars(const dravex_laser_data_t* scan);
  // Whether a run of n readings with these sums is as narrow as a post.
  bool TestMoments(int n, double mr, double mb, double vr, double vb) const;
  // The post under the n readings that end just before reading end.
  void FitBar(const dravex_laser_data_t* scan, uint32_t end, int n);
  void AnswerGeometry(QueuePointer& reply_queue);

  dravex_devaddr_t laser_addr;
  Device* laser_device;
  double width;
  double tol;
  fiducial_scan::FiducialList list;
};

Driver* LaserBar_Init(ConfigFile* cf, int section);
void laserbar_Register(DriverTable* table);

#endif
