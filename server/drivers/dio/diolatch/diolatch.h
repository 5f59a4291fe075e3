// "diolatch": latches dio bits. A bit of the set word is latched when a
// "set" input brings it the value of the pattern and released to the
// inverse when a "reset" input line is active. The inputs come as dio
// commands to the driver's two devices or as data of dio devices labelled
// "set" and "reset"; the set word and the raw reset input are published on
// every input. No thread: the driver runs in the server's main loop.
#ifndef DRAVEX_DRIVERS_DIOLATCH_H
#define DRAVEX_DRIVERS_DIOLATCH_H

#include <stdint.h>

#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class DioLatch : public Driver {
 public:
  DioLatch(ConfigFile* cf, int section);
  ~DioLatch() override;
  using Driver::Subscribe;
  // The counting subscription; without a set input device the new
  // subscriber gets the current words at once.
  int Subscribe(dravex_devaddr_t addr) override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

  void process_set(uint32_t input, uint32_t count);
  void process_reset(uint32_t input, uint32_t count);
  void publish_set();
  void publish_reset();

 private:
  bool ReadConfig(ConfigFile* cf, int section);
  // Released bits: the inverse of the pattern on its lines.
  uint32_t IdleWord() const;
  uint32_t LineMask() const { return bit_count >= 32 ? 0xFFFFFFFFu : (1u << bit_count) - 1; }

  dravex_devaddr_t set_addr, reset_addr;
  dravex_devaddr_t set_input_addr, reset_input_addr;
  Device* set_input;
  Device* reset_input;
  int set_input_in_use, reset_input_in_use;
  uint32_t pattern;
  int bit_count;
  int send_commands;
  int negate_reset;
  uint32_t set_word;
  uint32_t reset_word;
  bool set_up;
};

Driver* DioLatch_Init(ConfigFile* cf, int section);
void diolatch_Register(DriverTable* table);

#endif
