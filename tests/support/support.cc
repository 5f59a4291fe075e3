/*
 * Polls a condition about every millisecond until it holds or time runs out, testing it at least
 * once.
 */
#include <time.h>

#include "dravex/clock.h"
#include "dravex_test/wait.h"

namespace dravex_test {

bool WaitFor(const std::function<bool()>& pred, double timeout) {
  double end = dravex_monotonic_seconds() + timeout;
  for (;;) {
    if (pred()) return true;
    if (dravex_monotonic_seconds() > end) return false;
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace dravex_test
