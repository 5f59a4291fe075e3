// The capture functions of the Video4Linux2 camera: open a node with a size,
// pixel format and buffer count, select an input and a norm, stream through
// memory-mapped buffers, and hand out each frame in the published layout:
// "BGR3" and "BGR4" reordered to red, green, blue (a fourth byte kept),
// "RGBP" (RGB565) widened to three bytes per pixel, "BA81" (8-bit Bayer,
// blue-green rows over green-red rows) interpolated bilinearly to three
// bytes per pixel, "GREY", "RGB3" and "RGB4" as they come, and "MJPG" as a
// 4-byte length in host order followed by that many bytes of one image.
#ifndef DRAVEX_DRIVERS_V4L2CAPTURE_H
#define DRAVEX_DRIVERS_V4L2CAPTURE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "capturedevice.h"

namespace v4l2capture {

struct Grabber;

// A handle, or NULL when the node cannot be opened or does not grant the
// size and pixel format asked for. bytes_per_pixel is that of the frames
// handed out (1, 3 or 4).
Grabber* open_fg(CaptureDevice* dev, const char* node, const char* mode, int width,
                 int height, int bytes_per_pixel, int buffers);
// Selects the input and the norm ("NTSC", "PAL", "SECAM"; other texts leave
// the standard as it is). Negative when the input cannot be selected.
int set_channel(Grabber* g, int channel, const char* norm);
int start_grab(Grabber* g);
// One new frame, waiting at most 1 s; NULL when none came. Valid until the
// next call on the handle.
const uint8_t* get_image(Grabber* g);
int stop_grab(Grabber* g);
// Releases everything; the handle is gone.
int close_fg(Grabber* g);

// The conversions, row by row; src_stride is the bytes of one source row.
void bgr_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width, int height,
                int bytes_per_pixel);
void rgb565_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width,
                   int height);
void bayer_bggr_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width,
                       int height);

}  // namespace v4l2capture

#endif
