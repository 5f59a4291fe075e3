/* The health proxy (see dravex/dravexc_health.h). */
#include "dravex/dravexc_health.h"
#include "proxy.h"

/* Mirrors a computer's processor, memory and swap figures as its health messages report them. The
   handler registered at creation forwards to the public putmsg, which reports messages of other
   kinds and copies a state record into the device. Nothing is computed or sent here beyond the
   subscription calls. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_health_putmsg((dravexc_health_t*)device, header, data);
}

dravexc_health_t* dravexc_health_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_health_t), DRAVEX_HEALTH_CODE, index, putmsg);
}

void dravexc_health_destroy(dravexc_health_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_health_subscribe(dravexc_health_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_health_unsubscribe(dravexc_health_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_health_putmsg(dravexc_health_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_HEALTH_DATA_STATE) {
    dravexc__skip("health", header);
    return;
  }
  dravex_health_data_t* d = dravexc__record(header, data, sizeof *d);
  /* Returning before the first assignment keeps the previous sample complete. */
  if (!d) return;
  /* Values are taken over unscaled and together, so after a message they belong to one sample. */
  device->cpu_idle = d->cpu_idle;
  device->cpu_system = d->cpu_system;
  device->cpu_user = d->cpu_user;
  device->mem_total = d->mem_total;
  device->mem_used = d->mem_used;
  device->mem_free = d->mem_free;
  device->swap_total = d->swap_total;
  device->swap_used = d->swap_used;
  device->swap_free = d->swap_free;
}
