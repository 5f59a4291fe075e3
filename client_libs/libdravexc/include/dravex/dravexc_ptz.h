/* The ptz proxy: the client's image of a pan-tilt-zoom head (interface 8).
 *
 * It keeps the head's last pan, tilt and zoom (the angle of the field of
 * view), all in radians, and the status word of the last status request. */
#ifndef DRAVEX_DRAVEXC_PTZ_H
#define DRAVEX_DRAVEXC_PTZ_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_ptz {
  dravexc_device_t info;
  double pan;
  double tilt;
  double zoom;
  /* The device's status word, from dravexc_ptz_query_status. */
  uint32_t status;
} dravexc_ptz_t;

/* A zeroed proxy for ptz:index of the client, registered with it; NULL when
 * it cannot be allocated. */
DRAVEXC_EXPORT dravexc_ptz_t* dravexc_ptz_create(dravexc_client_t* client,
                                                 uint32_t index);
DRAVEXC_EXPORT void dravexc_ptz_destroy(dravexc_ptz_t* device);
DRAVEXC_EXPORT int dravexc_ptz_subscribe(dravexc_ptz_t* device, int access);
DRAVEXC_EXPORT int dravexc_ptz_unsubscribe(dravexc_ptz_t* device);
/* The data handler: every data message of the device brings pan, tilt and
 * zoom as its first three values; one without them is ignored. */
DRAVEXC_EXPORT void dravexc_ptz_putmsg(dravexc_ptz_t* device,
                                       dravex_msghdr_t* header, void* data);

/* Moves the head, both speeds 0; the write result. */
DRAVEXC_EXPORT int dravexc_ptz_set(dravexc_ptz_t* device, double pan,
                                   double tilt, double zoom);
/* Moves the head at the given speeds (rad/s); the write result. */
DRAVEXC_EXPORT int dravexc_ptz_set_ws(dravexc_ptz_t* device, double pan,
                                      double tilt, double zoom,
                                      double pan_speed, double tilt_speed);
/* Fetches the status word into the record: 0, or -1 (record unchanged). */
DRAVEXC_EXPORT int dravexc_ptz_query_status(dravexc_ptz_t* device);
/* Sets the control mode: 0, -1, or -2 when refused. */
DRAVEXC_EXPORT int dravexc_ptz_set_control_mode(dravexc_ptz_t* device,
                                                int mode);

#ifdef __cplusplus
}
#endif

#endif
