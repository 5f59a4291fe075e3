/* The wsn proxy (see dravex/dravexc_wsn.h). */
#include <string.h>

#include "dravex/dravexc_wsn.h"
#include "proxy.h"

/* Holds the latest state reported by a sensor node and sends settings to nodes. Incoming state
   passes through this adapter to dravexc_wsn_putmsg, which overwrites the previous one, whichever
   node it came from. Outgoing, the device state is a command sent without awaiting a reply, while
   power, data type and data frequency are requests that wait for the server's answer. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_wsn_putmsg((dravexc_wsn_t*)device, header, data);
}

dravexc_wsn_t* dravexc_wsn_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_wsn_t), DRAVEX_WSN_CODE, index, putmsg);
}

void dravexc_wsn_destroy(dravexc_wsn_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_wsn_subscribe(dravexc_wsn_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_wsn_unsubscribe(dravexc_wsn_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_wsn_putmsg(dravexc_wsn_t* device, dravex_msghdr_t* header, void* data) {
  /* Both type and subtype must match; other messages are passed to dravexc__skip and leave the
     record unchanged. */
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_WSN_DATA_STATE) {
    dravexc__skip("wsn", header);
    return;
  }
  dravex_wsn_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  device->node_type = d->node_type;
  device->node_id = d->node_id;
  device->node_parent_id = d->node_parent_id;
  /* The length is that of the proxy's array, so the readings in the message must have the same
     layout. */
  memcpy(device->readings, d->readings, sizeof device->readings);
}

/* A result of 0 means the command was sent, not that the node carried it out. */
int dravexc_wsn_set_devstate(dravexc_wsn_t* device, int node, int group, int dev,
                             int state) {
  dravex_wsn_cmd_t cmd;
  cmd.node_id = node;
  cmd.group_id = group;
  cmd.device = (uint32_t)dev;
  /* Keeps the low 8 bits: 256 becomes 0 and -1 becomes 255. */
  cmd.state = (uint8_t)state;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_WSN_CMD_DEVSTATE,
                              &cmd, NULL);
}

/* Passes no place for a reply body, so callers learn only the status: 0, -1 for a failure or
   time-out, -2 for a refusal. The body may live on the caller's stack, since the call waits for
   the answer. */
static int request(dravexc_wsn_t* device, uint8_t subtype, void* body) {
  return dravexc_client_request(device->info.client, &device->info, subtype, body, NULL);
}

int dravexc_wsn_power(dravexc_wsn_t* device, int node, int group, int value) {
  dravex_wsn_power_req_t req;
  req.node_id = node;
  req.group_id = group;
  /* Narrowed to 8 bits like the device state, so 300 is sent as 44. */
  req.value = (uint8_t)value;
  return request(device, DRAVEX_WSN_REQ_POWER, &req);
}

/* Carries no node or group, unlike the other two requests. */
int dravexc_wsn_datatype(dravexc_wsn_t* device, int value) {
  dravex_wsn_datatype_req_t req;
  req.value = (uint8_t)value;
  return request(device, DRAVEX_WSN_REQ_DATATYPE, &req);
}

int dravexc_wsn_datafreq(dravexc_wsn_t* device, int node, int group, double frequency) {
  dravex_wsn_datafreq_req_t req;
  req.node_id = node;
  req.group_id = group;
  req.frequency = frequency;
  return request(device, DRAVEX_WSN_REQ_DATAFREQ, &req);
}
