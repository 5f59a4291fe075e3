/* The position2d proxy (see dravex/dravexc_position2d.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_position2d.h"
#include "internal.h"
#include "proxy.h"

/* Mirrors the pose, velocity, stall flag and geometry of a base moving in the plane, and sends it
   motion commands. Geometry can arrive as a data message or be requested, and both routes go
   through copy_geom, so the record is filled alike. Commands are client writes that do not touch
   the record: its position and velocity show what the device reported, not what was asked for. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_position2d_putmsg((dravexc_position2d_t*)device, header, data);
}

dravexc_position2d_t* dravexc_position2d_create(dravexc_client_t* client,
                                                uint32_t index) {
  dravexc_position2d_t* device = (dravexc_position2d_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_POSITION2D_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_position2d_destroy(dravexc_position2d_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_position2d_subscribe(dravexc_position2d_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_position2d_unsubscribe(dravexc_position2d_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Copies plain values and keeps no pointer to geom, so dravexc_position2d_get_geom can free its
   reply right afterwards. */
static void copy_geom(dravexc_position2d_t* device, const dravex_position2d_geom_t* geom) {
  device->geom_pose[0] = geom->pose.x;
  device->geom_pose[1] = geom->pose.y;
  device->geom_pose[2] = geom->pose.yaw;
  /* The size's first extent lies along x, the second along y. */
  device->geom_size[0] = geom->size.width;
  device->geom_size[1] = geom->size.length;
}

void dravexc_position2d_putmsg(dravexc_position2d_t* device, dravex_msghdr_t* header,
                               void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA) {
    if (header->subtype == DRAVEX_POSITION2D_DATA_STATE) {
      dravex_position2d_data_t* d =
          dravexc__proxy_body(header, data, sizeof *d, "Position2d");
      /* A body that cannot be used leaves the previous state whole, with no mix of old and new
         fields. */
      if (!d) return;
      device->pos_x = d->position.x;
      device->pos_y = d->position.y;
      device->pos_a = d->position.yaw;
      device->vel_x = d->velocity.x;
      device->vel_y = d->velocity.y;
      device->vel_a = d->velocity.yaw;
      device->stall = d->stall;
      return;
    }
    if (header->subtype == DRAVEX_POSITION2D_DATA_GEOM) {
      dravex_position2d_geom_t* g =
          dravexc__proxy_body(header, data, sizeof *g, "Position2d");
      /* Shares the copying with the request path; an unusable body leaves the stored geometry
         alone. */
      if (g) copy_geom(device, g);
      return;
    }
  }
  /* Reached by messages of other types and by data of other subtypes. The two known subtypes
     return above even when their body is refused. */
  dravexc__proxy_unknown(header, "position2d");
}

int dravexc_position2d_get_geom(dravexc_position2d_t* device) {
  /* Read only after the fetch has returned 0, which is what fills it in. The reply then belongs to
     this function, which frees it. */
  dravex_position2d_geom_t* geom;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_POSITION2D_REQ_GET_GEOM, NULL,
                           (void**)&geom, "position2d geometry") != 0)
    return -1;
  copy_geom(device, geom);
  dravex_position2d_geom_t_free(geom);
  return 0;
}

int dravexc_position2d_enable(dravexc_position2d_t* device, int on) {
  dravex_position2d_power_config_t req;
  /* Any nonzero value, such as 5 or -1, is sent as 1. */
  req.state = on ? 1 : 0;
  return dravexc__proxy_request(&device->info, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &req,
                                NULL);
}

int dravexc_position2d_set_cmd_vel(dravexc_position2d_t* device, double vx, double vy,
                                   double va, int state) {
  dravex_position2d_cmd_vel_t cmd;
  /* Members not set below, and any padding, go out as zeros instead of leftover stack contents. */
  memset(&cmd, 0, sizeof cmd);
  cmd.velocity.x = vx;
  cmd.velocity.y = vy;
  cmd.velocity.yaw = va;
  /* Unlike the enable call, this does not reduce the flag to 0 or 1; it keeps the low 8 bits, so
     257 is sent as 1 and 256 as 0. */
  cmd.state = (uint8_t)state;
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_POSITION2D_CMD_VEL, &cmd, NULL);
}

int dravexc_position2d_set_cmd_pose(dravexc_position2d_t* device, double x, double y,
                                    double a, int state) {
  dravex_position2d_cmd_pos_t cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.position.x = x;
  cmd.position.y = y;
  /* The last component is the target yaw, matching pos_a in the record. */
  cmd.position.yaw = a;
  cmd.state = (uint8_t)state;
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_POSITION2D_CMD_POS, &cmd, NULL);
}

/* Takes one speed and one angle in place of separate x, y and yaw velocities, and carries no state
   flag. */
int dravexc_position2d_set_cmd_car(dravexc_position2d_t* device, double speed,
                                   double angle) {
  dravex_position2d_cmd_car_t cmd;
  cmd.velocity = speed;
  cmd.angle = angle;
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_POSITION2D_CMD_CAR, &cmd, NULL);
}
