// "opaquecmd": sends fixed bytes ("hexstring") to a byte-stream (opaque)
// device every cycle, after one optional start-up request ("init_req").
#ifndef DRAVEX_DRIVERS_OPAQUECMD_H
#define DRAVEX_DRIVERS_OPAQUECMD_H

#include "dravex/catalogue.h"
#include "periodiccmd.h"

class DriverTable;

class OpaqueCmd : public PeriodicCmd {
 public:
  OpaqueCmd(ConfigFile* cf, int section);
  // Frees both records.
  ~OpaqueCmd() override;

 protected:
  void StartCycle() override;
  void SendCommand() override;

 private:
  // Reads a hex string into rec; false (the driver's error set) when it is
  // refused.
  bool ReadHex(const char* text, dravex_opaque_data_t* rec);

  dravex_opaque_data_t command;
  dravex_opaque_data_t init_req;
  bool send_init_req;
};

Driver* OpaqueCmd_Init(ConfigFile* cf, int section);
void opaquecmd_Register(DriverTable* table);

#endif
