// "dummy": serves one device of any interface with fixed, made-up data at a
// configured rate, so that clients and other drivers can be tried without
// hardware. Every request is refused; commands are ignored.
#ifndef DRAVEX_DRIVERS_DUMMY_H
#define DRAVEX_DRIVERS_DUMMY_H

#include <stdint.h>

#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

// The highest "rate" the dummy accepts, in Hz.
#define DUMMY_MAX_RATE 1e6
// Seconds behind the schedule after which the dummy stops catching up.
#define DUMMY_STALL 0.05

class Dummy : public ThreadedDriver {
 public:
  Dummy(ConfigFile* cf, int section);
  ~Dummy() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;

 private:
  // Publishes this cycle's record of the provided interface.
  void PublishCanned();

  double rate;  // Hz
  uint8_t grey;  // camera grey level of the next frame
};

Driver* Dummy_Init(ConfigFile* cf, int section);
void dummy_Register(DriverTable* table);

#endif
