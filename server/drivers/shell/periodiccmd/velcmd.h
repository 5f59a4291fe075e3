// "velcmd": drives a mobile base (position2d) at a configured velocity,
// optionally slowed down by the mean of a ranger's readings: each component
// is then the smaller of the mean times its factor and its configured value.
#ifndef DRAVEX_DRIVERS_VELCMD_H
#define DRAVEX_DRIVERS_VELCMD_H

#include "periodiccmd.h"

class DriverTable;

class VelCmd : public PeriodicCmd {
 public:
  VelCmd(ConfigFile* cf, int section);
  ~VelCmd() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  int MainSetup() override;
  void MainQuit() override;

 protected:
  void StartCycle() override;
  void SendCommand() override;

 private:
  Target ranger;
  double px, py, pa;
  int power_on;
  int first_idx;
  int last_idx;  // always -1: the mean runs to the last range of each scan
  int ranger_power_on;
  double pxr, pyr, par;
  double mean_range;
  int mean_present;
};

Driver* VelCmd_Init(ConfigFile* cf, int section);
void velcmd_Register(DriverTable* table);

#endif
