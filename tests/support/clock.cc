/*
 * A clock for tests that moves when told to, and a scope that installs a clock in GlobalTime and
 * puts the previous one back.
 */
#include "dravex_test/clock.h"

#include <math.h>

#include "dravex/globals.h"

namespace dravex_test {

int ManualClock::GetTime(struct timeval* t) {
  double now = now_.load();
  double whole = floor(now);
  t->tv_sec = (time_t)whole;
  t->tv_usec = (suseconds_t)llround((now - whole) * 1e6);
  // Rounding can fill the second: 4.9999997 gives 1000000 microseconds, which becomes 5 s and 0.
  if (t->tv_usec >= 1000000) {
    t->tv_sec++;
    t->tv_usec -= 1000000;
  }
  return 0;
}

int ManualClock::GetTimeDouble(double* t) {
  *t = now_.load();
  return 0;
}

void ManualClock::Advance(double seconds) {
  double cur = now_.load();
  // A failed exchange reloads cur, so simultaneous advances add up.
  while (!now_.compare_exchange_weak(cur, cur + seconds)) {
  }
}

ScopedGlobalClock::ScopedGlobalClock(DravexTime* clock) : previous_(GlobalTime) {
  GlobalTime = clock;
}

ScopedGlobalClock::~ScopedGlobalClock() { GlobalTime = previous_; }

}  // namespace dravex_test
