// "stalltodio": a mobile base's stall flag as a one-line dio word.
#ifndef DRAVEX_DRIVERS_STALLTODIO_H
#define DRAVEX_DRIVERS_STALLTODIO_H

#include "todio.h"

class DriverTable;

class StallToDio : public ToDio {
 public:
  StallToDio(ConfigFile* cf, int section);
  ~StallToDio() override;

 protected:
  int Convert(dravex_msghdr_t* hdr, void* data) override;

 private:
  int neg;  // the line is set while the base is not stalled
};

Driver* StallToDio_Init(ConfigFile* cf, int section);
void stalltodio_Register(DriverTable* table);

#endif
