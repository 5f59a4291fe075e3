/* The limb proxy: the client's image of a manipulator arm (interface 54).
 *
 * It keeps the end effector's last position, approach and orientation
 * vectors and state, and the arm's base position from the geometry
 * request. */
#ifndef DRAVEX_DRAVEXC_LIMB_H
#define DRAVEX_DRAVEXC_LIMB_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_limb {
  dravexc_device_t info;
  /* The end effector (m) and its approach and orientation vectors. */
  dravex_point_3d_t position;
  dravex_point_3d_t approach;
  dravex_point_3d_t orientation;
  uint8_t state;
  /* The arm's base on the robot (m), from dravexc_limb_get_geom. */
  dravex_point_3d_t base_pos;
} dravexc_limb_t;

DRAVEXC_EXPORT dravexc_limb_t* dravexc_limb_create(dravexc_client_t* client,
                                                   uint32_t index);
DRAVEXC_EXPORT void dravexc_limb_destroy(dravexc_limb_t* device);
DRAVEXC_EXPORT int dravexc_limb_subscribe(dravexc_limb_t* device, int access);
DRAVEXC_EXPORT int dravexc_limb_unsubscribe(dravexc_limb_t* device);
/* The data handler: the end effector's state (data 1). */
DRAVEXC_EXPORT void dravexc_limb_putmsg(dravexc_limb_t* device,
                                        dravex_msghdr_t* header, void* data);

/* Commands; each returns the write result. */
DRAVEXC_EXPORT int dravexc_limb_home_cmd(dravexc_limb_t* device);
DRAVEXC_EXPORT int dravexc_limb_stop_cmd(dravexc_limb_t* device);
DRAVEXC_EXPORT int dravexc_limb_setpose_cmd(dravexc_limb_t* device, float pX,
                                            float pY, float pZ, float aX,
                                            float aY, float aZ, float oX,
                                            float oY, float oZ);
DRAVEXC_EXPORT int dravexc_limb_setposition_cmd(dravexc_limb_t* device,
                                                float pX, float pY, float pZ);
/* Moves the end effector length metres along the direction. */
DRAVEXC_EXPORT int dravexc_limb_vecmove_cmd(dravexc_limb_t* device, float x,
                                            float y, float z, float length);

/* Requests: 0, -1, or -2 when refused. */
DRAVEXC_EXPORT int dravexc_limb_power(dravexc_limb_t* device, uint8_t enable);
DRAVEXC_EXPORT int dravexc_limb_brakes(dravexc_limb_t* device, uint8_t enable);
DRAVEXC_EXPORT int dravexc_limb_speed_config(dravexc_limb_t* device,
                                             float speed);
/* Fetches the base position into the record: 0, or -1 (record unchanged). */
DRAVEXC_EXPORT int dravexc_limb_get_geom(dravexc_limb_t* device);

#ifdef __cplusplus
}
#endif

#endif
