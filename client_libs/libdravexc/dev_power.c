/* The power proxy (see dravex/dravexc_power.h). */
#include "dravex/dravexc_power.h"
#include "proxy.h"

/* Keeps the latest power readings of one device in a proxy that incoming messages fill. Create
   hands over this adapter, which casts the untyped device pointer back and passes messages on to
   dravexc_power_putmsg. Subscribing and unsubscribing work through the embedded info record, and
   destroy ends the proxy's life. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_power_putmsg((dravexc_power_t*)device, header, data);
}

dravexc_power_t* dravexc_power_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_power_t), DRAVEX_POWER_CODE, index, putmsg);
}

void dravexc_power_destroy(dravexc_power_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_power_subscribe(dravexc_power_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_power_unsubscribe(dravexc_power_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Messages of another type, and bodies for which dravexc__record gives NULL, leave the proxy
   untouched. */
void dravexc_power_putmsg(dravexc_power_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA) return;
  dravex_power_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* Only the values the mask marks: the others keep what they had. */
  device->valid = d->valid;
  /* The stored mask describes the latest message alone: after one that marks just volts, charge is
     new while percent still holds an older reading with its bit clear. */
  if (d->valid & DRAVEX_POWER_MASK_VOLTS) device->charge = d->volts;
  if (d->valid & DRAVEX_POWER_MASK_PERCENT) device->percent = d->percent;
  if (d->valid & DRAVEX_POWER_MASK_JOULES) device->joules = d->joules;
  if (d->valid & DRAVEX_POWER_MASK_WATTS) device->watts = d->watts;
  if (d->valid & DRAVEX_POWER_MASK_CHARGING) device->charging = d->charging;
}
