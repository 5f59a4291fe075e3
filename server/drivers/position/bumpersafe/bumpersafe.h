// "bumper_safe": a position2d device in front of a base that stops the base
// when a bumper is pressed that was not pressed in the last state accepted
// as safe. Motion commands are then dropped until the bumpers are released,
// or a client switches the motors on again with a motor power request
// (which accepts the bumpers pressed now); everything else passes through.
// No thread: the driver runs in the server's main loop.
#ifndef DRAVEX_DRIVERS_BUMPERSAFE_H
#define DRAVEX_DRIVERS_BUMPERSAFE_H

#include <stdint.h>

#include <vector>

#include "dravex/driver.h"
#include "passthrough.h"

class ConfigFile;
class DriverTable;

class BumperSafe : public Driver {
 public:
  BumperSafe(ConfigFile* cf, int section);
  ~BumperSafe() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up a request the base leaves unanswered, then runs the messages.
  void Update() override;

  bool Blocked() const { return blocked; }

 private:
  int SetupPosition();
  int ShutdownPosition();
  int SetupBumper();
  int ShutdownBumper();
  // A bumper pressed now that the safe state has released.
  bool NewlyPressed() const;

  PassThrough position;
  bool blocked;
  std::vector<uint8_t> current_bumpers;
  std::vector<uint8_t> safe_bumpers;
  WatchedDevice bumper;
  double last_bumper_time;
};

Driver* BumperSafe_Init(ConfigFile* cf, int section);
void bumpersafe_Register(DriverTable* table);

#endif
