/*
 * Spends a given time running a driver's messages, each wait on the queue lasting no longer than
 * the time left.
 */
#include "pause.h"

#include "dravex/clock.h"
#include "dravex/driver.h"

void PauseProcessing(ThreadedDriver* driver, double seconds) {
  // Written as a negation so that NaN returns here too.
  if (!(seconds > 0)) return;
  double end = dravex_monotonic_seconds() + seconds;
  for (;;) {
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return;
    driver->Wait(left);
    driver->ProcessMessages();
  }
}
