/* The opaque proxy (see dravex/dravexc_opaque.h). */
#include "dravex/dravexc_opaque.h"
#include "proxy.h"

/* Passes blocks of bytes between client and device without interpreting them. Arriving state data
   replaces the buffer held in the record, which destroy frees. Outgoing blocks leave either as a
   command or as a request whose reply goes to the caller instead of the record. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_opaque_putmsg((dravexc_opaque_t*)device, header, data);
}

dravexc_opaque_t* dravexc_opaque_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_opaque_t), DRAVEX_OPAQUE_CODE, index, putmsg);
}

void dravexc_opaque_destroy(dravexc_opaque_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->data);
  free(device);
}

int dravexc_opaque_subscribe(dravexc_opaque_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_opaque_unsubscribe(dravexc_opaque_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_opaque_putmsg(dravexc_opaque_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_OPAQUE_DATA_STATE) {
    dravexc__skip("opaque", header);
    return;
  }
  dravex_opaque_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* The element size is 1, so data_count counts bytes. The result replaces the stored pointer, so
     one that a reader kept from an earlier message may be stale. */
  device->data = dravexc__assign(device->data, d->data, d->data_count, 1, "opaque data");
  /* The count follows the buffer: without one it is 0, whatever the message said. */
  device->data_count = device->data ? (int)d->data_count : 0;
}

int dravexc_opaque_cmd(dravexc_opaque_t* device, dravex_opaque_data_t* data) {
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_OPAQUE_CMD_DATA,
                              data, NULL);
}

int dravexc_opaque_req(dravexc_opaque_t* device, dravex_opaque_data_t* request,
                       dravex_opaque_data_t** reply) {
  /* Cleared first, so the caller finds NULL if the request leaves it unset. */
  if (reply) *reply = NULL;
  return dravexc_client_request(device->info.client, &device->info, DRAVEX_OPAQUE_REQ_DATA,
                                request, (void**)reply);
}
