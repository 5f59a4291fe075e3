// "camerav4l2": the frames of a Video4Linux2 capture device as camera data.
// A grabber card's inputs are served as one camera device each; with two or
// more, the driver switches to the next input after every published frame,
// lets the picture settle and publishes that input's next frame on its own
// device.
#ifndef DRAVEX_DRIVERS_CAMERAV4L2_H
#define DRAVEX_DRIVERS_CAMERAV4L2_H

#include <memory>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class CaptureDevice;
class DriverTable;
namespace v4l2capture {
struct Grabber;
}

#define CAMERAV4L2_MAX_SOURCES 10

class CameraV4L2 : public ThreadedDriver {
 public:
  CameraV4L2(ConfigFile* cf, int section);
  ~CameraV4L2() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Switches to the source next_source; 0, or -1.
  int setSource();

 private:
  // Opens the device and selects the next source; 0, or -1 with the device
  // closed again.
  int OpenAndSelect();
  void CloseDevice();
  void PublishFrame(const uint8_t* frame);

  int started;
  const char* port;
  const char* mode;
  int buffers;
  int source_count;
  int sources[CAMERAV4L2_MAX_SOURCES];
  int current_source;
  dravex_devaddr_t provided[CAMERAV4L2_MAX_SOURCES];
  v4l2capture::Grabber* fg;
  const char* norm;
  int width, height;
  int depth;
  int sleep_nsec;
  double settle_time;
  int skip_frames;
  int format;
  int failsafe;
  int mjpeg;
  int next_source;

  std::shared_ptr<CaptureDevice> dev_;
};

Driver* CameraV4L2_Init(ConfigFile* cf, int section);
void camerav4l2_Register(DriverTable* table);

#endif
