/* The map modules' refresh timing (see dv_refresh.h). */
#include "dv_refresh.h"

#include <time.h>

static void monotonic(struct timeval* now) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->tv_sec = ts.tv_sec;
  now->tv_usec = ts.tv_nsec / 1000;
}

void (*dv_refresh_clock)(struct timeval* now) = monotonic;

int dv_refresh_due(const struct timeval* last, struct timeval* now) {
  dv_refresh_clock(now);
  /* A negative microsecond part needs no borrow: 3.900000 to 5.000000 gives 2 - 0.9 = 1.1, due,
     while exactly 1.0 is not. */
  double elapsed = (double)(now->tv_sec - last->tv_sec) +
                   (double)(now->tv_usec - last->tv_usec) / 1000000.0;
  return elapsed > 1.0;
}
