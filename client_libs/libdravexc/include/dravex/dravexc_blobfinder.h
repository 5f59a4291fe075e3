/* The blobfinder proxy: the client's image of a colour-blob finder
 * (interface 7): the image size and the blobs last found in it. */
#ifndef DRAVEX_DRAVEXC_BLOBFINDER_H
#define DRAVEX_DRAVEXC_BLOBFINDER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_blobfinder {
  dravexc_device_t info;
  /* The image (pixels). */
  int width;
  int height;
  /* The blobs. */
  int blobs_count;
  dravex_blobfinder_blob_t* blobs;
} dravexc_blobfinder_t;

/* A zeroed proxy for blobfinder:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_blobfinder_t* dravexc_blobfinder_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its blobs. */
DRAVEXC_EXPORT void dravexc_blobfinder_destroy(dravexc_blobfinder_t* device);
DRAVEXC_EXPORT int dravexc_blobfinder_subscribe(dravexc_blobfinder_t* device, int access);
DRAVEXC_EXPORT int dravexc_blobfinder_unsubscribe(dravexc_blobfinder_t* device);
/* The data handler: the blobs (data 1); other messages are ignored. */
DRAVEXC_EXPORT void dravexc_blobfinder_putmsg(dravexc_blobfinder_t* device, dravex_msghdr_t* header,
                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
