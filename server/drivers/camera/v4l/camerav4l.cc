/*
 * Takes one camera from its configuration to published images. The constructor reads the settings,
 * MainSetup opens the grabber, picks a row of kModes and allocates the frames for it, and Main
 * then grabs into frame and has RefreshData turn it into a message. The palette says how the
 * device delivers a picture, while format and depth describe what is published; for YUV420P the
 * two differ. Release undoes as much of the setup as was reached, and failed setups, MainQuit and
 * the destructor share it.
 */
#include "camerav4l.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "capturedevice.h"
#include "ccvt_c1.h"
#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "v4l1.h"
#include "v4lcapture.h"
#include "v4lframe.h"

namespace {

// One value of the "mode" option: the palette asked of the device, then the format and bits per
// pixel of the published image. The depth is that of the output, so YUV420P has 24 although its
// planes take 12 bits per pixel.
struct CaptureMode {
  const char* name;
  int palette;
  int format;
  int depth;
};

// YUV420P_GREY needs no conversion: depth 8 makes RefreshData copy only the first width * height
// bytes, which are the luminance plane.
const CaptureMode kModes[] = {
    {"GREY", v4l1::kPaletteGrey, DRAVEX_CAMERA_FORMAT_MONO8, 8},
    {"RGB565", v4l1::kPaletteRgb565, DRAVEX_CAMERA_FORMAT_RGB565, 16},
    {"RGB888", v4l1::kPaletteRgb24, DRAVEX_CAMERA_FORMAT_RGB888, 24},
    {"RGB32", v4l1::kPaletteRgb32, DRAVEX_CAMERA_FORMAT_RGB888, 32},
    {"YUV420P", v4l1::kPaletteYuv420p, DRAVEX_CAMERA_FORMAT_RGB888, 24},
    {"YUV420P_GREY", v4l1::kPaletteYuv420p, DRAVEX_CAMERA_FORMAT_MONO8, 8},
    {"JPEG", v4l1::kPaletteJpeg, DRAVEX_CAMERA_FORMAT_RGB888, 24},
};

}  // namespace

CameraV4L::CameraV4L(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, 1, DRAVEX_CAMERA_CODE),
      port(NULL),
      source(0),
      norm(0),
      depth(0),
      format(0),
      mode(NULL),
      width(0),
      height(0),
      grabber(NULL),
      max_buffer(0),
      frame(NULL),
      rgb_converted_frame(NULL),
      save(0),
      have_ov519(0),
      brightness(0),
      hue(0),
      colour(0),
      contrast(0),
      read_mode(0),
      publish_interval(0),
      sleep_nsec(0),
      last_publish(0) {
  dev_ = capture_device(CaptureApi::kV4l1);
  port = cf->ReadString(section, "port", "/dev/video0");
  source = cf->ReadInt(section, "source", 3);
  const char* norm_text = cf->ReadString(section, "norm", "ntsc");
  if (norm_text && strcasecmp(norm_text, "ntsc") == 0) {
    norm = v4l1::kNormNtsc;
    width = 640;
    height = 480;
  } else if (norm_text && strcasecmp(norm_text, "pal") == 0) {
    norm = v4l1::kNormPal;
    width = 768;
    height = 576;
  } else {
    norm = v4l1::kNormAuto;
    width = 320;
    height = 240;
  }
  // The norm's size is only the default: "pal" without a "size" gives 768 x 576, and a given size
  // replaces it.
  width = cf->ReadTupleInt(section, "size", 0, width);
  height = cf->ReadTupleInt(section, "size", 1, height);
  mode = cf->ReadString(section, "mode", "RGB888");
  max_buffer = cf->ReadInt(section, "max_buffer", -1);
  save = cf->ReadInt(section, "save", 0);
  have_ov519 = cf->ReadInt(section, "have_ov519", 0);
  brightness = cf->ReadInt(section, "brightness", -1);
  hue = cf->ReadInt(section, "hue", -1);
  colour = cf->ReadInt(section, "colour", -1);
  contrast = cf->ReadInt(section, "contrast", -1);
  read_mode = cf->ReadInt(section, "read_mode", 0);
  publish_interval = cf->ReadInt(section, "publish_interval", 0);
  sleep_nsec = cf->ReadInt(section, "sleep_nsec", 10000000);
}

CameraV4L::~CameraV4L() { Release(); }

int CameraV4L::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

// Each pointer goes back to NULL once freed, so a second call, such as the destructor's after
// MainQuit, frees nothing twice.
void CameraV4L::Release() {
  v4l::frame_release(frame);
  frame = NULL;
  v4l::frame_release(rgb_converted_frame);
  rgb_converted_frame = NULL;
  v4l::fg_close(grabber);
  grabber = NULL;
}

int CameraV4L::MainSetup() {
  // Drops what an earlier setup left, so that a restart leaks neither grabber nor frames.
  Release();
  grabber = v4l::fg_open(dev_.get(), port);
  if (!grabber) {
    DRAVEX_ERROR("error   : unable to open %s\n", port);
    return -1;
  }
  // fg_open has set the limit to the device's own buffer count; only a positive option replaces
  // it.
  if (max_buffer > 0) grabber->max_buffer = max_buffer;
  // The source comes before the norm, because fg_set_source_norm works on the channel selected
  // last. Neither result is checked, so a device that refuses them is still used.
  v4l::fg_set_source(grabber, source);
  v4l::fg_set_source_norm(grabber, norm);

  if (width < 1 || height < 1) {
    DRAVEX_ERROR("error   : invalid image size %d x %d\n", width, height);
    Release();
    return -1;
  }
  const CaptureMode* m = NULL;
  for (const CaptureMode& c : kModes)
    if (mode && strcasecmp(c.name, mode) == 0) m = &c;
  if (!m) {
    DRAVEX_ERROR("error   : image depth %d is not supported (add it yourself in %s)\n", depth,
                 "camerav4l");
    Release();
    return 1;
  }
  // True only for the colour mode; YUV420P_GREY shares the palette but has depth 8 and needs no
  // second frame.
  yuv420p_ = m->palette == v4l1::kPaletteYuv420p && m->depth == 24;
  // U and V have one sample for each 2 x 2 pixels, and ccvt_420p converts nothing when a side is
  // odd.
  if (m->palette == v4l1::kPaletteYuv420p && ((width & 1) || (height & 1))) {
    DRAVEX_ERROR("error   : YUV420P needs an even image size, not %d x %d\n", width, height);
    Release();
    return -1;
  }
  v4l::fg_set_format(grabber, m->palette);
  frame = v4l::frame_new(width, height, m->palette);
  format = m->format;
  depth = m->depth;
  if (yuv420p_) rgb_converted_frame = v4l::frame_new(width, height, v4l1::kPaletteRgb24);
  if (!frame || (yuv420p_ && !rgb_converted_frame)) {
    DRAVEX_ERROR("error   : Out of memory!\n");
    Release();
    return -1;
  }
  // Capture requests take their size from this window, so it has to match the size the frame was
  // allocated with.
  v4l::fg_set_capture_window(grabber, 0, 0, width, height);
  return 0;
}

void CameraV4L::MainQuit() { Release(); }

void CameraV4L::Main() {
  // Only positive levels are sent; the default of -1 keeps what the device has.
  if (brightness > 0) v4l::fg_set_brightness(grabber, brightness);
  if (hue > 0) v4l::fg_set_hue(grabber, hue);
  if (colour > 0) v4l::fg_set_colour(grabber, colour);
  if (contrast > 0) v4l::fg_set_contrast(grabber, contrast);
  last_publish = 0;
  int frameno = 0;
  for (;;) {
    // Pausing at the top of the loop also covers the turn after a failed grab, so a failing device
    // does not make it spin. The default of 10000000 ns is 0.01 s.
    capture_pause(sleep_nsec / 1e9);
    TestCancel();
    ProcessMessages();
    bool grabbed = read_mode ? v4l::fg_read(grabber, frame) > 0
                             : v4l::fg_grab_frame(grabber, frame) != NULL;
    // A failed grab publishes and saves nothing: the buffer holds no new
    // picture.
    if (!grabbed) continue;
    // This has to come before the save, since in YUV420P mode it fills the converted frame that is
    // written out.
    RefreshData();
    if (save) {
      char name[32];
      snprintf(name, sizeof name, "click-%04d.ppm", frameno++);
      v4l::frame_save(yuv420p_ ? rgb_converted_frame : frame, name);
    }
  }
}

// Builds the record in one of three ways: from an ov519 frame, from a JPEG palette frame or from
// raw pixels. An early return after the allocation frees the record; once handed to Publish it is
// not touched again.
void CameraV4L::RefreshData() {
  dravex_camera_data_t* data = (dravex_camera_data_t*)calloc(1, sizeof *data);
  if (!data) {
    DRAVEX_ERROR("error   : Out of memory!\n");
    return;
  }
  data->width = (uint32_t)width;
  data->height = (uint32_t)height;
  data->bpp = (uint32_t)depth;
  data->format = (uint32_t)format;
  data->fdiv = 0;
  data->compression = DRAVEX_CAMERA_COMPRESS_RAW;
  const uint8_t* src = frame->data;
  if (have_ov519) {
    uint16_t count;
    memcpy(&count, frame->data, 2);
    // The first two bytes give the length in units of 8 bytes: a count of 1000 means 8000 bytes of
    // image after them. The largest count gives 524280, which can exceed the frame, hence the
    // check below.
    data->image_count = (uint32_t)count * 8;
    if (data->image_count == 0 || (int)data->image_count > frame->size - 2) {
      free(data);
      return;
    }
    data->compression = DRAVEX_CAMERA_COMPRESS_JPEG;
    src = frame->data + 2;
  } else if (grabber->picture.palette == v4l1::kPaletteJpeg) {
    uint32_t len;
    memcpy(&len, frame->data, 4);
    src = frame->data + 4;
    // The size test stands first so that the two marker bytes are read only from a frame that has
    // them. A JPEG image starts with FF D8.
    if (frame->size < 6 || len < 2 || len > (uint32_t)(frame->size - 4) || src[0] != 0xFF ||
        src[1] != 0xD8) {
      DRAVEX_ERROR("error   : Not an JPEG image...\n");
      free(data);
      return;
    }
    data->image_count = len;
    data->compression = DRAVEX_CAMERA_COMPRESS_JPEG;
  } else {
    // For example, 640 x 480 at depth 24 gives 921600 bytes.
    data->image_count = (uint32_t)(width * height * depth / 8);
    if (yuv420p_) {
      // BGR is chosen because the loop below swaps red and blue for 24-bit raw images, so the
      // published bytes end up as RGB.
      v4l::ccvt_420p_bgr24(width, height, frame->data, rgb_converted_frame->data);
      src = rgb_converted_frame->data;
    }
  }
  data->image = (uint8_t*)malloc(data->image_count ? data->image_count : 1);
  if (!data->image) {
    DRAVEX_ERROR("error   : Out of memory!\n");
    free(data);
    return;
  }
  uint8_t* dst = data->image;
  size_t pixels = (size_t)width * height;
  // JPEG mode has depth 24 too, so the test for raw data keeps compressed bytes from being
  // swapped.
  if (data->compression == DRAVEX_CAMERA_COMPRESS_RAW && depth == 24) {
    for (size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  } else if (data->compression == DRAVEX_CAMERA_COMPRESS_RAW && depth == 32) {
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  } else {
    memcpy(dst, src, data->image_count);
  }

  if (publish_interval) {
    double now_s = 0;
    GlobalTime->GetTimeDouble(&now_s);
    double now = floor(now_s);
    // Times are whole seconds. With an interval of 5 and a last full image at 100, a frame at
    // 104.9 counts as 104 and goes out empty, and one at 105.0 goes out in full.
    if (now - last_publish < publish_interval) {
      // Between full images: an empty record keeps the data stream going.
      data->width = data->height = data->bpp = data->image_count = 0;
      free(data->image);
      data->image = NULL;
    } else {
      last_publish = now;
    }
  }
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, data, sizeof *data,
          NULL, false);
}

Driver* CameraV4L_Init(ConfigFile* cf, int section) { return new CameraV4L(cf, section); }

void camerav4l_Register(DriverTable* table) { table->AddDriver("camerav4l", CameraV4L_Init); }
