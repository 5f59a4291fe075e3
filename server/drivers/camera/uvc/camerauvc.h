// "camerauvc": a USB video class camera's motion-JPEG frames, each made a
// complete JPEG image, served compressed as camera data.
#ifndef DRAVEX_DRIVERS_CAMERAUVC_H
#define DRAVEX_DRIVERS_CAMERAUVC_H

#include <memory>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class CaptureDevice;
class DriverTable;
class UvcInterface;

class CameraUvc : public ThreadedDriver {
 public:
  CameraUvc(ConfigFile* cf, int section);
  ~CameraUvc() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

 private:
  std::shared_ptr<CaptureDevice> dev_;
  UvcInterface* ui;
  dravex_camera_data_t data;
};

Driver* CameraUvc_Init(ConfigFile* cf, int section);
void camerauvc_Register(DriverTable* table);

#endif
