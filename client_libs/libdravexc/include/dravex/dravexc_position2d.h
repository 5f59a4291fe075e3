/* The position2d proxy: the client's image of a mobile base (interface 4):
 * its odometric pose and velocity from each data message, its footprint from
 * the geometry request or geometry data, and the base's commands. */
#ifndef DRAVEX_DRAVEXC_POSITION2D_H
#define DRAVEX_DRAVEXC_POSITION2D_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_position2d {
  dravexc_device_t info;
  /* The footprint's centre in the robot frame (x, y in m, yaw in rad) and
   * its size (length along x, width along y, m). */
  double geom_pose[3];
  double geom_size[2];
  /* The odometric pose (m, m, rad) and velocity (m/s, m/s, rad/s). */
  double pos_x, pos_y, pos_a;
  double vel_x, vel_y, vel_a;
  /* Non-zero while the base stalls. */
  int stall;
} dravexc_position2d_t;

/* A zeroed proxy for position2d:index of the client, registered with it;
 * NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_position2d_t* dravexc_position2d_create(dravexc_client_t* client,
                                                               uint32_t index);
DRAVEXC_EXPORT void dravexc_position2d_destroy(dravexc_position2d_t* device);
DRAVEXC_EXPORT int dravexc_position2d_subscribe(dravexc_position2d_t* device,
                                                int access);
DRAVEXC_EXPORT int dravexc_position2d_unsubscribe(dravexc_position2d_t* device);
/* The data handler: state (1) and geometry (2). */
DRAVEXC_EXPORT void dravexc_position2d_putmsg(dravexc_position2d_t* device,
                                              dravex_msghdr_t* header, void* data);

/* Requests: 0, or -1 on failure or refusal (the record is then unchanged). */
/* Fetches the footprint. */
DRAVEXC_EXPORT int dravexc_position2d_get_geom(dravexc_position2d_t* device);
/* Motor power on (non-zero) or off. */
DRAVEXC_EXPORT int dravexc_position2d_enable(dravexc_position2d_t* device, int on);

/* Commands: the result of dravexc_client_write. */
/* Drive at (vx m/s, vy m/s, va rad/s); state non-zero: motors on. */
DRAVEXC_EXPORT int dravexc_position2d_set_cmd_vel(dravexc_position2d_t* device,
                                                  double vx, double vy, double va,
                                                  int state);
/* Go to the pose (x, y, a), with no velocity given. */
DRAVEXC_EXPORT int dravexc_position2d_set_cmd_pose(dravexc_position2d_t* device,
                                                   double x, double y, double a,
                                                   int state);
/* Car-like: speed (m/s) and steering angle (rad). */
DRAVEXC_EXPORT int dravexc_position2d_set_cmd_car(dravexc_position2d_t* device,
                                                  double speed, double angle);

#ifdef __cplusplus
}
#endif

#endif
