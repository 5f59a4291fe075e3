// "globalize": one position2d device out of two. Commands and requests go
// to the "local" base, which drives the robot and reports its odometry; the
// pose published is the "global" one, of a localizer or a simulation, with
// the stall flag of the base. Velocity commands can be rate-limited to one
// per "cmd_interval" seconds; the newest command held back by the limit
// goes out once the interval has passed, so a stop is never lost. Requests
// reach the base one at a time, up to ten waiting, each answer back to its
// own requester. No thread: the driver runs in the server's main loop.
//
//   driver {
//     name = globalize
//     provides = [position2d:2]
//     requires = [local:position2d:0 global:position2d:1]
//     cmd_interval = 0.1
//   }
#ifndef DRAVEX_DRIVERS_GLOBALIZE_H
#define DRAVEX_DRIVERS_GLOBALIZE_H

#include <stdint.h>

#include <memory>

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "passthrough.h"

class ConfigFile;
class DriverTable;

class Globalize : public Driver {
 public:
  // Requests held for the base at most, the one it is answering included.
  static const size_t kMaxRequests = 10;

  Globalize(ConfigFile* cf, int section);
  ~Globalize() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Runs the messages, refuses a request the base leaves unanswered and
  // sends a held command whose time has come.
  void Update() override;

  // The clock "cmd_interval" is measured on (CLOCK_MONOTONIC unless a test
  // gives one of its own); the clock stays the caller's.
  void SetClock(DravexTime* clock) { clock_ = clock; }

 private:
  double Now();
  // A velocity command to the provided device, under the rate limit.
  void Command(dravex_msghdr_t* hdr, void* data);
  void Forward(dravex_msghdr_t* hdr, void* data, double now);
  // An acknowledgement or refusal of the base.
  int Answer(dravex_msghdr_t* hdr, void* data);

  dravex_devaddr_t position_addr;
  PassThrough local;
  WatchedDevice global;
  double cmd_interval;
  // When the last command went to the base; none yet while !forwarded.
  double last_cmd_time;
  bool forwarded;
  // The newest command the rate limit held back.
  std::unique_ptr<Message> held;
  uint8_t local_stall;
  MonotonicTime monotonic_;
  DravexTime* clock_;
};

Driver* Globalize_Init(ConfigFile* cf, int section);
void globalize_Register(DriverTable* table);

#endif
