/* The aio proxy: the client's image of analog inputs and outputs
 * (interface 21): the last input voltages. */
#ifndef DRAVEX_DRAVEXC_AIO_H
#define DRAVEX_DRAVEXC_AIO_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_aio {
  dravexc_device_t info;
  /* Entries of voltages, at most 255 (a message with more keeps the first
   * 255); `count` is another name for the same field. */
  union {
    uint8_t voltages_count;
    uint8_t count;
  };
  /* The input voltages (V). */
  float* voltages;
} dravexc_aio_t;

/* A zeroed proxy for aio:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_aio_t* dravexc_aio_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its voltages. */
DRAVEXC_EXPORT void dravexc_aio_destroy(dravexc_aio_t* device);
DRAVEXC_EXPORT int dravexc_aio_subscribe(dravexc_aio_t* device, int access);
DRAVEXC_EXPORT int dravexc_aio_unsubscribe(dravexc_aio_t* device);
/* The data handler: input voltages (data 1); other messages are ignored. */
DRAVEXC_EXPORT void dravexc_aio_putmsg(dravexc_aio_t* device, dravex_msghdr_t* header,
                                       void* data);
/* Sets output `id` to `voltage` (V). The result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_aio_set_output(dravexc_aio_t* device, uint8_t id,
                                          float voltage);
/* Input voltage `index`. An index not below voltages_count is a program
 * error: the process aborts with the failed assertion
 * "index < device->voltages_count", in every build. */
DRAVEXC_EXPORT float dravexc_aio_get_data(dravexc_aio_t* device, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
