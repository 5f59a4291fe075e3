// Frame buffers whose size follows their palette, and a binary PPM writer.
#ifndef DRAVEX_DRIVERS_V4LFRAME_H
#define DRAVEX_DRIVERS_V4LFRAME_H

#include <stdint.h>

namespace v4l {

struct fg_frame {
  int width, height;  // pixels
  int format;         // a palette code
  int size;           // bytes of data
  uint8_t* data;
};

// A frame of width x height in that palette; NULL for a palette without a
// size and for an empty size.
fg_frame* frame_new(int width, int height, int format);
void frame_release(fg_frame* fr);
// The bytes a frame of its size and palette holds; -1 for a palette
// without one.
int frame_get_size(const fg_frame* fr);
// Writes the frame as a binary PPM image; 0, or -1.
int frame_save(const fg_frame* fr, const char* filename);

}  // namespace v4l

#endif
