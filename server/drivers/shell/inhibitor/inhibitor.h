// "inhibitor": serves a copy of one device of any interface (the comm
// device) behind a one-bit switch. Data of the comm device reach the copy's
// subscribers (with block_data only while the switch lets them), commands to
// the copy pass only while the switch is on (at most one per msg_interval),
// and requests go on through a request table one at a time. The switch
// follows the lines of a dio device, or dio commands sent to the driver, and
// is published as a dio device of its own. No thread: the driver runs in the
// server's main loop.
#ifndef DRAVEX_DRIVERS_INHIBITOR_H
#define DRAVEX_DRIVERS_INHIBITOR_H

#include <stdint.h>

#include "dravex/device.h"
#include "dravex/driver.h"
#include "requesttable.h"

class ConfigFile;
class DriverTable;

class Inhibitor : public Driver {
 public:
  Inhibitor(ConfigFile* cf, int section);
  ~Inhibitor() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up requests the comm device leaves unanswered, then runs the
  // messages.
  void Update() override;

  RequestTable& Requests() { return table; }

 private:
  // The configuration in the order of its keys; false at the first refusal.
  bool ReadConfig(ConfigFile* cf, int section);
  // The switch lets commands pass.
  bool SwitchOn() const { return (state != 0) != (neg != 0); }
  // The switch from a dio word: on when it has a line of the bitmask.
  void TakeSwitch(uint32_t count, uint32_t bits);
  void PublishSwitch();

  dravex_devaddr_t switch_addr;
  dravex_devaddr_t comm_addr;
  dravex_devaddr_t switch_src_addr;
  dravex_devaddr_t comm_dev_addr;
  Device* switch_src;
  Device* comm_dev;
  int switch_in_use;
  int init_state;
  uint32_t bitmask;
  int neg;
  int block_data;
  double msg_interval;
  double last_cmd_time;
  int state;
  RequestTable table;
};

Driver* Inhibitor_Init(ConfigFile* cf, int section);
void inhibitor_Register(DriverTable* table);

#endif
