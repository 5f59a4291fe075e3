// The records and requests of the first version of the Video4Linux
// interface, as the capture library uses them. Today's kernel headers no
// longer carry them; the device side is served by the video4linux support
// library, whose requests these match byte for byte. The request codes are
// built with the kernel's request-encoding macros on these records.
#ifndef DRAVEX_DRIVERS_V4L1_H
#define DRAVEX_DRIVERS_V4L1_H

#include <linux/ioctl.h>
#include <stdint.h>

namespace v4l1 {

// Capability flags (Capability::type).
enum : int {
  kTypeCapture = 1,
  kTypeTuner = 2,
  kTypeTeletext = 4,
  kTypeOverlay = 8,
  kTypeChromakey = 16,
  kTypeClipping = 32,
  kTypeFrameRam = 64,
  kTypeScales = 128,
  kTypeMonochrome = 256,
  kTypeSubcapture = 512,
};

// Channel flags and the tuner's low-range flag (frequencies in 1/16 kHz).
enum : uint32_t { kChannelTuner = 1, kTunerLow = 8 };

// Norms.
enum : uint16_t { kNormPal = 0, kNormNtsc = 1, kNormSecam = 2, kNormAuto = 3 };

// Palettes; 21 is the JPEG framing of compressing cameras (a 4-byte length,
// then the image).
enum : uint16_t {
  kPaletteGrey = 1,
  kPaletteHi240 = 2,
  kPaletteRgb565 = 3,
  kPaletteRgb24 = 4,
  kPaletteRgb32 = 5,
  kPaletteRgb555 = 6,
  kPaletteYuv422 = 7,
  kPaletteYuyv = 8,
  kPaletteUyvy = 9,
  kPaletteYuv420 = 10,
  kPaletteYuv411 = 11,
  kPaletteRaw = 12,
  kPaletteYuv422p = 13,
  kPaletteYuv411p = 14,
  kPaletteYuv420p = 15,
  kPaletteYuv410p = 16,
  kPaletteJpeg = 21,
};

// The most capture buffers a device reports.
enum { kMaxFrames = 32 };

struct Capability {
  char name[32];
  int type;
  int channels;
  int audios;
  int maxwidth;
  int maxheight;
  int minwidth;
  int minheight;
};

struct Channel {
  int channel;
  char name[32];
  int tuners;
  uint32_t flags;
  uint16_t type;
  uint16_t norm;
};

struct Tuner {
  int tuner;
  char name[32];
  unsigned long rangelow;
  unsigned long rangehigh;
  uint32_t flags;
  uint16_t mode;
  uint16_t signal;
};

struct Picture {
  uint16_t brightness;
  uint16_t hue;
  uint16_t colour;
  uint16_t contrast;
  uint16_t whiteness;
  uint16_t depth;
  uint16_t palette;
};

struct Clip {
  int32_t x, y;
  int32_t width, height;
  Clip* next;
};

struct Window {
  uint32_t x, y;
  uint32_t width, height;
  uint32_t chromakey;
  uint32_t flags;
  Clip* clips;
  int clipcount;
};

// The frame buffer.
struct Buffer {
  void* base;
  int height, width;
  int depth;
  int bytesperline;
};

// One capture into a buffer.
struct Mmap {
  unsigned int frame;
  int height, width;
  unsigned int format;
};

// The memory-mapped capture buffers.
struct Mbuf {
  int size;
  int frames;
  int offsets[kMaxFrames];
};

constexpr unsigned long kGCap = _IOR('v', 1, Capability);
constexpr unsigned long kGChan = _IOWR('v', 2, Channel);
constexpr unsigned long kSChan = _IOW('v', 3, Channel);
constexpr unsigned long kGTuner = _IOWR('v', 4, Tuner);
constexpr unsigned long kSTuner = _IOW('v', 5, Tuner);
constexpr unsigned long kGPict = _IOR('v', 6, Picture);
constexpr unsigned long kSPict = _IOW('v', 7, Picture);
constexpr unsigned long kCapture = _IOW('v', 8, int);
constexpr unsigned long kGWin = _IOR('v', 9, Window);
constexpr unsigned long kSWin = _IOW('v', 10, Window);
constexpr unsigned long kGFbuf = _IOR('v', 11, Buffer);
constexpr unsigned long kGFreq = _IOR('v', 14, unsigned long);
constexpr unsigned long kSFreq = _IOW('v', 15, unsigned long);
constexpr unsigned long kSync = _IOW('v', 18, int);
constexpr unsigned long kMCapture = _IOW('v', 19, Mmap);
constexpr unsigned long kGMbuf = _IOR('v', 20, Mbuf);

}  // namespace v4l1

#endif
