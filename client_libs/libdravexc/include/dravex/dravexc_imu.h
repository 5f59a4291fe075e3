/* The imu proxy: the client's image of an inertial unit (interface 60).
 *
 * A unit sends one of five data kinds (selected with dravexc_imu_datatype);
 * each kind updates the fields it carries and leaves the others. */
#ifndef DRAVEX_DRAVEXC_IMU_H
#define DRAVEX_DRAVEXC_IMU_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_imu {
  dravexc_device_t info;
  /* Position (m) and orientation (rad). */
  dravex_pose3d_t pose;
  /* Velocities (m/s, rad/s) and accelerations (m/s^2, rad/s^2). */
  dravex_pose3d_t vel;
  dravex_pose3d_t acc;
  /* The three reading triples (x, y, z); the first is the acceleration. */
  float raw[9];
  /* The orientation quaternion. */
  float q0;
  float q1;
  float q2;
  float q3;
} dravexc_imu_t;

/* A zeroed proxy for imu:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_imu_t* dravexc_imu_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_imu_destroy(dravexc_imu_t* device);
DRAVEXC_EXPORT int dravexc_imu_subscribe(dravexc_imu_t* device, int access);
DRAVEXC_EXPORT int dravexc_imu_unsubscribe(dravexc_imu_t* device);
/* The data handler: pose (data 1), readings (2), readings and quaternion
 * (3), readings and angles (4), full state (5). */
DRAVEXC_EXPORT void dravexc_imu_putmsg(dravexc_imu_t* device, dravex_msghdr_t* header,
                                       void* data);

/* Requests; each returns 0, -1 on failure or -2 when refused. */
/* Selects the data kind (1 to 5) the unit sends. */
DRAVEXC_EXPORT int dravexc_imu_datatype(dravexc_imu_t* device, uint8_t value);
/* Resets the unit's orientation. */
DRAVEXC_EXPORT int dravexc_imu_reset_orientation(dravexc_imu_t* device, int value);

#ifdef __cplusplus
}
#endif

#endif
