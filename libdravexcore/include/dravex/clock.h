// Clocks: every message is stamped from GlobalTime (see globals).
#ifndef DRAVEX_CLOCK_H
#define DRAVEX_CLOCK_H

#include <sys/time.h>

class DravexTime {
 public:
  virtual int GetTime(struct timeval* t) = 0;
  virtual int GetTimeDouble(double* t) = 0;
  virtual ~DravexTime() {}
};

// The system time of day.
class WallclockTime : public DravexTime {
 public:
  int GetTime(struct timeval* t) override;
  int GetTimeDouble(double* t) override;
};

// The time of the log record being replayed.
extern struct timeval ReadLogTime_time;
extern double ReadLogTime_timeDouble;

class ReadLogTime : public DravexTime {
 public:
  int GetTime(struct timeval* t) override;
  int GetTimeDouble(double* t) override;
};

// Seconds on CLOCK_MONOTONIC, for intervals (watchdogs, pacing, time-outs).
double dravex_monotonic_seconds();

// CLOCK_MONOTONIC as a clock object, for a driver that times intervals
// through a clock its tests can replace with one they set by hand.
class MonotonicTime : public DravexTime {
 public:
  int GetTime(struct timeval* t) override;
  int GetTimeDouble(double* t) override;
};

#endif
