// Capture from a device of the first version of the Video4Linux interface:
// open it, choose its input, norm, palette and capture window, grab frames
// through its memory-mapped capture buffers (one capture queued ahead of
// the one being read) or by reading, set picture levels, tune its tuner and
// print a report. Failures are reported on the error stream.
#ifndef DRAVEX_DRIVERS_V4LCAPTURE_H
#define DRAVEX_DRIVERS_V4LCAPTURE_H

#include <stdint.h>
#include <sys/types.h>

#include "v4l1.h"
#include "v4lframe.h"

class CaptureDevice;

namespace v4l {

struct fg_grabber {
  char* device;            // the node's path (owned)
  int fd;
  v4l1::Capability caps;
  v4l1::Channel* sources;  // caps.channels records (owned)
  int source;              // the selected source
  v4l1::Tuner tuner;       // tuner 0
  v4l1::Window window;
  v4l1::Picture picture;   // its palette is the one every grab asks for
  v4l1::Mmap mmap;         // the last capture request
  v4l1::Buffer fbuffer;
  v4l1::Mbuf mbuf;
  uint8_t* mb_map;         // mbuf.size bytes of capture buffers
  int cur_frame;           // the buffer waited for next; -1 before the first grab
  int max_buffer;          // the highest buffer index grabbing uses
  CaptureDevice* dev;      // where the requests go
};

// Opens the node ("/dev/video0" for NULL); NULL on failure.
fg_grabber* fg_open(CaptureDevice* dev, const char* device);
void fg_close(fg_grabber* g);
int fg_set_capture_window(fg_grabber* g, int x, int y, int width, int height);
int fg_enable_capture(fg_grabber* g, int on);
int fg_set_format(fg_grabber* g, int palette);
int fg_set_source(fg_grabber* g, int index);
int fg_set_source_norm(fg_grabber* g, int norm);
int fg_get_source_count(fg_grabber* g);
char* fg_get_source_name(fg_grabber* g, int index);
int fg_get_source_type(fg_grabber* g, int index);
int fg_set_channel(fg_grabber* g, float mhz);
float fg_get_channel(fg_grabber* g);
fg_frame* fg_grab(fg_grabber* g);
fg_frame* fg_grab_frame(fg_grabber* g, fg_frame* fr);
fg_frame* fg_grab_read(fg_grabber* g);
int fg_read(fg_grabber* g, fg_frame* fr);
int fg_set_brightness(fg_grabber* g, int value);
int fg_set_hue(fg_grabber* g, int value);
int fg_set_colour(fg_grabber* g, int value);
int fg_set_contrast(fg_grabber* g, int value);
fg_frame* fg_new_compatible_frame(fg_grabber* g);
void fg_dump_info(fg_grabber* g);

}  // namespace v4l

#endif
