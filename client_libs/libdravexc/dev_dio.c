/* The dio proxy (see dravex/dravexc_dio.h). */
#include "dravex/dravexc_dio.h"
#include "proxy.h"

/* Mirrors the digital inputs of a device and sends output values to it. Data messages arrive
   through the handler registered at creation and update the count and the bits; other messages are
   dropped silently. Outputs go out as a command and do not alter the cached inputs. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_dio_putmsg((dravexc_dio_t*)device, header, data);
}

dravexc_dio_t* dravexc_dio_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_dio_t), DRAVEX_DIO_CODE, index, putmsg);
}

void dravexc_dio_destroy(dravexc_dio_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_dio_subscribe(dravexc_dio_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_dio_unsubscribe(dravexc_dio_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_dio_putmsg(dravexc_dio_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_DIO_DATA_VALUES)
    return;
  dravex_dio_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* The limit is applied before the narrowing cast, which alone would turn a count of 256 into 0. */
  device->count = (uint8_t)dravexc__clamp(d->count, UINT8_MAX);
  device->digin = d->bits;
}

int dravexc_dio_set_output(dravexc_dio_t* device, uint8_t count, uint32_t bits) {
  dravex_dio_cmd_t cmd;
  cmd.count = count;
  cmd.bits = bits;
  /* The result is that of the write, with no reply asked for. */
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_DIO_CMD_VALUES,
                              &cmd, NULL);
}
