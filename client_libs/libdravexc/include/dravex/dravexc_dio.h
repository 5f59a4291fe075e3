/* The dio proxy: the client's image of digital input and output lines
 * (interface 20): the last input lines, and a command to set outputs. */
#ifndef DRAVEX_DRAVEXC_DIO_H
#define DRAVEX_DRAVEXC_DIO_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_dio {
  dravexc_device_t info;
  /* Input lines, at most 255 (a message with more gives 255). */
  uint8_t count;
  /* Bit i is line i, 1 set; `bits` is another name for the same field. */
  union {
    uint32_t digin;
    uint32_t bits;
  };
} dravexc_dio_t;

/* A zeroed proxy for dio:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_dio_t* dravexc_dio_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_dio_destroy(dravexc_dio_t* device);
DRAVEXC_EXPORT int dravexc_dio_subscribe(dravexc_dio_t* device, int access);
DRAVEXC_EXPORT int dravexc_dio_unsubscribe(dravexc_dio_t* device);
/* The data handler: the input lines (data 1); other messages are
 * ignored. */
DRAVEXC_EXPORT void dravexc_dio_putmsg(dravexc_dio_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Sets the first `count` output lines to the bits of `bits` (bit i line
 * i). The result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_dio_set_output(dravexc_dio_t* device, uint8_t count,
                                          uint32_t bits);

#ifdef __cplusplus
}
#endif

#endif
