// "gripcmd": sends one fixed gripper command (open, close, stop, store or
// retrieve) every cycle.
#ifndef DRAVEX_DRIVERS_GRIPCMD_H
#define DRAVEX_DRIVERS_GRIPCMD_H

#include <stdint.h>

#include "periodiccmd.h"

class DriverTable;

class GripCmd : public PeriodicCmd {
 public:
  GripCmd(ConfigFile* cf, int section);
  ~GripCmd() override;

 protected:
  void SendCommand() override;

 private:
  uint8_t cmd;  // the command's subtype
};

Driver* GripCmd_Init(ConfigFile* cf, int section);
void gripcmd_Register(DriverTable* table);

#endif
