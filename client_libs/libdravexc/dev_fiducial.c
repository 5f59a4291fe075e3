/* The fiducial proxy (see dravex/dravexc_fiducial.h). */
#include "dravex/dravexc_fiducial.h"
#include "proxy.h"

/* Holds the fiducials of the latest scan and the geometry of their detector. Scans come in through
   the handler registered at creation and replace the array and its count. The geometry starts with
   placeholder sizes and is overwritten when the caller requests it. Destroy frees the fiducial
   array along with the record. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_fiducial_putmsg((dravexc_fiducial_t*)device, header, data);
}

dravexc_fiducial_t* dravexc_fiducial_create(dravexc_client_t* client, uint32_t index) {
  dravexc_fiducial_t* device = dravexc__proxy_create(client, sizeof(dravexc_fiducial_t),
                                                     DRAVEX_FIDUCIAL_CODE, index, putmsg);
  if (!device) return NULL;
  /* A detector of some size, so that a viewer can draw it before the
   * geometry is fetched. */
  device->fiducial_geom.size.width = 0.01;
  device->fiducial_geom.size.length = 0.1;
  return device;
}

void dravexc_fiducial_destroy(dravexc_fiducial_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->fiducials);
  free(device);
}

int dravexc_fiducial_subscribe(dravexc_fiducial_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_fiducial_unsubscribe(dravexc_fiducial_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_fiducial_putmsg(dravexc_fiducial_t* device, dravex_msghdr_t* header,
                             void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_FIDUCIAL_DATA_SCAN) {
    dravexc__skip("fiducial", header);
    return;
  }
  dravex_fiducial_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* The returned pointer replaces the old array, so a fiducials pointer kept from an earlier
     message must not be used after this. */
  device->fiducials = dravexc__assign(device->fiducials, d->fiducials, d->fiducials_count,
                                      sizeof *device->fiducials, "fiducials");
  /* Without an array the count becomes 0, so the pair stays consistent for a reader that loops
     over it. */
  device->fiducials_count = device->fiducials ? d->fiducials_count : 0;
}

int dravexc_fiducial_get_geom(dravexc_fiducial_t* device) {
  /* Starting at null lets a request that succeeds without a reply body be told apart below. */
  dravex_fiducial_geom_t* geom = NULL;
  if (dravexc_client_request(device->info.client, &device->info,
                             DRAVEX_FIDUCIAL_REQ_GET_GEOM, NULL, (void**)&geom) < 0)
    return -1;
  /* This counts as success, yet the geometry stays as it was, possibly still the sizes set at
     creation. */
  if (!geom) return 0;
  dravex_fiducial_geom_t_copy(&device->fiducial_geom, geom);
  dravex_fiducial_geom_t_free(geom);
  return 0;
}
