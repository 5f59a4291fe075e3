/*
 * Streams frames from a V4L2 node through memory-mapped buffers and hands them out as tightly
 * packed pixels or length-prefixed JPEG data. The order of calls is open_fg, set_channel,
 * start_grab, repeated get_image, stop_grab and close_fg; a stopped grabber can change channel and
 * start again. All of them work on one Grabber, which owns the descriptor, the mappings and the
 * single output frame. Requests go through its CaptureDevice, which it does not own and which must
 * outlive it.
 */
#include "v4l2capture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <string.h>
#include <sys/mman.h>

#include "dravex/error.h"

namespace v4l2capture {

namespace {

struct Mode {
  const char* name;
  int in_bpp;   // bytes per pixel the device delivers (0: compressed)
  int out_bpp;  // bytes per pixel handed out
};

// Rows with equal in_bpp and out_bpp are copied or have their colour order swapped in get_image;
// RGBP and BA81 grow to three bytes per pixel. MJPG's in_bpp of 0 marks data without fixed rows,
// while its out_bpp is just what the caller's bytes_per_pixel is checked against.
const Mode kModes[] = {
    {"GREY", 1, 1}, {"RGBP", 2, 3}, {"BGR3", 3, 3}, {"BGR4", 4, 4},
    {"RGB3", 3, 3}, {"RGB4", 4, 4}, {"BA81", 1, 3}, {"MJPG", 0, 3},
};

const Mode* FindMode(const char* name) {
  if (!name) return nullptr;
  for (const Mode& m : kModes)
    if (strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

// Reads exactly four characters, so each mode name must have at least that many. "BGR3" becomes
// 0x33524742, first letter in the lowest byte.
uint32_t FourCc(const char* s) { return v4l2_fourcc(s[0], s[1], s[2], s[3]); }

struct MappedBuffer {
  // MAP_FAILED, not null, marks a buffer that is not mapped, since that is what a failed mapping
  // returns; Release tests for it.
  void* start = MAP_FAILED;
  size_t length = 0;
};

}  // namespace

struct Grabber {
  CaptureDevice* dev = nullptr;
  int fd = -1;
  const Mode* mode = nullptr;
  uint32_t fourcc = 0;
  int width = 0, height = 0;
  size_t stride = 0;  // bytes of one device row
  std::vector<MappedBuffer> buffers;
  // The converted image that get_image returns a pointer to; sized once in open_fg and reused for
  // each frame.
  std::vector<uint8_t> frame;
  bool streaming = false;
};

namespace {

int Request(Grabber* g, unsigned long request, void* arg) {
  return capture_ioctl(g->dev, g->fd, request, arg);
}

// Copes with a half-opened grabber: unmapped buffers and a descriptor of -1 are skipped, so
// open_fg can call it at any failing step. Callers report errno first, as the clean-up calls may
// change it.
void Release(Grabber* g) {
  for (MappedBuffer& b : g->buffers)
    if (b.start != MAP_FAILED) g->dev->Munmap(b.start, b.length);
  if (g->fd >= 0) g->dev->Close(g->fd);
  delete g;
}

}  // namespace

Grabber* open_fg(CaptureDevice* dev, const char* node, const char* mode, int width,
                 int height, int bytes_per_pixel, int buffers) {
  const Mode* m = FindMode(mode);
  if (!dev || !node || !m || width < 1 || height < 1 || buffers < 1 ||
      bytes_per_pixel != m->out_bpp) {
    DRAVEX_ERROR("error   : cannot capture %dx%d in mode %s\n", width, height,
                 mode ? mode : "(none)");
    return nullptr;
  }
  Grabber* g = new Grabber;
  g->dev = dev;
  g->mode = m;
  g->fourcc = FourCc(m->name);
  g->width = width;
  g->height = height;
  g->fd = dev->Open(node, O_RDWR | O_NONBLOCK);
  if (g->fd < 0) {
    DRAVEX_ERROR("error   : cannot open %s: %s\n", node, strerror(errno));
    Release(g);
    return nullptr;
  }

  struct v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  if (Request(g, VIDIOC_QUERYCAP, &cap) < 0) {
    DRAVEX_ERROR("error   : %s is no video device: %s\n", node, strerror(errno));
    Release(g);
    return nullptr;
  }
  // With V4L2_CAP_DEVICE_CAPS set, capabilities covers the whole physical device and device_caps
  // just the opened node, so the latter decides whether this node can capture.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    DRAVEX_ERROR("error   : %s cannot stream video capture\n", node);
    Release(g);
    return nullptr;
  }

  struct v4l2_format fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = (uint32_t)width;
  fmt.fmt.pix.height = (uint32_t)height;
  fmt.fmt.pix.pixelformat = g->fourcc;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (Request(g, VIDIOC_S_FMT, &fmt) < 0) {
    DRAVEX_ERROR("error   : %s refuses %dx%d %s: %s\n", node, width, height, m->name,
                 strerror(errno));
    Release(g);
    return nullptr;
  }
  // A driver may accept the request yet adjust the format to what it supports. Any other size or
  // pixel format is refused, because the frame buffer, the conversions and the caller all rely on
  // the requested one.
  if (fmt.fmt.pix.width != (uint32_t)width || fmt.fmt.pix.height != (uint32_t)height ||
      fmt.fmt.pix.pixelformat != g->fourcc) {
    uint32_t f = fmt.fmt.pix.pixelformat;
    DRAVEX_ERROR("error   : %s grants %ux%u %c%c%c%c, not %dx%d %s\n", node,
                 fmt.fmt.pix.width, fmt.fmt.pix.height, (char)(f & 0xff),
                 (char)((f >> 8) & 0xff), (char)((f >> 16) & 0xff), (char)(f >> 24), width,
                 height, m->name);
    Release(g);
    return nullptr;
  }
  g->stride = (size_t)width * (size_t)m->in_bpp;
  // Drivers may pad rows. A 640-pixel BGR3 row needs 1920 bytes; if the device reports 2048, that
  // becomes the step between rows. Smaller values are ignored.
  if (m->in_bpp && fmt.fmt.pix.bytesperline > g->stride) g->stride = fmt.fmt.pix.bytesperline;

  struct v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = (uint32_t)buffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver writes back how many buffers it granted, which may differ from the request, so
  // req.count is used from here on.
  if (Request(g, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) {
    DRAVEX_ERROR("error   : %s gives no capture buffers: %s\n", node, strerror(errno));
    Release(g);
    return nullptr;
  }
  size_t largest = 0;
  g->buffers.resize(req.count);
  for (uint32_t i = 0; i < req.count; ++i) {
    struct v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Request(g, VIDIOC_QUERYBUF, &b) < 0) {
      DRAVEX_ERROR("error   : cannot query capture buffer %u: %s\n", i, strerror(errno));
      Release(g);
      return nullptr;
    }
    void* p = dev->Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, g->fd, b.m.offset);
    if (p == MAP_FAILED) {
      DRAVEX_ERROR("error   : cannot map capture buffer %u: %s\n", i, strerror(errno));
      Release(g);
      return nullptr;
    }
    g->buffers[i].start = p;
    g->buffers[i].length = b.length;
    if (b.length > largest) largest = b.length;
  }
  // Raw modes need room for the converted image: RGBP at 640 x 480 grows from 614400 to 921600
  // bytes. Compressed frames vary in length, so they get the largest mapping plus four bytes for
  // the length.
  if (m->in_bpp)
    g->frame.resize((size_t)width * height * m->out_bpp);
  else
    g->frame.resize(4 + largest);
  return g;
}

// Failing to select the input is an error, but trouble with the norm never is: an unknown norm
// sends no request, and a refused one gives at most a warning.
int set_channel(Grabber* g, int channel, const char* norm) {
  if (!g) return -1;
  int input = channel;
  if (Request(g, VIDIOC_S_INPUT, &input) < 0) return -1;
  v4l2_std_id std = 0;
  if (norm && strcmp(norm, "NTSC") == 0)
    std = V4L2_STD_NTSC;
  else if (norm && strcmp(norm, "PAL") == 0)
    std = V4L2_STD_PAL;
  else if (norm && strcmp(norm, "SECAM") == 0)
    std = V4L2_STD_SECAM;
  // Cameras without analogue standards refuse the request; that is no fault.
  if (std && Request(g, VIDIOC_S_STD, &std) < 0 && errno != ENOTTY && errno != ENODATA &&
      errno != EINVAL)
    DRAVEX_WARN("warning : cannot set the norm %s: %s\n", norm, strerror(errno));
  return 0;
}

// Queues all buffers before streaming starts, so the driver has somewhere to put the first frames.
// This also works after stop_grab, because VIDIOC_STREAMOFF takes every buffer off the queues.
int start_grab(Grabber* g) {
  if (!g) return -1;
  for (size_t i = 0; i < g->buffers.size(); ++i) {
    struct v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = (uint32_t)i;
    if (Request(g, VIDIOC_QBUF, &b) < 0) return -1;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Request(g, VIDIOC_STREAMON, &type) < 0) return -1;
  g->streaming = true;
  return 0;
}

// Returns null when not streaming, when no frame arrives in time or when the frame is unusable.
// The result stays valid until the next call or close_fg. The wait comes first because the node is
// opened non-blocking, where dequeuing too early would fail at once.
const uint8_t* get_image(Grabber* g) {
  if (!g || !g->streaming) return nullptr;
  if (!capture_wait_readable(g->dev, g->fd, 1.0)) return nullptr;
  struct v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (Request(g, VIDIOC_DQBUF, &b) < 0) return nullptr;
  if (b.index >= g->buffers.size()) {
    DRAVEX_WARN("warning : the device returned capture buffer %u of %zu\n", b.index,
                g->buffers.size());
    return nullptr;
  }
  const MappedBuffer& mb = g->buffers[b.index];
  const uint8_t* src = static_cast<const uint8_t*>(mb.start);
  size_t used = b.bytesused;
  bool ok = used <= mb.length;
  const Mode* m = g->mode;
  if (ok && m->in_bpp) {
    // The last row need not carry its padding: 480 rows of 640 BGR3 pixels with a stride of 2048
    // need 479 * 2048 + 1920 = 982912 bytes. Shorter frames are dropped, so the conversions never
    // read beyond the filled part.
    size_t need = (size_t)(g->height - 1) * g->stride + (size_t)g->width * m->in_bpp;
    ok = used >= need;
  }
  if (!ok) {
    DRAVEX_WARN("warning : dropped a frame of %zu bytes in a buffer of %zu\n", used, mb.length);
  } else if (!m->in_bpp) {
    uint32_t len = (uint32_t)used;
    memcpy(g->frame.data(), &len, 4);
    memcpy(g->frame.data() + 4, src, used);
  } else {
    uint8_t* dst = g->frame.data();
    int w = g->width, h = g->height;
    if (g->fourcc == v4l2_fourcc('B', 'G', 'R', '3') || g->fourcc == v4l2_fourcc('B', 'G', 'R', '4'))
      bgr_to_rgb(src, g->stride, dst, w, h, m->in_bpp);
    else if (g->fourcc == v4l2_fourcc('R', 'G', 'B', 'P'))
      rgb565_to_rgb(src, g->stride, dst, w, h);
    else if (g->fourcc == v4l2_fourcc('B', 'A', '8', '1'))
      bayer_bggr_to_rgb(src, g->stride, dst, w, h);
    else
      for (int y = 0; y < h; ++y)
        memcpy(dst + (size_t)y * w * m->out_bpp, src + (size_t)y * g->stride,
               (size_t)w * m->out_bpp);
  }
  // The buffer goes back even when its frame was dropped, or the driver would run out of buffers
  // to fill. It must come after the conversion, since the driver may overwrite the mapping once it
  // is queued.
  if (Request(g, VIDIOC_QBUF, &b) < 0)
    DRAVEX_WARN("warning : cannot queue capture buffer %u again: %s\n", b.index,
                strerror(errno));
  return ok ? g->frame.data() : nullptr;
}

int stop_grab(Grabber* g) {
  if (!g) return -1;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Cleared before the request, so get_image returns nothing from here on even if the device
  // refuses to stop.
  g->streaming = false;
  return Request(g, VIDIOC_STREAMOFF, &type);
}

int close_fg(Grabber* g) {
  if (!g) return -1;
  if (g->streaming) stop_grab(g);
  Release(g);
  return 0;
}

}  // namespace v4l2capture
