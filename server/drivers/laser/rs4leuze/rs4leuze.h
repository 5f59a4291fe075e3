// "rs4leuze": a Leuze RS4 laser scanner on a serial line, served as a laser
// device. Each cycle of the worker opens the line, reads one telegram the
// scanner sends on its own, publishes it as a scan and closes the line
// again; requests (geometry, configuration) are answered between cycles.
#ifndef DRAVEX_DRIVERS_RS4LEUZE_H
#define DRAVEX_DRIVERS_RS4LEUZE_H

#include <string>

#include "claser.h"
#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class RS4LeuzeLaserDriver : public ThreadedDriver {
 public:
  RS4LeuzeLaserDriver(ConfigFile* cf, int section);
  ~RS4LeuzeLaserDriver() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;
  // Publishes the readings of the telegram just read.
  void PublishScan();

  Claser* laser_;
  float* ranges_;
  dravex_laser_data_t data_;
  dravex_laser_config_t config_;
  dravex_laser_geom_t geom_;
  std::string port_;
  int speed_;
  bool invert_;
  int count_;
};

Driver* RS4LeuzeLaserDriver_Init(ConfigFile* cf, int section);
void rs4leuze_Register(DriverTable* table);

#endif
