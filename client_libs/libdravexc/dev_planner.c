/* The planner proxy (see dravex/dravexc_planner.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_planner.h"
#include "proxy.h"

/* No reply can carry more waypoints than this; a state announcing more is
 * not believed. */
#define MAX_WAYPOINTS ((uint32_t)(DRAVEXC_DATA_BUFFER_SIZE / sizeof(dravex_pose2d_t)))

/* Follows a path planner: state messages update flags, poses and the waypoint count, while
   waypoint coordinates come from dravexc_planner_get_waypoints. waypoints_size is the number of
   entries allocated and waypoint_count the number in use, so the size must not fall below the
   count. A state announcing more waypoints than are stored therefore grows the array with zero
   entries, which get real coordinates at the next fetch. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_planner_putmsg((dravexc_planner_t*)device, header, data);
}

dravexc_planner_t* dravexc_planner_create(dravexc_client_t* client,
                                          uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_planner_t), DRAVEX_PLANNER_CODE, index,
                               putmsg);
}

void dravexc_planner_destroy(dravexc_planner_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->waypoints);
  free(device);
}

int dravexc_planner_subscribe(dravexc_planner_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_planner_unsubscribe(dravexc_planner_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Grows the waypoints to hold n entries, the new ones zero. 0 or -1 (the
 * array is then as it was). */
static int hold_waypoints(dravexc_planner_t* device, uint32_t n) {
  /* The array does not shrink here: with 10 entries held, asking for 4 returns at once. */
  if (n <= (uint32_t)device->waypoints_size) return 0;
  /* The result is kept apart because a failed realloc returns NULL while the old block stays valid
     and still belongs to the record. */
  dravex_pose2d_t* bigger = (dravex_pose2d_t*)realloc(
      device->waypoints, (size_t)n * sizeof(dravex_pose2d_t));
  if (!bigger) return -1;
  /* Only the new tail is cleared: growing from 4 to 10 entries zeroes 4 to 9 and keeps the first
     four. */
  memset(bigger + device->waypoints_size, 0,
         (size_t)(n - (uint32_t)device->waypoints_size) * sizeof(dravex_pose2d_t));
  device->waypoints = bigger;
  device->waypoints_size = (int)n;
  return 0;
}

void dravexc_planner_putmsg(dravexc_planner_t* device, dravex_msghdr_t* header,
                            void* data) {
  /* Other messages are ignored without a report. */
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_PLANNER_DATA_STATE)
    return;
  const dravex_planner_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  if (d->waypoints_count > MAX_WAYPOINTS) {
    dravexc__error("planner state announces %u waypoints, more than a path can hold",
                   d->waypoints_count);
    return;
  }
  /* Growing comes before the first field is written, so a failed allocation leaves the whole
     previous state standing and the count never passes the end of the array. */
  if (hold_waypoints(device, d->waypoints_count) != 0) {
    dravexc__error("Failed to allocate space to store waypoints");
    return;
  }
  device->path_valid = d->valid;
  device->path_done = d->done;
  device->pose = d->pos;
  device->goal = d->goal;
  device->waypoint = d->waypoint;
  device->curr_waypoint = d->waypoint_idx;
  device->waypoint_count = (int)d->waypoints_count;
}

int dravexc_planner_set_cmd_pose(dravexc_planner_t* device, double gx,
                                 double gy, double ga) {
  dravex_planner_cmd_t cmd;
  cmd.goal.x = gx;
  cmd.goal.y = gy;
  cmd.goal.yaw = ga;
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_PLANNER_CMD_GOAL, &cmd, NULL);
}

int dravexc_planner_get_waypoints(dravexc_planner_t* device) {
  /* Stays NULL when the answer has no body. A failed request returns before the old path is
     touched. */
  dravex_planner_waypoints_req_t* reply = NULL;
  if (dravexc_client_request(device->info.client, &device->info,
                             DRAVEX_PLANNER_REQ_GET_WAYPOINTS, NULL,
                             (void**)&reply) < 0)
    return -1;
  /* The reply's array becomes the record's; no body is an empty path. */
  free(device->waypoints);
  device->waypoints = NULL;
  device->waypoint_count = 0;
  device->waypoints_size = 0;
  if (reply) {
    if (reply->waypoints_count && reply->waypoints) {
      device->waypoints = reply->waypoints;
      device->waypoint_count = (int)reply->waypoints_count;
      device->waypoints_size = device->waypoint_count;
      /* Detached so that releasing the reply below does not free the array the record now owns. */
      reply->waypoints = NULL;
      reply->waypoints_count = 0;
    }
    dravex_planner_waypoints_req_t_free(reply);
  }
  return 0;
}

int dravexc_planner_enable(dravexc_planner_t* device, uint8_t state) {
  dravex_planner_enable_req_t req;
  req.state = state;
  /* Results below 0 become -1 and the rest become 0. */
  return dravexc_client_request(device->info.client, &device->info,
                                DRAVEX_PLANNER_REQ_ENABLE, &req, NULL) < 0
             ? -1
             : 0;
}
