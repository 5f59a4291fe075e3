/*
 * Implements three time sources: the wall clock, a log time that returns whatever two global
 * variables hold, and the monotonic clock, which setting the system's time does not move.
 */
#include "dravex/clock.h"

#include <time.h>

// The two getters read separate variables, so both must be set for them to agree.
struct timeval ReadLogTime_time = {0, 0};
double ReadLogTime_timeDouble = 0.0;

int WallclockTime::GetTime(struct timeval* t) { return gettimeofday(t, nullptr); }

int WallclockTime::GetTimeDouble(double* t) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return -1;
  *t = (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
  return 0;
}

int ReadLogTime::GetTime(struct timeval* t) {
  *t = ReadLogTime_time;
  return 0;
}

int ReadLogTime::GetTimeDouble(double* t) {
  *t = ReadLogTime_timeDouble;
  return 0;
}

double dravex_monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int MonotonicTime::GetTime(struct timeval* t) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
  t->tv_sec = ts.tv_sec;
  // The division truncates: 1999 ns becomes 1 us.
  t->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

int MonotonicTime::GetTimeDouble(double* t) {
  *t = dravex_monotonic_seconds();
  return 0;
}
