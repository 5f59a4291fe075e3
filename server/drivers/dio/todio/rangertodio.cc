/*
 * Compares a scan's ranges with a threshold, segment by segment, and publishes the majority
 * results as a dio word. It can also ask the ranger to switch its power on once the input is
 * subscribed. power_state links that request to its answer: InputSubscribed sets it to kWaiting
 * and InputAnswer returns it to kIdle.
 */
#include "rangertodio.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

RangerToDio::RangerToDio(ConfigFile* cf, int section)
    : ToDio(cf, section, DRAVEX_RANGER_CODE, "error   : cannot require ranger device\n"),
      threshold(1.0),
      turn_power_on(0),
      power_state(kIdle) {
  if (GetError() || !ReadSegmentKeys(cf, section)) return;
  threshold = cf->ReadFloat(section, "threshold", 1.0);
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(threshold >= 1e-11)) {
    DRAVEX_ERROR("error   : invalid threshold value\n");
    SetError(-1);
    return;
  }
  turn_power_on = cf->ReadInt(section, "turn_power_on", 0);
}

RangerToDio::~RangerToDio() {}

int RangerToDio::process(const double* ranges, int first, int last, double threshold) {
  int hits = 0;
  for (int i = first; i <= last; i++)
    if (ranges[i] < threshold) hits++;
  return MajorityHit(hits, last - first + 1);
}

int RangerToDio::Setup() {
  // Comes before ToDio::Setup, since a later reset could wipe out the kWaiting that
  // InputSubscribed sets.
  power_state = kIdle;
  return ToDio::Setup();
}

void RangerToDio::InputSubscribed() {
  if (!turn_power_on) return;
  DRAVEX_WARN("warning : turning ON the power\n");
  dravex_ranger_power_req_t on;
  memset(&on, 0, sizeof on);
  on.state = 1;
  // Queued with the driver's own queue for the answer, so set-up does not wait for the ranger.
  input->PutMsg(incoming_queue, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_POWER, &on, sizeof on,
                NULL);
  power_state = kWaiting;
}

int RangerToDio::InputAnswer(dravex_msghdr_t* hdr, void*) {
  if (hdr->type == DRAVEX_MSGTYPE_RESP_NACK) {
    // A refusal nobody waited for is reported twice: as an invalid state and as a refused request.
    if (power_state == kIdle) DRAVEX_ERROR("error   : invalid state\n");
    DRAVEX_ERROR("error   : request not accepted by formation device\n");
  } else if (power_state == kIdle) {
    DRAVEX_ERROR("error   : invalid state\n");
  } else if (hdr->subtype == DRAVEX_RANGER_REQ_POWER) {
    DRAVEX_WARN("warning : power turned on\n");
  } else {
    DRAVEX_ERROR("error   : not a DRAVEX_RANGER_REQ_POWER subtype\n");
  }
  // Whatever the answer, the wait ends here; a second answer counts as unexpected.
  power_state = kIdle;
  return 0;
}

// Accepts other ranger data without using them; a missing body is an error.
int RangerToDio::OtherInputData(dravex_msghdr_t*, void* data) {
  if (!data) {
    DRAVEX_ERROR("error   : NULL other ranger data\n");
    return -1;
  }
  return 0;
}

int RangerToDio::Convert(dravex_msghdr_t*, void* data) {
  auto* r = static_cast<dravex_ranger_data_range_t*>(data);
  uint32_t word;
  if (!SegmentWord(r->ranges_count,
                   [&](int first, int last) { return process(r->ranges, first, last, threshold); },
                   &word))
    return -1;
  PublishWord((uint32_t)bits, word);
  return 0;
}

Driver* RangerToDio_Init(ConfigFile* cf, int section) { return new RangerToDio(cf, section); }

void rangertodio_Register(DriverTable* table) {
  table->AddDriver("rangertodio", RangerToDio_Init);
}
