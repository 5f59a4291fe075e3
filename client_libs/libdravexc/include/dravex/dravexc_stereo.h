/* The stereo proxy: the client's image of a stereo camera (interface 65):
 * the left and right images, the disparity image and the points of the last
 * frame. Each image is held in a camera record, to which the camera
 * functions (dravexc_camera_decompress, dravexc_camera_save) apply; the
 * device records inside them stay zero. */
#ifndef DRAVEX_DRAVEXC_STEREO_H
#define DRAVEX_DRAVEXC_STEREO_H

#include "dravex/dravexc.h"
#include "dravex/dravexc_camera.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_stereo {
  dravexc_device_t info;
  dravexc_camera_t left_image;
  dravexc_camera_t right_image;
  dravexc_camera_t disparity;
  /* The frame's points. */
  uint32_t points_count;
  dravex_stereo_point_t* points;
} dravexc_stereo_t;

/* A zeroed proxy for stereo:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_stereo_t* dravexc_stereo_create(dravexc_client_t* client,
                                                       uint32_t index);
/* Unregisters the proxy and releases it with its images and points. */
DRAVEXC_EXPORT void dravexc_stereo_destroy(dravexc_stereo_t* device);
DRAVEXC_EXPORT int dravexc_stereo_subscribe(dravexc_stereo_t* device, int access);
DRAVEXC_EXPORT int dravexc_stereo_unsubscribe(dravexc_stereo_t* device);
/* The data handler: a stereo frame (1). */
DRAVEXC_EXPORT void dravexc_stereo_putmsg(dravexc_stereo_t* device,
                                          dravex_msghdr_t* header, void* data);

#ifdef __cplusplus
}
#endif

#endif
