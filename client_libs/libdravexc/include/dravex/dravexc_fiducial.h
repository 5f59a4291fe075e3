/* The fiducial proxy: the client's image of a fiducial finder (interface
 * 10): the detector's geometry and the last detections. */
#ifndef DRAVEX_DRAVEXC_FIDUCIAL_H
#define DRAVEX_DRAVEXC_FIDUCIAL_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_fiducial {
  dravexc_device_t info;
  /* The detector's pose and size and the fiducials' size. Until
   * dravexc_fiducial_get_geom fills it, the detector is 0.01 m by 0.1 m. */
  dravex_fiducial_geom_t fiducial_geom;
  /* The last detections. */
  uint32_t fiducials_count;
  dravex_fiducial_item_t* fiducials;
} dravexc_fiducial_t;

/* A proxy for fiducial:index of the client, registered with it; NULL when
 * it cannot be allocated. */
DRAVEXC_EXPORT dravexc_fiducial_t* dravexc_fiducial_create(dravexc_client_t* client,
                                                           uint32_t index);
/* Unregisters the proxy and releases it with its detections. */
DRAVEXC_EXPORT void dravexc_fiducial_destroy(dravexc_fiducial_t* device);
DRAVEXC_EXPORT int dravexc_fiducial_subscribe(dravexc_fiducial_t* device, int access);
DRAVEXC_EXPORT int dravexc_fiducial_unsubscribe(dravexc_fiducial_t* device);
/* The data handler: detections (data 1). */
DRAVEXC_EXPORT void dravexc_fiducial_putmsg(dravexc_fiducial_t* device,
                                            dravex_msghdr_t* header, void* data);
/* Fetches the geometry into the record. 0, or -1 on failure or refusal
 * (the record is then unchanged). */
DRAVEXC_EXPORT int dravexc_fiducial_get_geom(dravexc_fiducial_t* device);

#ifdef __cplusplus
}
#endif

#endif
