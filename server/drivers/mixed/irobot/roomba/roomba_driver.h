// "roomba": one iRobot Roomba as up to six devices (odometry, battery,
// bumpers, floor and wall sensors, cleaning motors as a gripper, buttons as
// opaque data), with velocity commands, songs, LEDs and an optional bump
// lock that lets the robot only back away while a bumper is pressed. All
// serial I/O and message handling happen in the worker thread.
#ifndef DRAVEX_DRIVERS_ROOMBA_DRIVER_H
#define DRAVEX_DRIVERS_ROOMBA_DRIVER_H

#include "dravex/driver.h"
#include "../irobot_devices.h"
#include "roomba_comms.h"

class ConfigFile;
class DriverTable;

class Roomba : public ThreadedDriver {
 public:
  Roomba(ConfigFile* cf, int section);
  ~Roomba() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;
  int Drive(dravex_msghdr_t* hdr, void* data);
  int Opaque(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data);

  const char* serial_port = nullptr;
  bool safe = true;
  bool bumplock = false;
  bool bump_stopped = false;
  bool roomba500 = false;
  IRobotDevices devices;
  roomba_link_t* link = nullptr;  // open between MainSetup and MainQuit
};

Driver* Roomba_Init(ConfigFile* cf, int section);
void roomba_Register(DriverTable* table);

#endif
