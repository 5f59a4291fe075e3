/* The ptz proxy (see dravex/dravexc_ptz.h). */
#include <stdlib.h>

#include "dravex/dravexc_ptz.h"
#include "proxy.h"

/* Mirrors the pan, tilt and zoom of one device and sends it new targets. Data messages come in
   through this adapter and dravexc_ptz_putmsg, which overwrites the three stored values. Targets
   go out as a command, while status and control mode use requests that report failure to the
   caller. Sending a target does not change the stored position; that waits for the next data
   message. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_ptz_putmsg((dravexc_ptz_t*)device, header, data);
}

dravexc_ptz_t* dravexc_ptz_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_ptz_t), DRAVEX_PTZ_CODE, index,
                               putmsg);
}

void dravexc_ptz_destroy(dravexc_ptz_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_ptz_subscribe(dravexc_ptz_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_ptz_unsubscribe(dravexc_ptz_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_ptz_putmsg(dravexc_ptz_t* device, dravex_msghdr_t* header,
                        void* data) {
  /* Whatever the subtype, the body begins with pan, tilt and zoom. */
  if (header->type != DRAVEX_MSGTYPE_DATA) return;
  /* Asking for three floats, 12 bytes where a float takes 4, covers the reads of values[0] to
     values[2] below. */
  const float* values = dravexc__record(header, data, 3 * sizeof(float));
  if (!values) return;
  device->pan = values[0];
  device->tilt = values[1];
  device->zoom = values[2];
}

int dravexc_ptz_set(dravexc_ptz_t* device, double pan, double tilt,
                    double zoom) {
  return dravexc_ptz_set_ws(device, pan, tilt, zoom, 0, 0);
}

/* The caller's doubles are narrowed to float for the command. The struct is not cleared first, so
   a field added to it must be set here too. */
int dravexc_ptz_set_ws(dravexc_ptz_t* device, double pan, double tilt,
                       double zoom, double pan_speed, double tilt_speed) {
  dravex_ptz_cmd_t cmd;
  cmd.pan = (float)pan;
  cmd.tilt = (float)tilt;
  cmd.zoom = (float)zoom;
  cmd.panspeed = (float)pan_speed;
  cmd.tiltspeed = (float)tilt_speed;
  return dravexc_client_write(device->info.client, &device->info,
                              DRAVEX_PTZ_CMD_STATE, &cmd, NULL);
}

int dravexc_ptz_query_status(dravexc_ptz_t* device) {
  dravex_ptz_req_status_t* reply = NULL;
  if (dravexc_client_request(device->info.client, &device->info,
                             DRAVEX_PTZ_REQ_STATUS, NULL, (void**)&reply) < 0)
    return -1;
  /* A request can succeed without a reply body; the stored status then stays as it was and the
     result is still 0. */
  if (reply) {
    device->status = reply->status;
    dravex_ptz_req_status_t_free(reply);
  }
  return 0;
}

int dravexc_ptz_set_control_mode(dravexc_ptz_t* device, int mode) {
  dravex_ptz_req_control_mode_t req;
  req.mode = (uint32_t)mode;
  return dravexc_client_request(device->info.client, &device->info,
                                DRAVEX_PTZ_REQ_CONTROL_MODE, &req, NULL);
}
