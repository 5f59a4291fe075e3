/* The gps proxy (see dravex/dravexc_gps.h). */
#include "dravex/dravexc_gps.h"
#include "proxy.h"

/* Turns GPS state messages into ready-to-use floating-point fields. The handler registered at
   creation forwards to the public putmsg, which reports messages of other kinds and scales the
   integers of a state record into the device. Nothing is sent beyond the subscription calls. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_gps_putmsg((dravexc_gps_t*)device, header, data);
}

dravexc_gps_t* dravexc_gps_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_gps_t), DRAVEX_GPS_CODE, index,
                               putmsg);
}

void dravexc_gps_destroy(dravexc_gps_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_gps_subscribe(dravexc_gps_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_gps_unsubscribe(dravexc_gps_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_gps_putmsg(dravexc_gps_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_GPS_DATA_STATE) {
    dravexc__skip("gps", header);
    return;
  }
  dravex_gps_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* Seconds and microseconds join into one value: 100 s and 500000 us give 100.5. */
  device->utc_time = (double)d->time_sec + (double)d->time_usec / 1e6;
  /* Angles come in units of 1e-7, so 515000000 becomes 51.5. */
  device->lat = (double)d->latitude / 1e7;
  device->lon = (double)d->longitude / 1e7;
  /* Altitude is divided by 1000, so 12345 becomes 12.345. */
  device->alt = (double)d->altitude / 1000.0;
  /* Dividing by 100.0 rather than 100 keeps the fraction: 12345 becomes 123.45. */
  device->utm_e = d->utm_e / 100.0;
  device->utm_n = d->utm_n / 100.0;
  /* Tenths: 12 becomes 1.2. */
  device->hdop = (double)d->hdop / 10.0;
  device->vdop = (double)d->vdop / 10.0;
  device->err_horz = d->err_horz;
  device->err_vert = d->err_vert;
  device->quality = (int)d->quality;
  device->sat_count = (int)d->num_sats;
}
