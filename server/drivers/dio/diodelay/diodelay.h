// "diodelay": passes each bit of an input dio word to its output only after
// the bit has held its new value for a configured time (wait_on_0 for a
// change to 0, wait_on_1 for a change to 1); a pending change is dropped once
// a later opposite value has lasted fade_out seconds. The input comes as dio
// commands to the driver's device or as data of a dio device labelled
// "bits"; the output word is published every cycle and, with a dio device
// labelled "state", also sent there as a command. Its timers read the
// global clock.
#ifndef DRAVEX_DRIVERS_DIODELAY_H
#define DRAVEX_DRIVERS_DIODELAY_H

#include <stdint.h>

#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class DioDelay : public ThreadedDriver {
 public:
  DioDelay(ConfigFile* cf, int section);
  ~DioDelay() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Takes an input word of count bits: each bit's latest value, and the
  // start of its timer towards that value.
  void process(uint32_t input, uint32_t count);

 private:
  bool ReadConfig(ConfigFile* cf, int section);
  // One cycle of the timers at time now.
  void RunTimers(double now);

  dravex_devaddr_t bits_addr, state_addr;
  Device* bits_dev;
  Device* dio_state_required_dev;
  int bits_in_use, state_in_use;
  double wait_on_0, wait_on_1, fade_out;
  uint32_t init_word;
  int bit_count;
  int sleep_nsec;
  uint32_t output;
  uint32_t last_input;
  bool zero_running[32], one_running[32];
  double zero_start[32], one_start[32];
};

Driver* DioDelay_Init(ConfigFile* cf, int section);
void diodelay_Register(DriverTable* table);

#endif
