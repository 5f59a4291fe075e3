/* The actarray proxy: the client's image of an array of actuators
 * (interface 53): the state of every actuator from each data message, their
 * travel from the geometry request, and the position command. */
#ifndef DRAVEX_DRAVEXC_ACTARRAY_H
#define DRAVEX_DRAVEXC_ACTARRAY_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_actarray {
  dravexc_device_t info;
  /* The latest state of each actuator (position, speed, acceleration,
   * current, state). */
  uint32_t actuator_count;
  dravex_actarray_actuator_t* actuators;
  /* Each actuator's minimum and maximum; NULL until dravexc_actarray_get_geom
   * succeeded. */
  uint32_t actuator_geom_count;
  dravex_actarray_actuatorgeom_t* actuator_geom;
} dravexc_actarray_t;

/* A zeroed proxy for actarray:index of the client, registered with it;
 * NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_actarray_t* dravexc_actarray_create(dravexc_client_t* client,
                                                           uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_actarray_destroy(dravexc_actarray_t* device);
DRAVEXC_EXPORT int dravexc_actarray_subscribe(dravexc_actarray_t* device, int access);
DRAVEXC_EXPORT int dravexc_actarray_unsubscribe(dravexc_actarray_t* device);
/* The data handler: the actuators' state (1). */
DRAVEXC_EXPORT void dravexc_actarray_putmsg(dravexc_actarray_t* device,
                                            dravex_msghdr_t* header, void* data);

/* Fetches the actuators' travel: 0, or -1 on failure or refusal (the record
 * is then unchanged). */
DRAVEXC_EXPORT int dravexc_actarray_get_geom(dravexc_actarray_t* device);
/* Moves one actuator (numbered from 0) to a position: the result of
 * dravexc_client_write, -1 for a negative actuator. */
DRAVEXC_EXPORT int dravexc_actarray_position_cmd(dravexc_actarray_t* device,
                                                 int actuator, float position);

#ifdef __cplusplus
}
#endif

#endif
