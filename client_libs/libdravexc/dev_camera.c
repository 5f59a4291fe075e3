/* The camera proxy (see dravex/dravexc_camera.h). */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_camera.h"
#include "dravex/jpeg.h"
#include "internal.h"
#include "proxy.h"

/* Keeps the latest camera image, turns a compressed one into raw pixels on demand, and saves it as
   a PPM file. Image messages come in through the handler registered at creation and are copied
   whole, still compressed if they were sent so. Decompression replaces the device's own buffer and
   marks it raw, and saving runs it first. The next image message overwrites all of this, so pixels
   have to be used or copied before then. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_camera_putmsg((dravexc_camera_t*)device, header, data);
}

dravexc_camera_t* dravexc_camera_create(dravexc_client_t* client, uint32_t index) {
  dravexc_camera_t* device = (dravexc_camera_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_CAMERA_CODE, (uint16_t)index, putmsg);
  return device;
}

void dravexc_camera_destroy(dravexc_camera_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->image);
  free(device);
}

int dravexc_camera_subscribe(dravexc_camera_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_camera_unsubscribe(dravexc_camera_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* The target's image must be null or a heap block, since it is freed here. The text in which is
   put directly before the word "image" in the error message, so a non-empty one needs a trailing
   space. */
void dravexc__camera_copy_image(dravexc_camera_t* to, const dravex_camera_data_t* from,
                                const char* which) {
  to->width = (int)from->width;
  to->height = (int)from->height;
  to->bpp = (int)from->bpp;
  to->format = (int)from->format;
  to->fdiv = (int)from->fdiv;
  to->compression = (int)from->compression;
  /* The byte count is an int of the record. */
  size_t n = from->image_count <= INT_MAX ? from->image_count : 0;
  /* The old image goes before the new one is allocated, so a failure leaves the device with no
     image rather than the previous one. */
  free(to->image);
  to->image = n ? (uint8_t*)malloc(n) : NULL;
  /* A positive count with a null source is handled like a failed allocation, which keeps memcpy
     from reading through null. */
  if (n && (!to->image || !from->image)) {
    free(to->image);
    to->image = NULL;
    dravexc__error("failed to allocate memory for %simage, needed %ld bytes\n", which,
                   (long)n);
    n = 0;
  }
  if (n) memcpy(to->image, from->image, n);
  to->image_count = (int)n;
}

void dravexc_camera_putmsg(dravexc_camera_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA && header->subtype == DRAVEX_CAMERA_DATA_STATE) {
    dravex_camera_data_t* d = dravexc__proxy_body(header, data, sizeof *d, "Camera");
    if (!d) return;
    dravexc__camera_copy_image(device, d, "");
    return;
  }
  dravexc__warning("warning : skipping camera message with unknown type/subtype: %s/%d\n",
                   msgtype_to_str(header->type), header->subtype);
}

/* Works in place and returns nothing: callers learn the outcome from the compression field, which
   stays unchanged on failure. A 640 x 480 image at 24 bits needs 640 * 480 * 24 / 8 = 921600
   bytes. */
void dravexc_camera_decompress(dravexc_camera_t* device) {
  if (device->compression == DRAVEX_CAMERA_COMPRESS_RAW) return;
  /* The decoder takes its sizes as ints. */
  uint64_t n = (uint64_t)(uint32_t)device->width * (uint32_t)device->height *
               (uint32_t)device->bpp / 8;
  /* The sizes were cast to unsigned for the product, so negative ones have to be rejected from the
     original fields. */
  if (device->width < 0 || device->height < 0 || device->bpp < 0 || n > INT_MAX ||
      device->image_count < 0) {
    dravexc__error("image of %d x %d pixels at %d bits cannot be decompressed",
                   device->width, device->height, device->bpp);
    return;
  }
  /* malloc(0) may return null, so at least one byte is requested and null can only mean failure. */
  uint8_t* pixels = (uint8_t*)malloc(n ? (size_t)n : 1);
  if (!pixels) {
    dravexc__error("failed to allocate memory for image, needed %ld bytes\n", (long)n);
    return;
  }
  int got = jpeg_decompress(pixels, (int)n, device->image, device->image_count);
  if (got < 0) {
    free(pixels);
    dravexc__error("failed to decompress the JPEG image of %d bytes", device->image_count);
    return;
  }
  /* An image that decodes to fewer bytes than its header claims reads 0
   * beyond them. */
  if ((uint64_t)got < n) memset(pixels + got, 0, (size_t)n - (size_t)got);
  /* The compressed image is released only now, after decoding has succeeded; every earlier return
     leaves it in place. */
  free(device->image);
  device->image = pixels;
  device->image_count = (int)n;
  /* Marking the image raw makes a second call return at once instead of decoding pixels as JPEG. */
  device->compression = DRAVEX_CAMERA_COMPRESS_RAW;
}

/* Saving has a side effect: a compressed image stays decompressed in the device afterwards. */
void dravexc_camera_save(dravexc_camera_t* device, const char* filename) {
  FILE* f = fopen(filename, "w+");
  if (!f) return;
  dravexc_camera_decompress(device);
  if (device->compression != DRAVEX_CAMERA_COMPRESS_RAW) {
    /* JPEG bytes under a PPM header would be no image at all. */
    fclose(f);
    return;
  }
  fprintf(f, "P6\n%d %d\n%d\n", device->width, device->height, 255);
  for (int i = 0; i < device->image_count; i++) {
    uint8_t b = device->image[i];
    if (device->format == DRAVEX_CAMERA_FORMAT_RGB888) {
      fputc(b, f);
    } else if (device->format == DRAVEX_CAMERA_FORMAT_MONO8) {
      /* P6 holds three bytes per pixel, so a grey value of 200 is written as 200 200 200. */
      fputc(b, f);
      fputc(b, f);
      fputc(b, f);
    } else {
      fputs("unsupported image format", stderr);
      break;
    }
  }
  fclose(f);
}
