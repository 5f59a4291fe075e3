/* The sonar proxy: the client's image of a ring of sonars (interface 5):
 * the last ranges and the transducers' poses. */
#ifndef DRAVEX_DRAVEXC_SONAR_H
#define DRAVEX_DRAVEXC_SONAR_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_sonar {
  dravexc_device_t info;
  /* Each transducer's pose on the robot, from dravexc_sonar_get_geom. */
  uint32_t poses_count;
  dravex_pose3d_t* poses;
  /* The last ranges (m). */
  uint32_t scan_count;
  double* scan;
} dravexc_sonar_t;

/* A zeroed proxy for sonar:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_sonar_t* dravexc_sonar_create(dravexc_client_t* client,
                                                     uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_sonar_destroy(dravexc_sonar_t* device);
DRAVEXC_EXPORT int dravexc_sonar_subscribe(dravexc_sonar_t* device, int access);
DRAVEXC_EXPORT int dravexc_sonar_unsubscribe(dravexc_sonar_t* device);
/* The data handler: ranges (data 1); other messages are ignored. */
DRAVEXC_EXPORT void dravexc_sonar_putmsg(dravexc_sonar_t* device, dravex_msghdr_t* header,
                                         void* data);
/* Fetches the transducers' poses into the record. 0, or -1 on failure or
 * refusal (the record is then unchanged). */
DRAVEXC_EXPORT int dravexc_sonar_get_geom(dravexc_sonar_t* device);

#ifdef __cplusplus
}
#endif

#endif
