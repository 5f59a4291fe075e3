/*
 * Drives a Video4Linux 1 capture device through the CaptureDevice it is given. fg_open builds a
 * grabber holding the capabilities, channels and mapped buffers, and the other functions work on
 * that state until fg_close. fg_set_format and fg_set_capture_window only store the palette and
 * size, which later capture requests carry, so they belong before the first grab. Pictures come
 * from the mapped buffers through fg_grab_frame or from plain reads through fg_read, and both put
 * a 4-byte length before JPEG data.
 */
#include "v4lcapture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "capturedevice.h"

namespace v4l {

namespace {

const char* kDefaultDevice = "/dev/video0";

int Request(fg_grabber* g, unsigned long request, void* arg) {
  return capture_ioctl(g->dev, g->fd, request, arg);
}

// Copes with a grabber that fg_open filled only in part: calloc leaves the pointers NULL, and fd
// starts at -1 so that descriptor 0 is not closed by mistake. The capture device itself is not
// owned and stays.
void Release(fg_grabber* g) {
  if (g->mb_map) g->dev->Munmap(g->mb_map, (size_t)g->mbuf.size);
  if (g->fd >= 0) g->dev->Close(g->fd);
  free(g->device);
  free(g->sources);
  free(g);
}

// Tuner frequencies count in 1/16 MHz, or 1/16 kHz on a low-range tuner.
float Units(const fg_grabber* g) { return (g->tuner.flags & v4l1::kTunerLow) ? 16000.0f : 16.0f; }

// Loads the picture levels, replaces one and writes them back. The palette
// grabs ask for stays the caller's.
int SetLevel(fg_grabber* g, uint16_t v4l1::Picture::*level, int value, const char* name) {
  // The query below overwrites the whole picture record, including the palette fg_set_format
  // stored, so that is put aside first.
  uint16_t palette = g->picture.palette;
  char what[96];
  if (Request(g, v4l1::kGPict, &g->picture) < 0) {
    snprintf(what, sizeof what, "%s(): get attribute failed", name);
    perror(what);
    return -1;
  }
  // A palette of 0 means none was chosen yet, and the device's own is kept.
  if (palette) g->picture.palette = palette;
  // Levels have 16 bits, so the range is 0 to 65535; 65536 would wrap to 0.
  g->picture.*level = (uint16_t)value;
  if (Request(g, v4l1::kSPict, &g->picture) < 0) {
    snprintf(what, sizeof what, "%s(): set attribute failed", name);
    perror(what);
    return -1;
  }
  return 0;
}

}  // namespace

// Returns a grabber for fg_close to free, or NULL after undoing the steps taken so far.
// Capabilities, buffer layout and mapping are required, while failed channel, tuner and frame
// buffer queries are tolerated. dev must outlive the grabber, since closing goes through it.
fg_grabber* fg_open(CaptureDevice* dev, const char* device) {
  fg_grabber* g = (fg_grabber*)calloc(1, sizeof *g);
  if (!g) return NULL;
  g->dev = dev;
  g->fd = -1;
  g->device = strdup(device ? device : kDefaultDevice);
  if (!g->device) {
    Release(g);
    return NULL;
  }
  // Close-on-exec from the start.
  g->fd = dev->Open(g->device, O_RDWR | O_CLOEXEC);
  if (g->fd < 0) {
    perror("fg_open(): open video device failed");
    Release(g);
    return NULL;
  }
  // Marks that no capture is queued yet; fg_grab_frame looks for it on its first call.
  g->cur_frame = -1;
  if (Request(g, v4l1::kGCap, &g->caps) < 0) {
    perror("fg_open(): query capabilities failed");
    Release(g);
    return NULL;
  }
  // A negative count would become a huge size in the allocation below.
  if (g->caps.channels < 0) g->caps.channels = 0;
  g->source = 0;
  // At least one entry is asked for, because calloc may return NULL for zero entries and that
  // would pass for lack of memory.
  g->sources = (v4l1::Channel*)calloc((size_t)(g->caps.channels ? g->caps.channels : 1),
                                      sizeof(v4l1::Channel));
  if (!g->sources) {
    Release(g);
    return NULL;
  }
  for (int i = 0; i < g->caps.channels; ++i) {
    // The request reads the channel number from the record to know which channel to describe.
    g->sources[i].channel = i;
    Request(g, v4l1::kGChan, &g->sources[i]);
    if (g->sources[i].tuners) {
      g->tuner.tuner = 0;
      if (Request(g, v4l1::kGTuner, &g->tuner) < 0)
        perror("fg_open(): warning: cannot get tuner info (not present?)");
    }
  }
  if (Request(g, v4l1::kGFbuf, &g->fbuffer) < 0)
    perror("fg_open(): get framebuffer failed; ignoring");
  if (Request(g, v4l1::kGMbuf, &g->mbuf) < 0) {
    perror("fg_open(): get memory buffer");
    Release(g);
    return NULL;
  }
  // offsets has kMaxFrames entries, so a larger count would let buffer numbers run past it.
  if (g->mbuf.frames > v4l1::kMaxFrames) g->mbuf.frames = v4l1::kMaxFrames;
  g->max_buffer = g->mbuf.frames;
  // A size of zero or less takes the same path as a failed mapping, and never reaches the cast to
  // size_t.
  void* map = g->mbuf.size > 0 ? dev->Mmap((size_t)g->mbuf.size, PROT_READ | PROT_WRITE,
                                           MAP_SHARED, g->fd, 0)
                               : MAP_FAILED;
  if (map == MAP_FAILED) {
    perror("fg_open(): mmap buffer");
    Release(g);
    return NULL;
  }
  // Set only once the mapping is known to be good, so Release never unmaps MAP_FAILED.
  g->mb_map = (uint8_t*)map;
  return g;
}

void fg_close(fg_grabber* g) {
  if (g) Release(g);
}

// Loads the current window first, so that the fields not set here keep the device's values. The
// new size is not sent to the device; it is kept for Capture and fg_new_compatible_frame. When the
// query fails, the size is not stored.
int fg_set_capture_window(fg_grabber* g, int x, int y, int width, int height) {
  if (Request(g, v4l1::kGWin, &g->window) < 0) {
    perror("fg_set_capture_window(): get window failed");
    return -1;
  }
  g->window.x = (uint32_t)x;
  g->window.y = (uint32_t)y;
  g->window.width = (uint32_t)width;
  g->window.height = (uint32_t)height;
  return 0;
}

int fg_enable_capture(fg_grabber* g, int on) {
  int flag = on > 0 ? 1 : 0;
  if (Request(g, v4l1::kCapture, &flag) < 0) {
    perror("fg_enable_capture(): capture control failed");
    return -1;
  }
  return 0;
}

// Makes no request: Capture passes the palette with each picture it asks for, and SetLevel
// preserves it.
int fg_set_format(fg_grabber* g, int palette) {
  g->picture.palette = (uint16_t)palette;
  return 0;
}

int fg_set_source(fg_grabber* g, int index) {
  if (index < 0 || index >= g->caps.channels) {
    fprintf(stderr, "fg_set_source(): Invalid channel number!\n");
    return -1;
  }
  // Stored before the request, so the index stays selected for fg_set_source_norm even when the
  // device refuses it.
  g->source = index;
  if (Request(g, v4l1::kSChan, &g->sources[index]) < 0) {
    perror("fg_set_source(): set channel failed");
    return -1;
  }
  return 0;
}

int fg_set_source_norm(fg_grabber* g, int norm) {
  // With no channels even source 0 is out of range, so the spare entry fg_open allocated is not
  // used.
  if (g->source < 0 || g->source >= g->caps.channels) return -1;
  g->sources[g->source].norm = (uint16_t)norm;
  if (Request(g, v4l1::kSChan, &g->sources[g->source]) < 0) {
    perror("fg_set_source_norm(): set channel/norm failed");
    return -1;
  }
  return 0;
}

int fg_get_source_count(fg_grabber* g) { return g->caps.channels; }

// The name lies inside the grabber's channel list: it must not be freed and is gone after
// fg_close.
char* fg_get_source_name(fg_grabber* g, int index) {
  if (index < 0 || index >= g->caps.channels) {
    fprintf(stderr, "fg_get_source_name(): Invalid channel number!\n");
    return NULL;
  }
  return g->sources[index].name;
}

int fg_get_source_type(fg_grabber* g, int index) {
  if (index < 0 || index >= g->caps.channels) {
    fprintf(stderr, "fg_get_source_type(): Invalid channel number!\n");
    return -1;
  }
  return g->sources[index].type;
}

int fg_set_channel(fg_grabber* g, float mhz) {
  // 100.5 MHz becomes 1608 on an ordinary tuner and 1608000 on a low-range one; a fraction of a
  // unit is dropped.
  unsigned long frequency = (unsigned long)(mhz * Units(g));
  if (Request(g, v4l1::kSFreq, &frequency) < 0) {
    perror("fg_set_channel(): failed to tune channel");
    return -1;
  }
  return 0;
}

float fg_get_channel(fg_grabber* g) {
  unsigned long frequency = 0;
  if (Request(g, v4l1::kGFreq, &frequency) < 0) {
    perror("fg_get_channel(): failed to query channel");
    return -1;
  }
  return (float)frequency / Units(g);
}

// Sizes the frame by the stored window and palette, so both have to be set first. The caller
// releases it.
fg_frame* fg_new_compatible_frame(fg_grabber* g) {
  return frame_new((int)g->window.width, (int)g->window.height, g->picture.palette);
}

fg_frame* fg_grab(fg_grabber* g) {
  fg_frame* fr = fg_new_compatible_frame(g);
  if (!fr) return NULL;
  if (!fg_grab_frame(g, fr)) {
    frame_release(fr);
    return NULL;
  }
  return fr;
}

namespace {

// Only starts a capture into the given buffer; a kSync request on the same buffer waits until it
// is filled.
int Capture(fg_grabber* g, int buffer) {
  g->mmap.frame = (unsigned)buffer;
  g->mmap.width = (int)g->window.width;
  g->mmap.height = (int)g->window.height;
  g->mmap.format = g->picture.palette;
  return Request(g, v4l1::kMCapture, &g->mmap);
}

// Copies buffer's picture into the frame; false when the frame would reach
// past the mapped capture area.
bool CopyOut(fg_grabber* g, int buffer, fg_frame* fr) {
  long offset = g->mbuf.offsets[buffer];
  // A frame needs 4 bytes for the JPEG length. The end is worked out in long, which where long has
  // 64 bits keeps a large offset plus size from overflowing.
  if (offset < 0 || fr->size < 4 || offset + (long)fr->size > (long)g->mbuf.size) {
    fprintf(stderr, "fg_grab(): frame does not fit the capture buffer\n");
    return false;
  }
  const uint8_t* img = g->mb_map + offset;
  if (g->picture.palette == v4l1::kPaletteJpeg) {
    int size = fr->size;
    // Without an end marker the length stays at all that fits behind the 4-byte prefix.
    uint32_t len = (uint32_t)(size - 4);
    // Looks for the JPEG end marker FF D9 from byte 1024 on, stopping early enough that p + 1
    // stays within the picture.
    for (int p = 1024; p < size - 5; ++p)
      if (img[p] == 0xFF && img[p + 1] == 0xD9) {
        // The marker ends at p + 2, so 8 more bytes are kept: found at 5000, it gives a length of
        // 5010.
        len = (uint32_t)(p + 10);
        break;
      }
    // A marker near the end can overshoot: with a size of 6000, one at 5994 gives 6004, which is
    // cut to 5996.
    if (len > (uint32_t)(size - 4)) len = (uint32_t)(size - 4);
    memcpy(fr->data, &len, 4);
    memcpy(fr->data + 4, img, len);
  } else {
    memcpy(fr->data, img, (size_t)fr->size);
  }
  return true;
}

}  // namespace

// Fills fr with a picture and returns it, or NULL when there is none. With several buffers each
// call queues the next buffer before it waits for the current one, so the device can fill one
// while the other is copied. Given four buffers, the pictures come from 1, 0, 1, 2, 3, 0 and so
// on.
fg_frame* fg_grab_frame(fg_grabber* g, fg_frame* fr) {
  if (!g || !fr || g->mbuf.frames < 1) return NULL;
  if (g->mbuf.frames == 1) {
    // One buffer: capture into it and wait for it.
    if (Capture(g, 0) < 0) {
      perror("fg_grab(): failed to capture frame");
      return NULL;
    }
    int zero = 0;
    if (Request(g, v4l1::kSync, &zero) < 0) {
      perror("fg_grab(): failed to sync frame");
      return NULL;
    }
    return CopyOut(g, 0, fr) ? fr : NULL;
  }
  // Worked out while cur_frame may still be -1: the first call gets 0 here and then queues buffer
  // 1 as the current one, so two captures are under way.
  int next = g->cur_frame + 1;
  if (g->cur_frame == -1) {
    g->cur_frame = 1;
    if (Capture(g, 1) < 0) {
      perror("fg_grab(): failed to capture initial frame");
      return NULL;
    }
  }
  // max_buffer is the highest buffer number used, not a count: with 1, the captures alternate
  // between buffers 0 and 1.
  if (next >= g->mbuf.frames || next > g->max_buffer) next = 0;
  if (Capture(g, next) < 0) {
    perror("fg_grab(): failed to capture frame");
    return NULL;
  }
  int cur = g->cur_frame;
  if (Request(g, v4l1::kSync, &cur) < 0) {
    perror("fg_grab(): failed to sync frame");
    return NULL;
  }
  bool ok = CopyOut(g, g->cur_frame, fr);
  // Moves on even when the copy failed, because the next buffer is already queued and is the one
  // to wait for.
  g->cur_frame = next;
  return ok ? fr : NULL;
}

// Only a read error gives NULL; a short read still yields the frame, which the caller then
// releases.
fg_frame* fg_grab_read(fg_grabber* g) {
  fg_frame* fr = fg_new_compatible_frame(g);
  if (!fr) return NULL;
  if (g->dev->Read(g->fd, fr->data, (size_t)fr->size) < 0) {
    perror("Failed to read from frame grabber");
    frame_release(fr);
    return NULL;
  }
  return fr;
}

// Returns the number of bytes read, without the length prefix, or a value of 0 or less when no
// picture came. JPEG data goes in behind the prefix, the layout CopyOut makes too.
int fg_read(fg_grabber* g, fg_frame* fr) {
  if (g->picture.palette == v4l1::kPaletteJpeg) {
    if (fr->size < 4) return -1;
    ssize_t n = g->dev->Read(g->fd, fr->data + 4, (size_t)(fr->size - 4));
    // An error or an empty read is stored as length 0, so that an older length does not remain
    // before stale data.
    uint32_t len = n > 0 ? (uint32_t)n : 0;
    memcpy(fr->data, &len, 4);
    return (int)n;
  }
  return (int)g->dev->Read(g->fd, fr->data, (size_t)fr->size);
}

// The level setters differ only in the Picture member they hand to SetLevel and in the name its
// error messages show.
int fg_set_brightness(fg_grabber* g, int value) {
  return SetLevel(g, &v4l1::Picture::brightness, value, "fg_set_brightness");
}
int fg_set_hue(fg_grabber* g, int value) {
  return SetLevel(g, &v4l1::Picture::hue, value, "fg_set_hue");
}
int fg_set_colour(fg_grabber* g, int value) {
  return SetLevel(g, &v4l1::Picture::colour, value, "fg_set_colour");
}
int fg_set_contrast(fg_grabber* g, int value) {
  return SetLevel(g, &v4l1::Picture::contrast, value, "fg_set_contrast");
}

// Prints what the grabber has stored and asks the device nothing. The levels therefore show 0
// until a setter has loaded the picture record, and the window until fg_set_capture_window has
// run.
void fg_dump_info(fg_grabber* g) {
  if (!g || g->fd <= 0) {
    fprintf(stderr, "fg_dump_info(): device not open/initialised!\n");
    return;
  }
  int type = g->caps.type;
  auto flag = [&](int bit, const char* text) {
    printf("    %-40s %s\n", text, (type & bit) ? "Yes" : "No");
  };
  printf("\nFrame Grabber Details\n");
  printf("=====================\n");
  printf("  device    = %s\n", g->device);
  printf("  fd handle = 0x%08xd\n", (unsigned)g->fd);
  printf("  caps.name      = %s\n", g->caps.name);
  printf("  caps.channels  = %d\n", g->caps.channels);
  printf("  caps.audio     = %d\n", g->caps.audios);
  printf("  caps.maxwidth  = %d\n", g->caps.maxwidth);
  printf("  caps.maxheight = %d\n", g->caps.maxheight);
  printf("  caps.minwidth  = %d\n", g->caps.minwidth);
  printf("  caps.minheight = %d\n", g->caps.minheight);
  printf("  caps.type = \n");
  flag(v4l1::kTypeCapture, "Can capture to memory");
  flag(v4l1::kTypeTuner, "Has a tuner of some form");
  flag(v4l1::kTypeTeletext, "Has teletext capability");
  flag(v4l1::kTypeOverlay, "Can overlay images onto the frame buffer");
  flag(v4l1::kTypeChromakey, "Overlay is Chromakeyed");
  flag(v4l1::kTypeClipping, "Overlay clipping is supported");
  flag(v4l1::kTypeFrameRam, "Overlay overwrites frame buffer memory");
  flag(v4l1::kTypeScales, "The hardware supports image scaling");
  flag(v4l1::kTypeMonochrome, "Image capture is grey scale only");
  flag(v4l1::kTypeSubcapture, "Capture can be of only part of the image");
  for (int i = 0; i < g->caps.channels; ++i) {
    printf("  sources[%d].name = %s\n", i, g->sources[i].name);
    printf("  sources[%d].norm = ...\n", i);
    if (g->sources[i].tuners) printf("  tuner[0].name = %s\n", g->tuner.name);
  }
  printf("  window.x         = %u\n", g->window.x);
  printf("  window.y         = %u\n", g->window.y);
  printf("  window.width     = %u\n", g->window.width);
  printf("  window.height    = %u\n", g->window.height);
  printf("  window.chromakey = 0x%08x\n", g->window.chromakey);
  printf("  window.flags     = %u\n", g->window.flags);
  // The 16-bit level is widened to int before the multiplication, so 65535 * 100 does not
  // overflow; 32768 prints as 50%.
  printf("  picture.brightness = %d%%\n", g->picture.brightness * 100 / 65535);
  printf("  picture.hue        = %d%%\n", g->picture.hue * 100 / 65535);
  printf("  picture.colour     = %d%%\n", g->picture.colour * 100 / 65535);
  printf("  picture.contrast   = %d%%\n", g->picture.contrast * 100 / 65535);
  printf("  picture.whiteness  = %d%%\n", g->picture.whiteness * 100 / 65535);
  printf("  picture.depth      = %u\n", g->picture.depth);
  printf("  picture.palette    = %u\n", g->picture.palette);
  printf("  fbuffer.base         = 0x%p\n", g->fbuffer.base);
  printf("  fbuffer.height       = %d\n", g->fbuffer.height);
  printf("  fbuffer.width        = %d\n", g->fbuffer.width);
  printf("  fbuffer.depth        = %d\n", g->fbuffer.depth);
  printf("  fbuffer.bytesperline = %d\n", g->fbuffer.bytesperline);
  printf("  mbuf.size   = %d\n", g->mbuf.size);
  printf("  mbuf.frames = %d\n", g->mbuf.frames);
  for (int i = 0; i < g->mbuf.frames && i < v4l1::kMaxFrames; ++i)
    printf("  mbuf.offsets[%u] = %u\n", (unsigned)i, (unsigned)g->mbuf.offsets[i]);
  printf("  mb_map      = 0x%p\n", (void*)g->mb_map);
  printf("\n");
}

}  // namespace v4l
