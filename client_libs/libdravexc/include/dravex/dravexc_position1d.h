/* The position1d proxy: the client's image of a one-axis actuator
 * (interface 52): its position, speed and state, and its geometry. */
#ifndef DRAVEX_DRAVEXC_POSITION1D_H
#define DRAVEX_DRAVEXC_POSITION1D_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_position1d {
  dravexc_device_t info;
  /* The device on the robot: x, y (m) and yaw (rad). */
  double pose[3];
  /* Its extent along x, then along y (m). */
  double size[2];
  /* Position (m or rad) and speed. */
  double pos;
  double vel;
  /* Non-zero when stalled; the status bits. */
  int stall;
  int status;
} dravexc_position1d_t;

/* A zeroed proxy for position1d:index of the client, registered with it;
 * NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_position1d_t* dravexc_position1d_create(dravexc_client_t* client,
                                                               uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_position1d_destroy(dravexc_position1d_t* device);
DRAVEXC_EXPORT int dravexc_position1d_subscribe(dravexc_position1d_t* device, int access);
DRAVEXC_EXPORT int dravexc_position1d_unsubscribe(dravexc_position1d_t* device);
/* The data handler: the state (data 1). */
DRAVEXC_EXPORT void dravexc_position1d_putmsg(dravexc_position1d_t* device,
                                              dravex_msghdr_t* header, void* data);

/* Switches the motor on (non-zero) or off. 0, -1 on failure, -2 refused. */
DRAVEXC_EXPORT int dravexc_position1d_enable(dravexc_position1d_t* device, uint8_t enable);
/* Fetches the geometry into pose and size. 0, or -1 on failure or refusal
 * (the record is then unchanged). */
DRAVEXC_EXPORT int dravexc_position1d_get_geom(dravexc_position1d_t* device);
/* Commands; each returns the result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_position1d_set_cmd_vel(dravexc_position1d_t* device,
                                                  double speed, int state);
DRAVEXC_EXPORT int dravexc_position1d_set_cmd_pos_with_vel(dravexc_position1d_t* device,
                                                           double pos, double vel,
                                                           int state);
/* As dravexc_position1d_set_cmd_pos_with_vel with speed 0. */
DRAVEXC_EXPORT int dravexc_position1d_set_cmd_pos(dravexc_position1d_t* device, double pos,
                                                  int state);
/* Sets the odometric position. 0, -1 on failure, -2 refused. */
DRAVEXC_EXPORT int dravexc_position1d_set_odom(dravexc_position1d_t* device, double pos);
/* Prints the state on standard output, after "<prefix>: " when a prefix
 * is given. */
DRAVEXC_EXPORT void dravexc_position1d_print(dravexc_position1d_t* device,
                                             const char* prefix);

#ifdef __cplusplus
}
#endif

#endif
