/* The limb proxy (see dravex/dravexc_limb.h). */
#include <stdlib.h>

#include "dravex/dravexc_limb.h"
#include "proxy.h"

/* Mirrors a limb's reported position, approach, orientation and state, and sends it motion
   commands and settings. State data overwrites the record through putmsg. Outgoing traffic takes
   one of two paths: motions go through command as client writes, while power, brakes, speed and
   geometry go through request. Sending a motion does not alter the record; its new values arrive
   with later state data. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_limb_putmsg((dravexc_limb_t*)device, header, data);
}

dravexc_limb_t* dravexc_limb_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_limb_t), DRAVEX_LIMB_CODE, index,
                               putmsg);
}

void dravexc_limb_destroy(dravexc_limb_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_limb_subscribe(dravexc_limb_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_limb_unsubscribe(dravexc_limb_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_limb_putmsg(dravexc_limb_t* device, dravex_msghdr_t* header,
                         void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA &&
      header->subtype == DRAVEX_LIMB_DATA_STATE) {
    const dravex_limb_data_t* d = dravexc__record(header, data, sizeof *d);
    /* Without a usable body the whole previous state is kept. */
    if (!d) return;
    device->position = d->position;
    device->approach = d->approach;
    device->orientation = d->orientation;
    device->state = d->state;
    return;
  }
  dravexc__skip("limb", header);
}

/* A command without parameters, such as home or stop, passes a NULL body. The write's result goes
   back to the caller unchanged. */
static int command(dravexc_limb_t* device, uint8_t subtype, void* body) {
  return dravexc_client_write(device->info.client, &device->info, subtype, body,
                              NULL);
}

/* Returns the point by value, so a command can fill a nested vector in one assignment. */
static dravex_point_3d_t point(float x, float y, float z) {
  dravex_point_3d_t p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

int dravexc_limb_home_cmd(dravexc_limb_t* device) {
  return command(device, DRAVEX_LIMB_CMD_HOME, NULL);
}

int dravexc_limb_stop_cmd(dravexc_limb_t* device) {
  return command(device, DRAVEX_LIMB_CMD_STOP, NULL);
}

/* The nine numbers form three vectors, in the order position, approach, orientation, and are sent
   as given. */
int dravexc_limb_setpose_cmd(dravexc_limb_t* device, float pX, float pY,
                             float pZ, float aX, float aY, float aZ, float oX,
                             float oY, float oZ) {
  dravex_limb_setpose_cmd_t cmd;
  cmd.position = point(pX, pY, pZ);
  cmd.approach = point(aX, aY, aZ);
  cmd.orientation = point(oX, oY, oZ);
  return command(device, DRAVEX_LIMB_CMD_SETPOSE, &cmd);
}

int dravexc_limb_setposition_cmd(dravexc_limb_t* device, float pX, float pY,
                                 float pZ) {
  dravex_limb_setposition_cmd_t cmd;
  cmd.position = point(pX, pY, pZ);
  return command(device, DRAVEX_LIMB_CMD_SETPOSITION, &cmd);
}

/* Direction and length travel separately and the direction is not scaled here: (0, 0, 2) with
   length 0.5 goes out as exactly those numbers. */
int dravexc_limb_vecmove_cmd(dravexc_limb_t* device, float x, float y, float z,
                             float length) {
  dravex_limb_vecmove_cmd_t cmd;
  cmd.direction = point(x, y, z);
  cmd.length = length;
  return command(device, DRAVEX_LIMB_CMD_VECMOVE, &cmd);
}

/* Callers that need only the result code pass NULL for reply; the geometry query passes a pointer
   and frees what it receives. */
static int request(dravexc_limb_t* device, uint8_t subtype, void* body,
                   void** reply) {
  return dravexc_client_request(device->info.client, &device->info, subtype,
                                body, reply);
}

int dravexc_limb_power(dravexc_limb_t* device, uint8_t enable) {
  dravex_limb_power_req_t req;
  req.value = enable;
  return request(device, DRAVEX_LIMB_REQ_POWER, &req, NULL);
}

int dravexc_limb_brakes(dravexc_limb_t* device, uint8_t enable) {
  dravex_limb_brakes_req_t req;
  req.value = enable;
  return request(device, DRAVEX_LIMB_REQ_BRAKES, &req, NULL);
}

int dravexc_limb_speed_config(dravexc_limb_t* device, float speed) {
  dravex_limb_speed_req_t req;
  req.speed = speed;
  return request(device, DRAVEX_LIMB_REQ_SPEED, &req, NULL);
}

int dravexc_limb_get_geom(dravexc_limb_t* device) {
  /* Starts as NULL so that a successful request without a body can be told apart. In that case
     base_pos keeps its former value and the call still returns 0. */
  dravex_limb_geom_req_t* reply = NULL;
  if (request(device, DRAVEX_LIMB_REQ_GEOM, NULL, (void**)&reply) < 0) return -1;
  if (reply) {
    device->base_pos = reply->base_pos;
    dravex_limb_geom_req_t_free(reply);
  }
  return 0;
}
