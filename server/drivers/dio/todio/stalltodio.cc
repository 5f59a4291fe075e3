/*
 * Publishes the stall flag of a position2d device as a single dio line, inverted when neg is set.
 */
#include "stalltodio.h"

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"

StallToDio::StallToDio(ConfigFile* cf, int section)
    : ToDio(cf, section, DRAVEX_POSITION2D_CODE, "error   : cannot require position2d device\n"),
      neg(0) {
  if (GetError()) return;
  neg = cf->ReadInt(section, "neg", 0);
}

StallToDio::~StallToDio() {}

int StallToDio::Convert(dravex_msghdr_t*, void* data) {
  auto* p = static_cast<dravex_position2d_data_t*>(data);
  // Both sides are reduced to true or false first, so neg = 2 acts like neg = 1. With neg set, a
  // moving base gives 1 and a stalled one 0.
  PublishWord(1, ((p->stall != 0) != (neg != 0)) ? 1u : 0u);
  return 0;
}

Driver* StallToDio_Init(ConfigFile* cf, int section) { return new StallToDio(cf, section); }

void stalltodio_Register(DriverTable* table) { table->AddDriver("stalltodio", StallToDio_Init); }
