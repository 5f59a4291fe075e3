// "fakelocalize": a perfect localizer out of a simulation. Its worker asks
// the simulation for the true pose of one named object every cycle and
// publishes it as localize data with one certain hypothesis and, when that
// device is provided, as position2d data. A client's set-pose request moves
// the object in the simulation; a particles request is answered with one
// particle at the true pose.
#ifndef DRAVEX_DRIVERS_FAKELOCALIZE_H
#define DRAVEX_DRIVERS_FAKELOCALIZE_H

#include <string>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex/property.h"

class ConfigFile;
class DriverTable;

// The default pause after each cycle, ns.
#define SLEEPTIME_NS 100000000

class FakeLocalize : public ThreadedDriver {
 public:
  FakeLocalize(ConfigFile* cf, int section);
  ~FakeLocalize() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  int MainSetup() override;
  void MainQuit() override;
  void Main() override;

 private:
  // One cycle: the pose from the simulation, published. 0, or -1 when the
  // simulation gave none.
  int UpdateData();
  // The simulation's pose request for the model (subtype 1 get, 2 set);
  // the acknowledgement, which the caller deletes, or NULL.
  Message* AskSimulation(uint8_t subtype, const dravex_pose2d_t& pose);

  dravex_devaddr_t simulation_addr;
  Device* simulation_dev;
  dravex_devaddr_t localize_addr;
  dravex_devaddr_t position_addr;
  std::string model;
  IntProperty sleep_nsec;
  // The pose error ended the cycles: until the next set-up nothing is
  // published and localize requests are refused.
  bool failed;
};

Driver* FakeLocalize_Init(ConfigFile* cf, int section);
void fakelocalize_Register(DriverTable* table);

#endif
