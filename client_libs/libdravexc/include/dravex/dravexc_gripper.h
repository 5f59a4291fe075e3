/* The gripper proxy: the client's image of a gripper (interface 3): its
 * state and break beams from each data message, its geometry from the
 * geometry request, and the open and close commands. */
#ifndef DRAVEX_DRAVEXC_GRIPPER_H
#define DRAVEX_DRAVEXC_GRIPPER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_gripper {
  dravexc_device_t info;
  /* The gripper on the robot and its outer extents (along x, y, z), from
   * dravexc_gripper_get_geom. */
  dravex_pose3d_t geom_pose;
  dravex_size3d_t geom_size;
  /* The gripper's state, and its break beams: bit 0 the inner beam, bit 1
   * the outer one. */
  uint8_t state;
  uint32_t beams;
} dravexc_gripper_t;

/* A zeroed proxy for gripper:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_gripper_t* dravexc_gripper_create(dravexc_client_t* client,
                                                         uint32_t index);
DRAVEXC_EXPORT void dravexc_gripper_destroy(dravexc_gripper_t* device);
DRAVEXC_EXPORT int dravexc_gripper_subscribe(dravexc_gripper_t* device, int access);
DRAVEXC_EXPORT int dravexc_gripper_unsubscribe(dravexc_gripper_t* device);
/* The data handler: the state (1). */
DRAVEXC_EXPORT void dravexc_gripper_putmsg(dravexc_gripper_t* device,
                                           dravex_msghdr_t* header, void* data);

/* Fetches the geometry: 0, or -1 on failure or refusal (the record is then
 * unchanged). */
DRAVEXC_EXPORT int dravexc_gripper_get_geom(dravexc_gripper_t* device);
/* The open and close commands: the result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_gripper_open_cmd(dravexc_gripper_t* device);
DRAVEXC_EXPORT int dravexc_gripper_close_cmd(dravexc_gripper_t* device);

#ifdef __cplusplus
}
#endif

#endif
