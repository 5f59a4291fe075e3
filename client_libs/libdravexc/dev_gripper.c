/* The gripper proxy (see dravex/dravexc_gripper.h). */
#include <stdlib.h>

#include "dravex/dravexc_gripper.h"
#include "internal.h"
#include "proxy.h"

/* Mirrors the state of a gripper, fetches its geometry, and tells it to open or close. State
   messages come in through the handler registered at creation and update the state and beams
   fields. Geometry is a request that waits on a reply, whereas open and close are plain writes, so
   their effect is to be read from later state messages. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_gripper_putmsg((dravexc_gripper_t*)device, header, data);
}

dravexc_gripper_t* dravexc_gripper_create(dravexc_client_t* client, uint32_t index) {
  dravexc_gripper_t* device = (dravexc_gripper_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_GRIPPER_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_gripper_destroy(dravexc_gripper_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_gripper_subscribe(dravexc_gripper_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_gripper_unsubscribe(dravexc_gripper_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* A message of any other type or subtype changes nothing and is passed to the shared report for
   unknown messages. */
void dravexc_gripper_putmsg(dravexc_gripper_t* device, dravex_msghdr_t* header,
                            void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA && header->subtype == DRAVEX_GRIPPER_DATA_STATE) {
    dravex_gripper_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Gripper");
    if (!d) return;
    device->state = d->state;
    device->beams = d->beams;
    return;
  }
  dravexc__proxy_unknown(header, "gripper");
}

int dravexc_gripper_get_geom(dravexc_gripper_t* device) {
  /* The pointer starts uninitialised and may be read only after the fetch has returned 0. */
  dravex_gripper_geom_t* geom;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_GRIPPER_REQ_GET_GEOM, NULL,
                           (void**)&geom, "gripper geometry") != 0)
    return -1;
  device->geom_pose = geom->pose;
  /* Of the reply's sizes, the outer one is kept; a failed fetch returns earlier and leaves the
     former geometry. */
  device->geom_size = geom->outer_size;
  /* Pose and size were copied by value, so the reply can go. */
  dravex_gripper_geom_t_free(geom);
  return 0;
}

/* Opening needs no parameters, hence the null body. The result tells how the write went, not
   whether the gripper has opened. */
int dravexc_gripper_open_cmd(dravexc_gripper_t* device) {
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_GRIPPER_CMD_OPEN,
                              NULL, NULL);
}

int dravexc_gripper_close_cmd(dravexc_gripper_t* device) {
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_GRIPPER_CMD_CLOSE, NULL, NULL);
}
