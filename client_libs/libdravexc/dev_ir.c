/* The ir proxy (see dravex/dravexc_ir.h). */
#include "dravex/dravexc_ir.h"
#include "proxy.h"

/* Holds the latest infrared ranges and the poses of the sensors. Range messages come in through
   the handler registered at creation and replace the stored data, while other messages are dropped
   silently. Poses are replaced when the caller requests them. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_ir_putmsg((dravexc_ir_t*)device, header, data);
}

dravexc_ir_t* dravexc_ir_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_ir_t), DRAVEX_IR_CODE, index, putmsg);
}

void dravexc_ir_destroy(dravexc_ir_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  /* Both records are embedded in the device, so they are cleaned up in place, before the memory
     holding them is freed. */
  dravex_ir_data_t_cleanup(&device->data);
  dravex_ir_pose_t_cleanup(&device->poses);
  free(device);
}

int dravexc_ir_subscribe(dravexc_ir_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_ir_unsubscribe(dravexc_ir_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_ir_putmsg(dravexc_ir_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_IR_DATA_RANGES)
    return;
  dravex_ir_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  /* A copy that cannot be made leaves both arrays empty. */
  dravex_ir_data_t_cleanup(&device->data);
  dravex_ir_data_t_copy(&device->data, d);
}

int dravexc_ir_get_geom(dravexc_ir_t* device) {
  dravex_ir_pose_t* poses = NULL;
  int r = dravexc_client_request(device->info.client, &device->info, DRAVEX_IR_REQ_POSE,
                                 NULL, (void**)&poses);
  /* A failed request hands its own negative code to the caller and keeps the former poses. */
  if (r < 0) return r;
  /* No reply body counts as success, with the poses unchanged. */
  if (!poses) return 0;
  /* The old poses are dropped only once a new set is in hand. */
  dravex_ir_pose_t_cleanup(&device->poses);
  dravex_ir_pose_t_copy(&device->poses, poses);
  dravex_ir_pose_t_free(poses);
  return 0;
}
