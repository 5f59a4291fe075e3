/* The stereo proxy (see dravex/dravexc_stereo.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_stereo.h"
#include "internal.h"
#include "proxy.h"

/* Keeps the latest left, right and disparity images of a stereo camera together with its 3D
   points. State messages come in through this adapter and replace the four parts one after another
   in buffers the proxy owns; other messages just cause a warning. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_stereo_putmsg((dravexc_stereo_t*)device, header, data);
}

dravexc_stereo_t* dravexc_stereo_create(dravexc_client_t* client, uint32_t index) {
  /* Starting from zeroed memory lets destroy free the image and point buffers even if no message
     ever arrived. */
  dravexc_stereo_t* device = (dravexc_stereo_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_STEREO_CODE, (uint16_t)index, putmsg);
  return device;
}

void dravexc_stereo_destroy(dravexc_stereo_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->left_image.image);
  free(device->right_image.image);
  free(device->disparity.image);
  free(device->points);
  free(device);
}

int dravexc_stereo_subscribe(dravexc_stereo_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_stereo_unsubscribe(dravexc_stereo_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_stereo_putmsg(dravexc_stereo_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA && header->subtype == DRAVEX_STEREO_DATA_STATE) {
    dravex_stereo_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Stereo");
    if (!d) return;
    dravexc__camera_copy_image(&device->left_image, &d->left_image, "left ");
    dravexc__camera_copy_image(&device->right_image, &d->right_image, "right ");
    dravexc__camera_copy_image(&device->disparity, &d->disparity, "disparity ");
    int rc = dravexc__proxy_copy_array((void**)&device->points, d->points, d->points_count,
                                       sizeof *d->points, "stereo points");
    /* The count follows the copy's result: on failure it is 0, so readers do not walk through
       points that were not stored. The three images are kept either way. */
    device->points_count = rc == 0 ? d->points_count : 0;
    return;
  }
  dravexc__warning("warning : skipping stereo message with unknown type/subtype: %s/%d\n",
                   msgtype_to_str(header->type), header->subtype);
}
