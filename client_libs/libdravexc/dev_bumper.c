/* The bumper proxy (see dravex/dravexc_bumper.h). */
#include <stdint.h>
#include <stdlib.h>

#include "dravex/dravexc_bumper.h"
#include "internal.h"
#include "proxy.h"

/* Tracks bumper states from data messages and fetches the bumper poses on request. States arrive
   through the handler registered at creation and are copied into an array of the device, while the
   geometry call takes over the array of its reply. Both arrays belong to the device record and are
   freed on destroy. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_bumper_putmsg((dravexc_bumper_t*)device, header, data);
}

dravexc_bumper_t* dravexc_bumper_create(dravexc_client_t* client, uint32_t index) {
  dravexc_bumper_t* device = (dravexc_bumper_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_BUMPER_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_bumper_destroy(dravexc_bumper_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->poses);
  free(device->bumpers);
  free(device);
}

int dravexc_bumper_subscribe(dravexc_bumper_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_bumper_unsubscribe(dravexc_bumper_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_bumper_putmsg(dravexc_bumper_t* device, dravex_msghdr_t* header,
                           void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA && header->subtype == DRAVEX_BUMPER_DATA_STATE) {
    dravex_bumper_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Bumper");
    if (!d) return;
    /* The counts are ints of the record. */
    uint32_t n = d->bumpers_count <= INT32_MAX ? d->bumpers_count : 0;
    /* A count above INT32_MAX, say 3000000000, has become n = 0 by now, so the message is handled
       as one with no bumpers. */
    int rc = dravexc__proxy_copy_array((void**)&device->bumpers, d->bumpers, n,
                                       sizeof *d->bumpers, "bumper data");
    /* If the copy fails the count drops to 0, so a reader looping over it touches no element. */
    device->bumper_count = rc == 0 ? (int)n : 0;
    return;
  }
  dravexc__proxy_unknown(header, "bumper");
}

int dravexc_bumper_get_geom(dravexc_bumper_t* device) {
  dravex_bumper_geom_t* geom;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_BUMPER_REQ_GET_GEOM, NULL, (void**)&geom,
                           "bumper geometry") != 0)
    return -1;
  /* The check comes before the device is changed: a refused reply is freed whole and the former
     poses stay in use. */
  if (geom->bumper_def_count > INT32_MAX) {
    dravex_bumper_geom_t_free(geom);
    dravexc__error("bumper geometry: %u bumpers refused", geom->bumper_def_count);
    return -1;
  }
  /* The reply's array becomes the record's. */
  free(device->poses);
  device->poses = geom->bumper_def;
  /* A reply without an array gives a count of 0, even if it announces bumpers. */
  device->pose_count = geom->bumper_def ? (int)geom->bumper_def_count : 0;
  /* Only the outer struct is freed here, because device->poses now owns the array inside it.
     Freeing that too would leave the device with a dangling pointer. */
  free(geom);
  return 0;
}
