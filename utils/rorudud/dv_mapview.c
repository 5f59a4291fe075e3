/* The map modules' shared part (see dv_mapview.h). */
#include "dv_mapview.h"

#include <time.h>

static void monotonic(struct timeval* now) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->tv_sec = ts.tv_sec;
  /* Integer division drops the part below a microsecond: 1999 ns becomes 1 us. */
  now->tv_usec = ts.tv_nsec / 1000;
}

void (*dv_refresh_clock)(struct timeval* now) = monotonic;

void dv_mapview_init(dv_mapview_t* view, dv_dev_t* dev, int subscribe) {
  rtk_menuitem_check(dev->subscribe_item, subscribe);
  view->item_continuous = rtk_menuitem_create(dev->menu, "continuous update", 1);
  rtk_menuitem_check(view->item_continuous, 0);
  view->fig = rtk_fig_create(dev->mainwnd->canvas, NULL, 1);
  view->refresh_time.tv_sec = 0;
  view->refresh_time.tv_usec = 0;
}

void dv_mapview_term(dv_mapview_t* view) {
  rtk_fig_destroy(view->fig);
  rtk_menuitem_destroy(view->item_continuous);
  /* Clearing both pointers leaves no stale handle in the view, which belongs to the caller and is
     not freed here. */
  view->fig = NULL;
  view->item_continuous = NULL;
}

int dv_mapview_due(const dv_mapview_t* view, struct timeval* now) {
  /* Returns before the clock is read, so *now stays unwritten while the item is unchecked; use it
     only after a result of 1. */
  if (!rtk_menuitem_ischecked(view->item_continuous)) return 0;
  dv_refresh_clock(now);
  /* The microsecond difference may be negative and then corrects the seconds: from 5.900000 to
     7.100000 gives 2 - 0.8 = 1.2, which is due. */
  double elapsed = (double)(now->tv_sec - view->refresh_time.tv_sec) +
                   (double)(now->tv_usec - view->refresh_time.tv_usec) / 1000000.0;
  return elapsed > 1.0;
}
