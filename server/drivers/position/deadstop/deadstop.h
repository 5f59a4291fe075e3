// "deadstop": a watchdog in front of a base. Commands, requests and data
// pass through; once no command has come for "timeout" seconds the base is
// sent a zero velocity command on every pass of the loop (about every
// millisecond). With "cheat_time" > 0, a base that was last told to move is
// given a short turn on the spot after that long a stop, for "timeout"
// seconds, and the stop begins again. One worker thread runs the loop and
// the messages.
#ifndef DRAVEX_DRIVERS_DEADSTOP_H
#define DRAVEX_DRIVERS_DEADSTOP_H

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "passthrough.h"

class ConfigFile;
class DriverTable;

class DeadStop : public ThreadedDriver {
 public:
  DeadStop(ConfigFile* cf, int section);
  ~DeadStop() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // The clock the intervals are measured on (CLOCK_MONOTONIC unless a test
  // gives one of its own); set before the first subscription. The clock
  // stays the caller's.
  void SetClock(DravexTime* clock) { clock_ = clock; }

 private:
  double Now();
  // One pass of the watchdog at time now.
  void Watch(double now);
  // A request the base refused or left unanswered.
  void ForwardFailed();

  PassThrough position;
  double timeout;
  double cheat_time;
  double last_command_time;
  // 1 when the latest velocity command asked for no motion: then the stop
  // never turns into a nudge.
  int stopped;
  int state;  // 0 commands flowing, 1 stopping, 2 nudging
  double state_start;
  MonotonicTime monotonic_;
  DravexTime* clock_;
};

Driver* DeadStop_Init(ConfigFile* cf, int section);
void deadstop_Register(DriverTable* table);

#endif
