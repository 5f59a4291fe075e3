/* What the map and vectormap modules share: a map does not stream data, so
 * they fetch it whole when they subscribe and again about once a second
 * while the user keeps their "continuous update" item checked, and draw it
 * on a world figure. The refresh is timed on the monotonic clock, strictly
 * more than 1.0 s after the module's own last timed refetch, so several
 * modules refresh independently. */
#ifndef RORUDUD_DV_MAPVIEW_H
#define RORUDUD_DV_MAPVIEW_H

#include <sys/time.h>

#include "dv_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The clock the modules read: CLOCK_MONOTONIC in seconds and microseconds.
 * Tests put a clock of their own here. */
extern void (*dv_refresh_clock)(struct timeval* now);

typedef struct dv_mapview {
  rtk_menuitem_t* item_continuous; /* "continuous update" */
  rtk_fig_t* fig;                  /* world frame, layer 1 */
  struct timeval refresh_time;     /* of the last timed refetch; 0 at first */
} dv_mapview_t;

/* After dv_dev_init: "Subscribe" checked as `subscribe` says, the item
 * "continuous update" (unchecked) and the figure. */
void dv_mapview_init(dv_mapview_t* view, dv_dev_t* dev, int subscribe);
/* Destroys the figure and the item. */
void dv_mapview_term(dv_mapview_t* view);

/* In a subscribed cycle: 1 when "continuous update" is checked and the
 * clock, read into *now, is more than 1.0 s past refresh_time (seconds
 * difference + microseconds difference / 1e6). The module then refetches
 * and, once it did, stores *now as refresh_time. */
int dv_mapview_due(const dv_mapview_t* view, struct timeval* now);

#ifdef __cplusplus
}
#endif

#endif
