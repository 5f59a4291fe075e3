/* The planner proxy: the client's image of a path planner (interface 44).
 *
 * Data bring the planner's state: whether a path exists and the goal is
 * reached, the robot's pose, the goal, the waypoint being driven to, its
 * index and the number of waypoints of the path. The waypoints themselves
 * come from dravexc_planner_get_waypoints.
 *
 * `waypoints` always holds at least `waypoint_count` entries: when data
 * announce more waypoints than were fetched, the array grows with zeroed
 * entries and the fetched ones keep their values. */
#ifndef DRAVEX_DRAVEXC_PLANNER_H
#define DRAVEX_DRAVEXC_PLANNER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_planner {
  dravexc_device_t info;
  /* A path to the goal exists; the goal is reached. */
  int path_valid;
  int path_done;
  /* The robot now, the goal and the current waypoint. */
  dravex_pose2d_t pose;
  dravex_pose2d_t goal;
  dravex_pose2d_t waypoint;
  /* The current waypoint's index in the path, and the path's length. */
  int curr_waypoint;
  int waypoint_count;
  dravex_pose2d_t* waypoints;
  /* Entries the waypoints array holds (at least waypoint_count). */
  int waypoints_size;
} dravexc_planner_t;

DRAVEXC_EXPORT dravexc_planner_t* dravexc_planner_create(
    dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its waypoints. */
DRAVEXC_EXPORT void dravexc_planner_destroy(dravexc_planner_t* device);
DRAVEXC_EXPORT int dravexc_planner_subscribe(dravexc_planner_t* device,
                                             int access);
DRAVEXC_EXPORT int dravexc_planner_unsubscribe(dravexc_planner_t* device);
/* The data handler: the planner's state (data 1); other messages are
 * ignored. */
DRAVEXC_EXPORT void dravexc_planner_putmsg(dravexc_planner_t* device,
                                           dravex_msghdr_t* header, void* data);

/* Sets the goal; the write result. */
DRAVEXC_EXPORT int dravexc_planner_set_cmd_pose(dravexc_planner_t* device,
                                                double gx, double gy, double ga);
/* Fetches the path's waypoints into the record: 0, or -1 (record
 * unchanged). */
DRAVEXC_EXPORT int dravexc_planner_get_waypoints(dravexc_planner_t* device);
/* Starts (non-zero) or stops planning and driving: 0 or -1. */
DRAVEXC_EXPORT int dravexc_planner_enable(dravexc_planner_t* device,
                                          uint8_t state);

#ifdef __cplusplus
}
#endif

#endif
