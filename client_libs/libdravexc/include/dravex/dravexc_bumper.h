/* The bumper proxy: the client's image of a set of bumpers (interface 14):
 * which bumpers are pressed, from each data message, and where they sit, from
 * the geometry request. */
#ifndef DRAVEX_DRAVEXC_BUMPER_H
#define DRAVEX_DRAVEXC_BUMPER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_bumper {
  dravexc_device_t info;
  /* Each bumper's pose, length (m) and radius of curvature (m, 0 for a
   * straight bumper). */
  int pose_count;
  dravex_bumper_define_t* poses;
  /* One byte per bumper, non-zero while pressed. */
  int bumper_count;
  uint8_t* bumpers;
} dravexc_bumper_t;

/* A zeroed proxy for bumper:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_bumper_t* dravexc_bumper_create(dravexc_client_t* client,
                                                       uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_bumper_destroy(dravexc_bumper_t* device);
DRAVEXC_EXPORT int dravexc_bumper_subscribe(dravexc_bumper_t* device, int access);
DRAVEXC_EXPORT int dravexc_bumper_unsubscribe(dravexc_bumper_t* device);
/* The data handler: the bumper states (1). */
DRAVEXC_EXPORT void dravexc_bumper_putmsg(dravexc_bumper_t* device,
                                          dravex_msghdr_t* header, void* data);

/* Fetches the geometry: 0, or -1 on failure or refusal (the record is then
 * unchanged). */
DRAVEXC_EXPORT int dravexc_bumper_get_geom(dravexc_bumper_t* device);

#ifdef __cplusplus
}
#endif

#endif
