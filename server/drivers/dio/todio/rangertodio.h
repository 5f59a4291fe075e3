// "rangertodio": per angular segment of a ranger's scan, one dio line that is
// set when at least half of the segment's ranges lie below a threshold.
#ifndef DRAVEX_DRIVERS_RANGERTODIO_H
#define DRAVEX_DRIVERS_RANGERTODIO_H

#include "todio.h"

class DriverTable;

class RangerToDio : public ToDio {
 public:
  RangerToDio(ConfigFile* cf, int section);
  ~RangerToDio() override;
  int Setup() override;

  // 1 when at least half of ranges[first..last] lie strictly below
  // threshold.
  static int process(const double* ranges, int first, int last, double threshold);

 protected:
  void InputSubscribed() override;
  int Convert(dravex_msghdr_t* hdr, void* data) override;
  int InputAnswer(dravex_msghdr_t* hdr, void* data) override;
  int OtherInputData(dravex_msghdr_t* hdr, void* data) override;

 private:
  enum { kIdle = 0, kWaiting = 1 };
  double threshold;
  int turn_power_on;
  int power_state;
};

Driver* RangerToDio_Init(ConfigFile* cf, int section);
void rangertodio_Register(DriverTable* table);

#endif
