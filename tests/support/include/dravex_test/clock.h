// A clock that tests set by hand, and a guard that installs a clock as
// GlobalTime for a scope.
#ifndef DRAVEX_TEST_CLOCK_H
#define DRAVEX_TEST_CLOCK_H

#include <atomic>

#include "dravex/clock.h"

namespace dravex_test {

class ManualClock : public DravexTime {
 public:
  explicit ManualClock(double now = 0.0) : now_(now) {}
  int GetTime(struct timeval* t) override;
  int GetTimeDouble(double* t) override;

  void Set(double now) { now_ = now; }
  void Advance(double seconds);
  double Now() const { return now_; }

 private:
  std::atomic<double> now_;
};

// Makes clock the global clock until it goes out of scope; the clock stays
// the caller's. The globals must exist.
class ScopedGlobalClock {
 public:
  explicit ScopedGlobalClock(DravexTime* clock);
  ~ScopedGlobalClock();
  ScopedGlobalClock(const ScopedGlobalClock&) = delete;
  ScopedGlobalClock& operator=(const ScopedGlobalClock&) = delete;

 private:
  DravexTime* previous_;
};

}  // namespace dravex_test

#endif
