/* The rfid proxy: the client's image of an RFID reader (interface 56):
 * the tags last in range, each with its own copy of its identifier. */
#ifndef DRAVEX_DRAVEXC_RFID_H
#define DRAVEX_DRAVEXC_RFID_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_rfid {
  dravexc_device_t info;
  /* At most 65535 (a message with more keeps the first 65535). */
  uint16_t tags_count;
  /* Each tag owns its guid bytes. */
  dravex_rfid_tag_t* tags;
} dravexc_rfid_t;

/* A zeroed proxy for rfid:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_rfid_t* dravexc_rfid_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its tags and their bytes. */
DRAVEXC_EXPORT void dravexc_rfid_destroy(dravexc_rfid_t* device);
DRAVEXC_EXPORT int dravexc_rfid_subscribe(dravexc_rfid_t* device, int access);
DRAVEXC_EXPORT int dravexc_rfid_unsubscribe(dravexc_rfid_t* device);
/* The data handler: the tags (data 1). */
DRAVEXC_EXPORT void dravexc_rfid_putmsg(dravexc_rfid_t* device, dravex_msghdr_t* header,
                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
