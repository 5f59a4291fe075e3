// "diocmd": publishes a dio pattern on its own dio device every cycle and,
// with a dio device required, sends it there as a command. Unless read
// only, dio commands to its own device change the pattern.
#ifndef DRAVEX_DRIVERS_DIOCMD_H
#define DRAVEX_DRIVERS_DIOCMD_H

#include <stdint.h>

#include "periodiccmd.h"

class DriverTable;

class DioCmd : public PeriodicCmd {
 public:
  DioCmd(ConfigFile* cf, int section);
  ~DioCmd() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Refuses a required dio device that is the driver's own.
  int MainSetup() override;

 protected:
  void StartCycle() override;
  void SendCommand() override;
  void PublishState() override;

 private:
  uint32_t bits, count;          // configured
  uint32_t cur_bits, cur_count;  // sent and published
  int read_only;
};

Driver* DioCmd_Init(ConfigFile* cf, int section);
void diocmd_Register(DriverTable* table);

#endif
