/* The sonar proxy (see dravex/dravexc_sonar.h). */
#include "dravex/dravexc_sonar.h"
#include "proxy.h"

/* Stores the latest sonar ranges and, on request, the poses of the sonars. Ranges arrive as data
   messages through this adapter, while poses come from dravexc_sonar_get_geom, so the two counts
   are kept separately and can differ. The proxy owns both arrays until destroy. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_sonar_putmsg((dravexc_sonar_t*)device, header, data);
}

dravexc_sonar_t* dravexc_sonar_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_sonar_t), DRAVEX_SONAR_CODE, index,
                               putmsg);
}

void dravexc_sonar_destroy(dravexc_sonar_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->poses);
  free(device->scan);
  free(device);
}

int dravexc_sonar_subscribe(dravexc_sonar_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_sonar_unsubscribe(dravexc_sonar_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_sonar_putmsg(dravexc_sonar_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_SONAR_DATA_RANGES)
    return;
  dravex_sonar_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* A count without an array is taken as zero ranges, which keeps the copy loop from reading
     through NULL. */
  uint32_t n = d->ranges ? d->ranges_count : 0;
  device->scan = dravexc__resize(device->scan, n, sizeof *device->scan, "sonar ranges");
  device->scan_count = device->scan ? n : 0;
  for (uint32_t i = 0; i < device->scan_count; i++) device->scan[i] = d->ranges[i];
}

int dravexc_sonar_get_geom(dravexc_sonar_t* device) {
  dravex_sonar_geom_t* geom = NULL;
  if (dravexc_client_request(device->info.client, &device->info,
                             DRAVEX_SONAR_REQ_GET_GEOM, NULL, (void**)&geom) < 0)
    return -1;
  if (!geom) return 0;
  /* The poses are taken over before the reply is freed. If storing them fails, poses_count becomes
     0 although the function still returns 0; a success without a reply body keeps the earlier
     poses. */
  device->poses = dravexc__assign(device->poses, geom->poses, geom->poses_count,
                                  sizeof *device->poses, "sonar poses");
  device->poses_count = device->poses ? geom->poses_count : 0;
  dravex_sonar_geom_t_free(geom);
  return 0;
}
