/* The opaque proxy: the client's image of a device that speaks in bytes
 * of its own (interface 51): the last bytes it sent, and a command and a
 * request of any bytes. */
#ifndef DRAVEX_DRAVEXC_OPAQUE_H
#define DRAVEX_DRAVEXC_OPAQUE_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_opaque {
  dravexc_device_t info;
  /* The last bytes. */
  int data_count;
  uint8_t* data;
} dravexc_opaque_t;

/* A zeroed proxy for opaque:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_opaque_t* dravexc_opaque_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its bytes. */
DRAVEXC_EXPORT void dravexc_opaque_destroy(dravexc_opaque_t* device);
DRAVEXC_EXPORT int dravexc_opaque_subscribe(dravexc_opaque_t* device, int access);
DRAVEXC_EXPORT int dravexc_opaque_unsubscribe(dravexc_opaque_t* device);
/* The data handler: the bytes (data 1). */
DRAVEXC_EXPORT void dravexc_opaque_putmsg(dravexc_opaque_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Sends the caller's bytes as a command. The result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_opaque_cmd(dravexc_opaque_t* device, dravex_opaque_data_t* data);
/* Sends the caller's bytes as a request: 0, -1 on failure or -2 when
 * refused. When reply is not NULL it receives the answer's bytes (NULL for
 * an answer without body), which the caller releases with
 * dravex_opaque_data_t_free. */
DRAVEXC_EXPORT int dravexc_opaque_req(dravexc_opaque_t* device,
                                      dravex_opaque_data_t* request,
                                      dravex_opaque_data_t** reply);

#ifdef __cplusplus
}
#endif

#endif
