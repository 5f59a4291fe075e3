// "bumpertodio": per segment of a bumper array, one dio line that is set
// when at least half of the segment's bumpers are pressed.
#ifndef DRAVEX_DRIVERS_BUMPERTODIO_H
#define DRAVEX_DRIVERS_BUMPERTODIO_H

#include <stdint.h>

#include "todio.h"

class DriverTable;

class BumperToDio : public ToDio {
 public:
  BumperToDio(ConfigFile* cf, int section);
  ~BumperToDio() override;

  // 1 when at least half of bumpers[first..last] are pressed (nonzero).
  static int process(const uint8_t* bumpers, int first, int last);

 protected:
  int Convert(dravex_msghdr_t* hdr, void* data) override;
};

Driver* BumperToDio_Init(ConfigFile* cf, int section);
void bumpertodio_Register(DriverTable* table);

#endif
