// "camerav4l": one camera device from a capture device of the first
// Video4Linux interface version. Each cycle grabs a frame, turns it into
// the published layout (colour bytes swapped, YUV 4:2:0 converted to RGB,
// or the JPEG data of compressing cameras passed on) and publishes it; with
// "save" set every grabbed frame is also written to click-NNNN.ppm.
#ifndef DRAVEX_DRIVERS_CAMERAV4L_H
#define DRAVEX_DRIVERS_CAMERAV4L_H

#include <memory>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class CaptureDevice;
class DriverTable;
namespace v4l {
struct fg_grabber;
struct fg_frame;
}

class CameraV4L : public ThreadedDriver {
 public:
  CameraV4L(ConfigFile* cf, int section);
  ~CameraV4L() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Publishes the frame just grabbed.
  void RefreshData();

 private:
  void Release();

  const char* port;
  int source;
  int norm;
  int depth;
  int format;
  const char* mode;
  int width, height;
  v4l::fg_grabber* grabber;
  int max_buffer;
  v4l::fg_frame* frame;
  v4l::fg_frame* rgb_converted_frame;
  int save, have_ov519;
  int brightness, hue, colour, contrast;
  int read_mode;
  int publish_interval;
  int sleep_nsec;
  double last_publish;

  std::shared_ptr<CaptureDevice> dev_;
  bool yuv420p_ = false;
};

Driver* CameraV4L_Init(ConfigFile* cf, int section);
void camerav4l_Register(DriverTable* table);

#endif
