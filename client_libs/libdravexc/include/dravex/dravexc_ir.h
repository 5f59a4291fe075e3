/* The ir proxy: the client's image of a ring of infrared rangers
 * (interface 22): the last voltages and ranges, and the sensors' poses. */
#ifndef DRAVEX_DRAVEXC_IR_H
#define DRAVEX_DRAVEXC_IR_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_ir {
  dravexc_device_t info;
  /* The last voltages (V) and ranges (m). */
  dravex_ir_data_t data;
  /* Each sensor's pose, from dravexc_ir_get_geom. */
  dravex_ir_pose_t poses;
} dravexc_ir_t;

/* A zeroed proxy for ir:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_ir_t* dravexc_ir_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_ir_destroy(dravexc_ir_t* device);
DRAVEXC_EXPORT int dravexc_ir_subscribe(dravexc_ir_t* device, int access);
DRAVEXC_EXPORT int dravexc_ir_unsubscribe(dravexc_ir_t* device);
/* The data handler: voltages and ranges (data 1); other messages are
 * ignored. */
DRAVEXC_EXPORT void dravexc_ir_putmsg(dravexc_ir_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Fetches the sensors' poses into the record. 0, -1 on failure or -2
 * when refused (the record is then unchanged). */
DRAVEXC_EXPORT int dravexc_ir_get_geom(dravexc_ir_t* device);

#ifdef __cplusplus
}
#endif

#endif
