/* The joystick proxy (see dravex/dravexc_joystick.h). */
#include "dravex/dravexc_joystick.h"
#include "proxy.h"

/* Keeps a client-side copy of a joystick's latest buttons and axis positions. Create registers the
   static putmsg as message handler; it casts the untyped device pointer back and forwards to the
   public function, which accepts only state data and overwrites the record in place. Subscribing
   and unsubscribing go straight to the shared device layer through the info member. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_joystick_putmsg((dravexc_joystick_t*)device, header, data);
}

dravexc_joystick_t* dravexc_joystick_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_joystick_t), DRAVEX_JOYSTICK_CODE,
                               index, putmsg);
}

void dravexc_joystick_destroy(dravexc_joystick_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_joystick_subscribe(dravexc_joystick_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_joystick_unsubscribe(dravexc_joystick_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_joystick_putmsg(dravexc_joystick_t* device, dravex_msghdr_t* header,
                             void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_JOYSTICK_DATA_STATE) {
    dravexc__skip("joystick", header);
    return;
  }
  dravex_joystick_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* Readers index pos by axes_count: it never exceeds the array. */
  uint32_t n = dravexc__clamp(d->axes_count, DRAVEX_JOYSTICK_MAX_AXES);
  device->buttons = d->buttons;
  device->axes_count = (int)n;
  /* Entries from n upward keep what an earlier, longer state left there, so only the first
     axes_count are current. */
  for (uint32_t i = 0; i < n; i++) device->pos[i] = d->pos[i];
}
