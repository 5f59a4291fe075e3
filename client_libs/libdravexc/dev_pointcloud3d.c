/* The pointcloud3d proxy (see dravex/dravexc_pointcloud3d.h). */
#include "dravex/dravexc_pointcloud3d.h"
#include "proxy.h"

/* Keeps the latest 3D point cloud in an array owned by the record. The handler accepts only state
   data, replaces the array from the message and sets the count to match; destroy frees the array
   after terminating the device. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_pointcloud3d_putmsg((dravexc_pointcloud3d_t*)device, header, data);
}

dravexc_pointcloud3d_t* dravexc_pointcloud3d_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_pointcloud3d_t), DRAVEX_POINTCLOUD3D_CODE, index, putmsg);
}

void dravexc_pointcloud3d_destroy(dravexc_pointcloud3d_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->points);
  free(device);
}

int dravexc_pointcloud3d_subscribe(dravexc_pointcloud3d_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_pointcloud3d_unsubscribe(dravexc_pointcloud3d_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_pointcloud3d_putmsg(dravexc_pointcloud3d_t* device, dravex_msghdr_t* header,
                                 void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_POINTCLOUD3D_DATA_STATE) {
    dravexc__skip("pointcloud3d", header);
    return;
  }
  dravex_pointcloud3d_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* The count holds 16 bits: a larger cloud keeps its first 65535 points. */
  uint32_t n = dravexc__clamp(d->points_count, UINT16_MAX);
  /* The returned array takes the old one's place, so a points pointer kept from an earlier cloud
     may be stale after this. */
  device->points =
      dravexc__assign(device->points, d->points, n, sizeof *device->points, "points");
  /* The cast loses nothing because n was limited to 65535 above. Without an array the count is 0. */
  device->points_count = (uint16_t)(device->points ? n : 0);
}
