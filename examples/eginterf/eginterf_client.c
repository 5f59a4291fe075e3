/* The client proxy of the example interface (see dravex/eginterf_client.h). */
#include "dravex/eginterf_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Matches the untyped callback that dravexc_device_init takes, and forwards to the typed handler. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  eginterf_putmsg((eginterf_t*)device, header, data);
}

eginterf_t* eginterf_create(dravexc_client_t* client, int index) {
  /* The client built its interface table when it was created; entering
   * code 128 only now keeps the start-up names in place. Later calls find
   * the interface there and change nothing. */
  if (eginterf_register_interface() != 0) return NULL;
  /* Zeroed memory matters: stuff starts null with a count of 0, so the first data message and
     eginterf_destroy can both free it. */
  eginterf_t* device = (eginterf_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  if (dravexc_device_init(&device->info, client, DRAVEX_EGINTERF_CODE, (uint16_t)index,
                          putmsg) != 0) {
    free(device);
    return NULL;
  }
  return device;
}

/* Accepts null. The device record is embedded in the proxy, so it is terminated before the memory
   goes. */
void eginterf_destroy(eginterf_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->stuff);
  free(device);
}

int eginterf_subscribe(eginterf_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int eginterf_unsubscribe(eginterf_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

int eginterf_cmd(eginterf_t* device, char command) {
  dravex_eginterf_cmd_t cmd;
  /* Plain char is unsigned on some machines; the cast makes the record hold a signed value on all
     of them. */
  cmd.command = (signed char)command;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_EGINTERF_CMD, &cmd,
                              NULL);
}

/* On success stores the answer in device->value and returns 0. A failed request, or one that
   succeeds without a reply record, leaves the old value in place. */
int eginterf_req(eginterf_t* device, int value) {
  dravex_eginterf_req_t req;
  req.value = value;
  dravex_eginterf_req_t* reply = NULL;
  int r = dravexc_client_request(device->info.client, &device->info, DRAVEX_EGINTERF_REQ, &req,
                                 (void**)&reply);
  if (r != 0) return r;
  if (!reply) return -1;
  device->value = reply->value;
  /* The reply record belongs to this function, so its value is taken out before it is freed. */
  dravex_eginterf_req_t_free(reply);
  return 0;
}

void eginterf_putmsg(eginterf_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_EGINTERF_DATA) {
    printf("skipping eginterf message with unknown type/subtype: %s/%d\n",
           msgtype_to_str(header->type), header->subtype);
    fflush(stdout);
    return;
  }
  /* A missing or short record is ignored and the previous array stays, whereas a valid record with
     a count of 0 empties it. */
  if (!data || header->size < sizeof(dravex_eginterf_data_t)) return;
  const dravex_eginterf_data_t* d = (const dravex_eginterf_data_t*)data;
  /* Pointer and count are reset together before the allocation, so a failure there leaves an empty
     array and not a stale one. */
  free(device->stuff);
  device->stuff = NULL;
  device->stuff_count = 0;
  if (d->stuff_count == 0 || !d->stuff) return;
  device->stuff = (double*)malloc((size_t)d->stuff_count * sizeof(double));
  if (!device->stuff) {
    printf("Failed to allocate space to store stuff locally");
    fflush(stdout);
    return;
  }
  memcpy(device->stuff, d->stuff, (size_t)d->stuff_count * sizeof(double));
  /* Set only after the copy, so a count above 0 means that stuff holds that many doubles. */
  device->stuff_count = d->stuff_count;
}
