/* The localize proxy: the client's image of a localizer (interface 25): the
 * pose hypotheses of each data message, the particles on request, and the
 * set-pose request that starts the localizer at a given pose. */
#ifndef DRAVEX_DRAVEXC_LOCALIZE_H
#define DRAVEX_DRAVEXC_LOCALIZE_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_localize {
  dravexc_device_t info;
  /* Each hypothesis: mean (x, y, yaw), covariance (xx, yy, yaw-yaw) and
   * weight. */
  int hypoth_count;
  dravex_localize_hypoth_t* hypoths;
  /* Each particle: pose (x, y, yaw) and weight, from
   * dravexc_localize_get_particles. */
  int num_particles;
  dravex_localize_particle_t* particles;
} dravexc_localize_t;

/* A zeroed proxy for localize:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_localize_t* dravexc_localize_create(dravexc_client_t* client,
                                                           uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_localize_destroy(dravexc_localize_t* device);
DRAVEXC_EXPORT int dravexc_localize_subscribe(dravexc_localize_t* device, int access);
DRAVEXC_EXPORT int dravexc_localize_unsubscribe(dravexc_localize_t* device);
/* The data handler: the hypotheses (1). */
DRAVEXC_EXPORT void dravexc_localize_putmsg(dravexc_localize_t* device,
                                            dravex_msghdr_t* header, void* data);

/* Requests: 0, or -1 on failure or refusal (the record is then unchanged). */
/* Sets the pose: mean (x, y, yaw) and diagonal covariance (xx, yy,
 * yaw-yaw). */
DRAVEXC_EXPORT int dravexc_localize_set_pose(dravexc_localize_t* device,
                                             double mean[3], double cov[3]);
/* Fetches the particles. */
DRAVEXC_EXPORT int dravexc_localize_get_particles(dravexc_localize_t* device);

#ifdef __cplusplus
}
#endif

#endif
