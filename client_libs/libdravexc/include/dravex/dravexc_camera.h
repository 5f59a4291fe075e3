/* The camera proxy: the client's image of a camera (interface 40). It keeps
 * the last image as it arrived, turns a JPEG image into raw pixels on demand
 * and saves the image as a binary PPM file. */
#ifndef DRAVEX_DRAVEXC_CAMERA_H
#define DRAVEX_DRAVEXC_CAMERA_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_camera {
  dravexc_device_t info;
  /* Pixels across and down, bits per pixel. */
  int width;
  int height;
  int bpp;
  /* DRAVEX_CAMERA_FORMAT_...: 1 8-bit grey, 2 16-bit YUV, 4 RGB565,
   * 5 RGB888. */
  int format;
  int fdiv;
  /* 0 raw, 1 JPEG. */
  int compression;
  /* The image's bytes, owned by the record. */
  int image_count;
  uint8_t* image;
} dravexc_camera_t;

/* A zeroed proxy for camera:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_camera_t* dravexc_camera_create(dravexc_client_t* client,
                                                       uint32_t index);
/* Unregisters the proxy and releases it with its image. */
DRAVEXC_EXPORT void dravexc_camera_destroy(dravexc_camera_t* device);
DRAVEXC_EXPORT int dravexc_camera_subscribe(dravexc_camera_t* device, int access);
DRAVEXC_EXPORT int dravexc_camera_unsubscribe(dravexc_camera_t* device);
/* The data handler: an image (1). */
DRAVEXC_EXPORT void dravexc_camera_putmsg(dravexc_camera_t* device,
                                          dravex_msghdr_t* header, void* data);

/* Turns a JPEG image into width x height x bpp / 8 bytes of raw pixels in
 * place; a raw image is left as it is. An image that cannot be decoded or
 * does not fit stays compressed and unchanged, with the reason in
 * dravexc_error_str. */
DRAVEXC_EXPORT void dravexc_camera_decompress(dravexc_camera_t* device);
/* Writes the image (decompressed first) as a binary PPM file: grey images
 * as three equal bytes per pixel, RGB888 images byte for byte. A file that
 * cannot be opened is not written; an image that cannot be decompressed
 * leaves the file empty. */
DRAVEXC_EXPORT void dravexc_camera_save(dravexc_camera_t* device, const char* filename);

#ifdef __cplusplus
}
#endif

#endif
