/* The blobfinder proxy (see dravex/dravexc_blobfinder.h). */
#include "dravex/dravexc_blobfinder.h"
#include "proxy.h"

/* Holds the latest list of blobs and the image size that goes with it. The handler registered at
   creation forwards to the public putmsg, which ignores other messages silently and otherwise
   replaces size, array and count together. The array belongs to the device record and is freed
   with it. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_blobfinder_putmsg((dravexc_blobfinder_t*)device, header, data);
}

dravexc_blobfinder_t* dravexc_blobfinder_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_blobfinder_t), DRAVEX_BLOBFINDER_CODE, index, putmsg);
}

void dravexc_blobfinder_destroy(dravexc_blobfinder_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->blobs);
  free(device);
}

int dravexc_blobfinder_subscribe(dravexc_blobfinder_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_blobfinder_unsubscribe(dravexc_blobfinder_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_blobfinder_putmsg(dravexc_blobfinder_t* device, dravex_msghdr_t* header,
                               void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_BLOBFINDER_DATA_BLOBS)
    return;
  dravex_blobfinder_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  device->width = (int)d->width;
  device->height = (int)d->height;
  /* The old array goes in and the returned pointer takes its place, so callers should not keep a
     blobs pointer across messages. */
  device->blobs = dravexc__assign(device->blobs, d->blobs, d->blobs_count,
                                  sizeof *device->blobs, "blobs");
  /* The count follows the pointer: with no array it is 0, whatever the message announced. */
  device->blobs_count = device->blobs ? (int)d->blobs_count : 0;
}
