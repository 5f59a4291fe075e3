// "bumper2laser": a two-bumper device served as a laser. Every beam of one
// half of the scan reads a short range while its bumper is pressed and the
// maximum range while it is not, so that clients that avoid obstacles in
// laser scans also avoid what the bumpers touched. The laser's
// configuration and geometry requests are answered with values of its own.
// The worker publishes one scan after each bumper message of two bumpers.
#ifndef DRAVEX_DRIVERS_BUMPER2LASER_H
#define DRAVEX_DRIVERS_BUMPER2LASER_H

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class Bumper2Laser : public ThreadedDriver {
 public:
  Bumper2Laser(ConfigFile* cf, int section);
  ~Bumper2Laser() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

 private:
  // The maximum range of the range resolution (8 m when it is not one of
  // 1, 10 and 100 mm, after a warning).
  double MaxRange() const;
  void PublishScan();

  dravex_devaddr_t bumper_addr;
  dravex_devaddr_t laser_addr;
  Device* bumper_device;
  dravex_bumper_data_t bumper_data;
  bool new_bumper_data;
  dravex_laser_data_t laser_data;
  double pose[3];
  double laser_size[2];
  int scan_width;        // degrees
  int resolution;        // hundredths of a degree
  int config_min_angle;  // hundredths of a degree
  int config_max_angle;
  int scan_start, scan_end;
  int range_res;  // millimetres
  bool report_intensity;
  float occupied_value;
  int next_scan_id;
  uint32_t allocated_beams;
};

Driver* Bumper2Laser_Init(ConfigFile* cf, int section);
void bumper2laser_Register(DriverTable* table);

#endif
