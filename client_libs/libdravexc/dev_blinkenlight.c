/* The blinkenlight proxy (see dravex/dravexc_blinkenlight.h). */
#include "dravex/dravexc_blinkenlight.h"
#include "proxy.h"

/* Mirrors the state of a light in a local record and sends commands to the light. Incoming
   messages reach this handler, registered at creation, and pass to the public putmsg, where a
   state record overwrites the cached fields. Outgoing calls fill a command record on the stack and
   hand it to the shared command helper. Sending a command leaves the cached fields alone, so they
   show a change once a later state message has been handled. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_blinkenlight_putmsg((dravexc_blinkenlight_t*)device, header, data);
}

dravexc_blinkenlight_t* dravexc_blinkenlight_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_blinkenlight_t), DRAVEX_BLINKENLIGHT_CODE, index, putmsg);
}

void dravexc_blinkenlight_destroy(dravexc_blinkenlight_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_blinkenlight_subscribe(dravexc_blinkenlight_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_blinkenlight_unsubscribe(dravexc_blinkenlight_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_blinkenlight_putmsg(dravexc_blinkenlight_t* device, dravex_msghdr_t* header,
                                 void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_BLINKENLIGHT_DATA_STATE) {
    dravexc__skip("blinkenlight", header);
    return;
  }
  /* A null result ends the handler before any field is written, so the former state stays whole. */
  dravex_blinkenlight_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  device->enabled = d->enable;
  device->duty_cycle = d->duty_cycle;
  device->period = d->period;
  device->red = d->color.red;
  device->green = d->color.green;
  device->blue = d->color.blue;
}

/* The body is untyped, so the compiler cannot check that the record matches the subtype; each
   caller must pair them correctly. */
static int command(dravexc_blinkenlight_t* device, uint8_t subtype, void* body) {
  return dravexc_client_write(device->info.client, &device->info, subtype, body, NULL);
}

int dravexc_blinkenlight_enable(dravexc_blinkenlight_t* device, uint8_t enable) {
  dravex_blinkenlight_cmd_power_t cmd;
  /* No id is taken from the caller here: the power command goes out with id 0. */
  cmd.id = 0;
  cmd.enable = enable;
  return command(device, DRAVEX_BLINKENLIGHT_CMD_POWER, &cmd);
}

int dravexc_blinkenlight_color(dravexc_blinkenlight_t* device, uint32_t id, uint8_t red,
                               uint8_t green, uint8_t blue) {
  dravex_blinkenlight_cmd_color_t cmd;
  /* The id is cut to 16 bits, so 65537 would be sent as 1. */
  cmd.id = (uint16_t)id;
  cmd.color.alpha = 0;
  cmd.color.red = red;
  cmd.color.green = green;
  cmd.color.blue = blue;
  return command(device, DRAVEX_BLINKENLIGHT_CMD_COLOR, &cmd);
}

int dravexc_blinkenlight_blink(dravexc_blinkenlight_t* device, uint32_t id, float period,
                               float duty_cycle) {
  dravex_blinkenlight_cmd_blink_t cmd;
  cmd.id = (uint16_t)id;
  cmd.period = period;
  cmd.duty_cycle = duty_cycle;
  return command(device, DRAVEX_BLINKENLIGHT_CMD_BLINK, &cmd);
}
