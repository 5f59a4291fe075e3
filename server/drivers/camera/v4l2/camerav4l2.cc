/*
 * Turns the configuration into a list of input channels and camera interfaces, then runs a worker
 * loop that grabs, copies and publishes frames. The constructor just reads and checks settings;
 * MainSetup opens the device and Main does the grabbing. sources[i] and provided[i] belong
 * together, and current_source says which pair the frames now come from. fg and started hold the
 * device state: no fg means closed, fg without started means open but not streaming, and Main
 * picks its recovery step from these two.
 */
#include "camerav4l2.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "capturedevice.h"
#include "v4l2capture.h"

namespace {

struct PixelMode {
  const char* name;
  int format;
  // Bits per pixel after conversion, not as delivered: RGBP arrives as 16 bits but is listed as
  // 24. depth / 8 has to equal the out_bpp of the same mode in the capture code, or open_fg
  // refuses to open.
  int depth;
  int mjpeg;
};

const PixelMode kPixelModes[] = {
    {"GREY", DRAVEX_CAMERA_FORMAT_MONO8, 8, 0},  {"RGBP", DRAVEX_CAMERA_FORMAT_RGB888, 24, 0},
    {"BGR3", DRAVEX_CAMERA_FORMAT_RGB888, 24, 0}, {"BGR4", DRAVEX_CAMERA_FORMAT_RGB888, 32, 0},
    {"RGB3", DRAVEX_CAMERA_FORMAT_RGB888, 24, 0}, {"RGB4", DRAVEX_CAMERA_FORMAT_RGB888, 32, 0},
    {"BA81", DRAVEX_CAMERA_FORMAT_RGB888, 24, 0}, {"MJPG", DRAVEX_CAMERA_FORMAT_RGB888, 24, 1},
};

// How long a worker waits before it tries a lost device again.
const double kReopenPause = 1.0;

}  // namespace

CameraV4L2::CameraV4L2(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      started(0),
      port(NULL),
      mode(NULL),
      buffers(2),
      source_count(0),
      current_source(0),
      fg(NULL),
      norm(NULL),
      width(0),
      height(0),
      depth(0),
      sleep_nsec(10000000),
      settle_time(0.5),
      skip_frames(10),
      format(0),
      failsafe(0),
      mjpeg(0),
      next_source(0) {
  memset(sources, 0, sizeof sources);
  memset(provided, 0, sizeof provided);
  dev_ = capture_device(CaptureApi::kV4l2);

  source_count = cf->GetTupleCount(section, "sources");
  // A list that is absent or has more than CAMERAV4L2_MAX_SOURCES entries is dropped as a whole,
  // not cut short, because sources and provided are fixed arrays of that size.
  if (source_count < 1 || source_count > CAMERAV4L2_MAX_SOURCES) {
    DRAVEX_WARN("warning : Implicitly using channel 0\n");
    source_count = 1;
    sources[0] = 0;
    if (AddInterface(&provided[0], cf, section, DRAVEX_CAMERA_CODE, NULL) != 0) {
      SetError(-1);
      return;
    }
  } else {
    for (int i = 0; i < source_count; ++i) {
      sources[i] = cf->ReadTupleInt(section, "sources", i, -1);
      if (sources[i] < 0) {
        DRAVEX_ERROR("error   : Invalid channel number %d for source %d\n", sources[i], i);
        SetError(-1);
        return;
      }
      // The label ties a channel to its own "provides" entry: channel 2 looks for the key "ch2".
      char label[32];
      snprintf(label, sizeof label, "ch%d", sources[i]);
      if (cf->ReadDeviceAddr(&provided[i], section, "provides", DRAVEX_CAMERA_CODE, -1,
                             label) != 0) {
        DRAVEX_ERROR("error   : Cannot provide device %s\n", label);
        SetError(-1);
        return;
      }
      if (AddInterface(provided[i]) != 0) {
        SetError(-1);
        return;
      }
    }
  }

  port = cf->ReadString(section, "port", "/dev/video0");
  mode = cf->ReadString(section, "mode", "BGR3");
  if (!port || !mode) {
    SetError(-1);
    return;
  }
  const PixelMode* pm = NULL;
  for (const PixelMode& m : kPixelModes)
    if (strcmp(m.name, mode) == 0) pm = &m;
  if (!pm) {
    DRAVEX_ERROR("error   : Unknown pixel format\n");
    SetError(-1);
    return;
  }
  format = pm->format;
  depth = pm->depth;
  mjpeg = pm->mjpeg;

  norm = cf->ReadString(section, "norm", "NTSC");
  if (!norm) {
    SetError(-1);
    return;
  }
  // The norm sets the default size, and any other name, SECAM included, gets 320 x 240. A "size"
  // tuple replaces it, but only when it has exactly two values.
  if (strcmp(norm, "NTSC") == 0) {
    width = 640;
    height = 480;
  } else if (strcmp(norm, "PAL") == 0) {
    width = 768;
    height = 576;
  } else {
    width = 320;
    height = 240;
  }
  if (cf->GetTupleCount(section, "size") == 2) {
    width = cf->ReadTupleInt(section, "size", 0, width);
    height = cf->ReadTupleInt(section, "size", 1, height);
  }
  if (width < 1 || height < 1) {
    DRAVEX_ERROR("error   : Invalid image size %d x %d\n", width, height);
    SetError(-1);
    return;
  }
  buffers = cf->ReadInt(section, "buffers", 2);
  if (buffers < 1) {
    DRAVEX_ERROR("error   : Invalid number of buffers %d\n", buffers);
    SetError(-1);
    return;
  }
  sleep_nsec = cf->ReadInt(section, "sleep_nsec", 10000000);
  if (sleep_nsec < 0) {
    DRAVEX_ERROR("error   : Invalid sleep_nsec %d\n", sleep_nsec);
    SetError(-1);
    return;
  }
  settle_time = cf->ReadFloat(section, "settle_time", 0.5);
  skip_frames = cf->ReadInt(section, "skip_frames", 10);
  failsafe = cf->ReadInt(section, "failsafe", 0);
}

CameraV4L2::~CameraV4L2() { CloseDevice(); }

// No request is handled here; each message is answered with -1.
int CameraV4L2::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

// Does nothing when already closed, so setup, recovery, shutdown and the destructor can all call
// it in any order. Clearing fg and started together keeps Main from using a stale grabber.
void CameraV4L2::CloseDevice() {
  if (!fg) return;
  if (started) v4l2capture::stop_grab(fg);
  started = 0;
  v4l2capture::close_fg(fg);
  fg = NULL;
}

int CameraV4L2::setSource() {
  if (!fg) return -1;
  if (started) {
    v4l2capture::stop_grab(fg);
    started = 0;
  }
  // next_source moves on once the channel is set, before the grab starts. With three sources it
  // runs 0, 1, 2, 0; if set_channel fails it stays, so the next call tries the same source, while
  // a failed start_grab leaves it on the following one.
  int channel = sources[next_source];
  if (v4l2capture::set_channel(fg, channel, norm) < 0) {
    DRAVEX_ERROR("error   : Cannot set channel %d\n", channel);
    return -1;
  }
  current_source = next_source;
  next_source++;
  if (next_source >= source_count) next_source = 0;
  if (v4l2capture::start_grab(fg) < 0) {
    DRAVEX_ERROR("error   : Cannot start grab on channel %d\n", sources[current_source]);
    return -1;
  }
  started = 1;
  double t0 = 0, now = 0;
  GlobalTime->GetTimeDouble(&t0);
  int skipped = 0;
  for (;;) {
    capture_pause(sleep_nsec / 1e9);
    GlobalTime->GetTimeDouble(&now);
    // Both limits must be met: with the defaults, at least 0.5 s and 10 grabs. Grabs that return
    // nothing count too, so a silent input cannot keep the loop running for ever.
    if (now - t0 >= settle_time && skipped >= skip_frames) return 0;
    if (!v4l2capture::get_image(fg)) DRAVEX_WARN("warning : No frame grabbed\n");
    skipped++;
  }
}

int CameraV4L2::OpenAndSelect() {
  fg = v4l2capture::open_fg(dev_.get(), port, mode, width, height, depth / 8, buffers);
  if (!fg) return -1;
  if (setSource() != 0) {
    CloseDevice();
    return -1;
  }
  return 0;
}

// Closes whatever an earlier run left open, so the node is not opened twice.
int CameraV4L2::MainSetup() {
  CloseDevice();
  // A stop while the picture settles skips MainQuit: close here, then go on
  // stopping.
  try {
    return OpenAndSelect();
  } catch (...) {
    CloseDevice();
    throw;
  }
}

void CameraV4L2::MainQuit() { CloseDevice(); }

void CameraV4L2::Main() {
  for (;;) {
    // This pause comes before every pass, so the branches that continue after a failure do not
    // spin.
    capture_pause(sleep_nsec / 1e9);
    TestCancel();
    ProcessMessages();
    if (!fg) {
      // A device lost in failsafe mode: try again every second, publishing
      // nothing meanwhile.
      capture_pause(kReopenPause);
      TestCancel();
      OpenAndSelect();
      continue;
    }
    if (!started) {
      // The last switch of source failed: try it again.
      setSource();
      continue;
    }
    const uint8_t* frame = v4l2capture::get_image(fg);
    if (!frame) {
      // Without failsafe a missing frame is simply skipped and the device stays open. With it, one
      // missing frame counts as a lost device, which is closed and reopened after a pause.
      if (!failsafe) continue;
      DRAVEX_ERROR("error   : Cannot grab frame\n");
      TestCancel();
      CloseDevice();
      capture_pause(kReopenPause);
      TestCancel();
      OpenAndSelect();
      TestCancel();
      continue;
    }
    dravex_camera_data_t* data = (dravex_camera_data_t*)calloc(1, sizeof *data);
    if (!data) {
      DRAVEX_ERROR("error   : Out of memory\n");
      continue;
    }
    data->width = (uint32_t)width;
    data->height = (uint32_t)height;
    data->bpp = (uint32_t)depth;
    data->format = (uint32_t)format;
    data->fdiv = 0;
    const uint8_t* bytes = frame;
    if (!mjpeg) {
      data->compression = DRAVEX_CAMERA_COMPRESS_RAW;
      // Matches the grabber's frame buffer because open_fg insisted on the same bytes per pixel:
      // 640 x 480 at depth 24 gives 921600 bytes.
      data->image_count = (uint32_t)(width * height * (depth / 8));
    } else {
      data->compression = DRAVEX_CAMERA_COMPRESS_JPEG;
      uint32_t len;
      // In MJPG mode get_image puts the image length in the first four bytes, in host byte order,
      // and the image itself after them. The image must at least hold the JPEG start marker FF D8.
      memcpy(&len, frame, 4);
      bytes = frame + 4;
      if (len < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        DRAVEX_ERROR("error   : Not a JPEG image...\n");
        free(data);
        continue;
      }
      data->image_count = len;
    }
    data->image = (uint8_t*)malloc(data->image_count);
    if (!data->image) {
      DRAVEX_ERROR("error   : Out of memory!\n");
      free(data);
      continue;
    }
    // The copy is needed because frame points into the grabber's own buffer, which the next
    // get_image overwrites, including those made while setSource lets the picture settle.
    memcpy(data->image, bytes, data->image_count);
    Publish(provided[current_source], DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, data,
            sizeof *data, NULL, false);
    // Runs after Publish because setSource changes current_source, which chose the interface for
    // this frame. A single source is never reselected, so its stream runs on without settling
    // again. If the switch fails, failsafe closes the device and the next pass reopens it;
    // otherwise the next pass calls setSource again.
    if (source_count > 1) {
      TestCancel();
      if (setSource() != 0 && failsafe) CloseDevice();
    }
    TestCancel();
  }
}

Driver* CameraV4L2_Init(ConfigFile* cf, int section) { return new CameraV4L2(cf, section); }

void camerav4l2_Register(DriverTable* table) {
  table->AddDriver("camerav4l2", CameraV4L2_Init);
}
