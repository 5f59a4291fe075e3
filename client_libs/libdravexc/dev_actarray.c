/* The actarray proxy (see dravex/dravexc_actarray.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_actarray.h"
#include "internal.h"
#include "proxy.h"

/* Keeps a client-side record of an actuator array and sends it position commands. State messages
   arrive through the callback given at creation and replace the actuators array, while a geometry
   request replaces a second array. Each array has its own count, and both belong to the record
   until destroy frees them. Position commands go out without changing the record. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_actarray_putmsg((dravexc_actarray_t*)device, header, data);
}

dravexc_actarray_t* dravexc_actarray_create(dravexc_client_t* client, uint32_t index) {
  dravexc_actarray_t* device = (dravexc_actarray_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_ACTARRAY_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_actarray_destroy(dravexc_actarray_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->actuators);
  free(device->actuator_geom);
  free(device);
}

int dravexc_actarray_subscribe(dravexc_actarray_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_actarray_unsubscribe(dravexc_actarray_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_actarray_putmsg(dravexc_actarray_t* device, dravex_msghdr_t* header,
                             void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA && header->subtype == DRAVEX_ACTARRAY_DATA_STATE) {
    dravex_actarray_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Actarray");
    if (!d) return;
    int rc = dravexc__proxy_copy_array((void**)&device->actuators, d->actuators,
                                       d->actuators_count, sizeof *d->actuators,
                                       "actuator data");
    /* A failed copy sets the count to 0, so a loop up to actuator_count visits nothing instead of
       trusting a stale length. */
    device->actuator_count = rc == 0 ? d->actuators_count : 0;
    return;
  }
  dravexc__proxy_unknown(header, "actarray");
}

int dravexc_actarray_get_geom(dravexc_actarray_t* device) {
  dravex_actarray_geom_t* geom;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_ACTARRAY_REQ_GET_GEOM, NULL,
                           (void**)&geom, "actarray geometry") != 0)
    return -1;
  /* The reply's array becomes the record's. */
  free(device->actuator_geom);
  /* Ownership moves by pointer, so only the reply structure is freed below. A reply without an
     array gets a count of 0, whatever its own count says. A failed fetch has already returned and
     left the old geometry in place. */
  device->actuator_geom = geom->actuators;
  device->actuator_geom_count = geom->actuators ? geom->actuators_count : 0;
  free(geom);
  return 0;
}

int dravexc_actarray_position_cmd(dravexc_actarray_t* device, int actuator,
                                  float position) {
  /* The index goes out as uint32_t, where -1 would become 4294967295, so negative values are
     stopped before the conversion. */
  if (actuator < 0) {
    dravexc__error("actarray: no actuator %d", actuator);
    return -1;
  }
  dravex_actarray_position_cmd_t cmd;
  cmd.joint = (uint32_t)actuator;
  cmd.position = position;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_ACTARRAY_CMD_POS,
                              &cmd, NULL);
}
