// "create": one iRobot Create as up to six devices, built like "roomba"
// without the bump lock, with opaque commands (songs, LEDs, demos) taken
// as commands only. All serial I/O and message handling happen in the
// worker thread.
#ifndef DRAVEX_DRIVERS_CREATE_DRIVER_H
#define DRAVEX_DRIVERS_CREATE_DRIVER_H

#include "create_comms.h"
#include "dravex/driver.h"
#include "../irobot_devices.h"

class ConfigFile;
class DriverTable;

class Create : public ThreadedDriver {
 public:
  Create(ConfigFile* cf, int section);
  ~Create() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;
  int Opaque(dravex_msghdr_t* hdr, void* data);

  const char* serial_port = nullptr;
  bool safe = true;
  IRobotDevices devices;
  create_link_t* link = nullptr;  // open between MainSetup and MainQuit
};

Driver* Create_Init(ConfigFile* cf, int section);
void create_Register(DriverTable* table);

#endif
