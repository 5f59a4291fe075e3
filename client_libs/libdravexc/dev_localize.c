/* The localize proxy (see dravex/dravexc_localize.h). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_localize.h"
#include "internal.h"
#include "proxy.h"

/* Holds pose hypotheses that arrive as data messages and particles that are fetched on request,
   and sends a pose estimate to the device. The record owns both arrays but fills them differently:
   hypotheses are copied out of each message, while the particle array is taken over from the
   reply. Destroy frees both after terminating the device. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_localize_putmsg((dravexc_localize_t*)device, header, data);
}

dravexc_localize_t* dravexc_localize_create(dravexc_client_t* client, uint32_t index) {
  /* Zeroed memory gives NULL arrays and zero counts, so destroy works even if no data ever came. */
  dravexc_localize_t* device = (dravexc_localize_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_LOCALIZE_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_localize_destroy(dravexc_localize_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->hypoths);
  free(device->particles);
  free(device);
}

int dravexc_localize_subscribe(dravexc_localize_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_localize_unsubscribe(dravexc_localize_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_localize_putmsg(dravexc_localize_t* device, dravex_msghdr_t* header,
                             void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA &&
      header->subtype == DRAVEX_LOCALIZE_DATA_HYPOTHS) {
    dravex_localize_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Localize");
    if (!d) return;
    /* The counts are ints of the record. */
    uint32_t n = d->hypoths_count <= INT32_MAX ? d->hypoths_count : 0;
    int rc = dravexc__proxy_copy_array((void**)&device->hypoths, d->hypoths, n,
                                       sizeof *d->hypoths, "hypotheses");
    /* The count drops to 0 when the copy fails, so a reader that loops up to it does not touch the
       array. */
    device->hypoth_count = rc == 0 ? (int)n : 0;
    return;
  }
  dravexc__proxy_unknown(header, "localize");
}

int dravexc_localize_set_pose(dravexc_localize_t* device, double mean[3], double cov[3]) {
  dravex_localize_set_pose_t req;
  /* Clears members not assigned below, and any padding, before the request is sent. */
  memset(&req, 0, sizeof req);
  req.mean.x = mean[0];
  req.mean.y = mean[1];
  req.mean.yaw = mean[2];
  /* Three entries are sent, in the caller's order, not a full 3 x 3 matrix. */
  for (int i = 0; i < 3; i++) req.cov[i] = cov[i];
  return dravexc__proxy_request(&device->info, DRAVEX_LOCALIZE_REQ_SET_POSE, &req, NULL);
}

int dravexc_localize_get_particles(dravexc_localize_t* device) {
  dravex_localize_get_particles_t* reply;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_LOCALIZE_REQ_GET_PARTICLES, NULL,
                           (void**)&reply, "localize particles") != 0)
    return -1;
  if (reply->particles_count > INT32_MAX) {
    dravex_localize_get_particles_t_free(reply);
    dravexc__error("localize particles: %u particles refused", reply->particles_count);
    return -1;
  }
  /* The reply's array becomes the record's. */
  free(device->particles);
  device->particles = reply->particles;
  /* A missing array gives 0 whatever count the reply states. */
  device->num_particles = reply->particles ? (int)reply->particles_count : 0;
  /* Plain free releases just the outer struct; the record still points at the particle array
     inside it. */
  free(reply);
  return 0;
}
