/* The aio proxy (see dravex/dravexc_aio.h). */
#include <stdio.h>

#include "dravex/dravexc_aio.h"
#include "proxy.h"

/* Mirrors a device's voltage readings in a client-side record and sends it single output voltages.
   State messages arrive through the callback given at creation and refresh the array and its count
   together. The getter then reads that array by index without contacting the device. Setting an
   output leaves the record unchanged. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_aio_putmsg((dravexc_aio_t*)device, header, data);
}

dravexc_aio_t* dravexc_aio_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_aio_t), DRAVEX_AIO_CODE, index,
                               putmsg);
}

void dravexc_aio_destroy(dravexc_aio_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->voltages);
  free(device);
}

int dravexc_aio_subscribe(dravexc_aio_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_aio_unsubscribe(dravexc_aio_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_aio_putmsg(dravexc_aio_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_AIO_DATA_STATE)
    return;
  dravex_aio_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* The count holds 8 bits: more voltages than that keep the first 255. */
  uint32_t n = dravexc__clamp(d->voltages_count, UINT8_MAX);
  /* With 300 voltages n is 255, where a bare cast to uint8_t would have given 44. */
  device->voltages = dravexc__assign(device->voltages, d->voltages, n,
                                     sizeof *device->voltages, "voltages");
  /* The count follows the array that resulted: a NULL array goes with 0, and the getter then
     rejects every index. */
  device->voltages_count = (uint8_t)(device->voltages ? n : 0);
}

int dravexc_aio_set_output(dravexc_aio_t* device, uint8_t id, float voltage) {
  dravex_aio_cmd_t cmd;
  cmd.id = id;
  cmd.voltage = voltage;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_AIO_CMD_STATE,
                              &cmd, NULL);
}

/* Stops the process unless index is below voltages_count: with 4 voltages, 3 is the last valid
   index. */
float dravexc_aio_get_data(dravexc_aio_t* device, uint32_t index) {
  /* Checked in every build: NDEBUG must not turn a bad index into a read
   * past the array. */
  if (!(index < device->voltages_count)) {
    fprintf(stderr, "%s: Assertion `index < device->voltages_count' failed.\n", __func__);
    abort();
  }
  return device->voltages[index];
}
