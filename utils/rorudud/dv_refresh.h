/* The timed refetch of the map modules: a module refetches its map when
 * more than a second has passed on the monotonic clock since its own last
 * timed refetch. Each module keeps its own time, so several refresh
 * independently. */
#ifndef RORUDUD_DV_REFRESH_H
#define RORUDUD_DV_REFRESH_H

#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The clock the modules read: CLOCK_MONOTONIC in seconds and microseconds.
 * Tests put a clock of their own here. */
extern void (*dv_refresh_clock)(struct timeval* now);

/* Reads the clock into *now; 1 when it is more than 1.0 s past *last
 * (seconds difference + microseconds difference / 1e6), else 0. The caller
 * stores *now as its new time once it refetched. A zero *last is due at
 * once. */
int dv_refresh_due(const struct timeval* last, struct timeval* now);

#ifdef __cplusplus
}
#endif

#endif
