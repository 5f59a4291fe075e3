/* The position1d proxy (see dravex/dravexc_position1d.h). */
#include <stdio.h>

#include "dravex/dravexc_position1d.h"
#include "proxy.h"

/* Mirrors the position, speed, stall flag and status of a device with one axis, and drives it by
   velocity or by position. State messages fill the record; commands go out as client writes and
   leave it unchanged. Power, geometry and odometry use the local request helper. Callers work in
   doubles, while motion and odometry values are narrowed to float before sending. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_position1d_putmsg((dravexc_position1d_t*)device, header, data);
}

dravexc_position1d_t* dravexc_position1d_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_position1d_t),
                               DRAVEX_POSITION1D_CODE, index, putmsg);
}

void dravexc_position1d_destroy(dravexc_position1d_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_position1d_subscribe(dravexc_position1d_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_position1d_unsubscribe(dravexc_position1d_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_position1d_putmsg(dravexc_position1d_t* device, dravex_msghdr_t* header,
                               void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_POSITION1D_DATA_STATE) {
    dravexc__skip("position1d", header);
    return;
  }
  dravex_position1d_data_t* d = dravexc__record(header, data, sizeof *d);
  /* Without a usable body the previous state stays whole. */
  if (!d) return;
  device->pos = (double)d->position;
  device->vel = (double)d->speed;
  device->stall = d->stall;
  device->status = d->status;
}

/* The client's result is returned as it is; callers here treat a negative one as failure. */
static int request(dravexc_position1d_t* device, uint8_t subtype, void* body,
                   void** reply) {
  return dravexc_client_request(device->info.client, &device->info, subtype, body, reply);
}

int dravexc_position1d_enable(dravexc_position1d_t* device, uint8_t enable) {
  dravex_position1d_power_req_t req;
  req.state = enable;
  return request(device, DRAVEX_POSITION1D_REQ_MOTOR_POWER, &req, NULL);
}

int dravexc_position1d_get_geom(dravexc_position1d_t* device) {
  dravex_position1d_geom_t* geom = NULL;
  if (request(device, DRAVEX_POSITION1D_REQ_GET_GEOM, NULL, (void**)&geom) < 0) return -1;
  /* An answer without a body counts as success and leaves pose and size as they were. */
  if (!geom) return 0;
  /* The three slots hold x, y and yaw, not x, y and z. */
  device->pose[0] = geom->pose.x;
  device->pose[1] = geom->pose.y;
  device->pose[2] = geom->pose.yaw;
  /* A size's first extent lies along x, its second along y. */
  device->size[0] = geom->size.width;
  device->size[1] = geom->size.length;
  dravex_position1d_geom_t_free(geom);
  return 0;
}

int dravexc_position1d_set_cmd_vel(dravexc_position1d_t* device, double speed, int state) {
  dravex_position1d_cmd_vel_t cmd;
  cmd.speed = (float)speed;
  /* Only the low 8 bits of state are sent, so 1 stays 1 but 256 becomes 0. */
  cmd.state = (uint8_t)state;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_POSITION1D_CMD_VEL,
                              &cmd, NULL);
}

int dravexc_position1d_set_cmd_pos_with_vel(dravexc_position1d_t* device, double pos,
                                            double vel, int state) {
  dravex_position1d_cmd_pos_t cmd;
  /* A float keeps about seven significant digits: a position of 16777217 goes out as 16777216. */
  cmd.position = (float)pos;
  cmd.speed = (float)vel;
  cmd.state = (uint8_t)state;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_POSITION1D_CMD_POS,
                              &cmd, NULL);
}

/* Sends the same position command with its speed field at 0; a caller that wants to name a speed
   uses dravexc_position1d_set_cmd_pos_with_vel. */
int dravexc_position1d_set_cmd_pos(dravexc_position1d_t* device, double pos, int state) {
  return dravexc_position1d_set_cmd_pos_with_vel(device, pos, 0, state);
}

/* The record's pos is not changed here; it follows with the next state message. */
int dravexc_position1d_set_odom(dravexc_position1d_t* device, double pos) {
  dravex_position1d_set_odom_req_t req;
  req.position = (float)pos;
  return request(device, DRAVEX_POSITION1D_REQ_SET_ODOM, &req, NULL);
}

/* Writes a heading line and one row of values. The prefix labels the heading line, and NULL leaves
   it out. The time comes from the device info, the other values from the last state received. */
void dravexc_position1d_print(dravexc_position1d_t* device, const char* prefix) {
  if (prefix) printf("%s: ", prefix);
  printf("#time\t\tpos\tvel\tstall\tstatus\n%14.3f\t%.3f\t%.3f\t%d\t%d\n",
         device->info.data_time, device->pos, device->vel, device->stall, device->status);
}
