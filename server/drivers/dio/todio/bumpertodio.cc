/*
 * Counts the pressed bumpers of each segment and publishes the majority results as a dio word:
 * SegmentWord works out the segments, process judges one of them.
 */
#include "bumpertodio.h"

#include "dravex/catalogue.h"
#include "dravex/drivertable.h"

BumperToDio::BumperToDio(ConfigFile* cf, int section)
    : ToDio(cf, section, DRAVEX_BUMPER_CODE, "error   : cannot require bumper device\n") {
  if (GetError()) return;
  ReadSegmentKeys(cf, section);
}

BumperToDio::~BumperToDio() {}

int BumperToDio::process(const uint8_t* bumpers, int first, int last) {
  int pressed = 0;
  for (int i = first; i <= last; i++)
    if (bumpers[i]) pressed++;
  // Both ends are included, hence the + 1: bumpers 1 to 3 are three readings.
  return MajorityHit(pressed, last - first + 1);
}

int BumperToDio::Convert(dravex_msghdr_t*, void* data) {
  auto* b = static_cast<dravex_bumper_data_t*>(data);
  uint32_t word;
  // When this fails, for instance on too few bumpers, no word is published.
  if (!SegmentWord(b->bumpers_count,
                   [&](int first, int last) { return process(b->bumpers, first, last); },
                   &word))
    return -1;
  PublishWord((uint32_t)bits, word);
  return 0;
}

Driver* BumperToDio_Init(ConfigFile* cf, int section) { return new BumperToDio(cf, section); }

void bumpertodio_Register(DriverTable* table) {
  table->AddDriver("bumpertodio", BumperToDio_Init);
}
