// "cmucam2": a CMUcam2 colour-tracking camera with its two-servo pan-tilt
// head. In blob mode it tracks each configured colour in turn and serves
// one blob per colour seen as a blobfinder device; in camera mode it serves
// whole RGB frames as a camera device. In both it serves the head as a ptz
// device, in radians: the servos take whole degrees, and the driver
// converts at this boundary.
//
// The worker does all camera traffic, and ProcessMessage runs in it, so
// the driver's state needs no lock.
#ifndef DRAVEX_DRIVERS_CMUCAM2_H
#define DRAVEX_DRIVERS_CMUCAM2_H

#include <memory>
#include <vector>

#include "cmucam_serial.h"
#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class Cmucam2 : public ThreadedDriver {
 public:
  // The most colours a configuration may track.
  static const int kMaxBlobs = 1024;

  Cmucam2(ConfigFile* cf, int section);
  ~Cmucam2() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  void PublishPtz();
  // False when the camera's tracking packet did not come: the worker ends.
  bool BlobCycle();
  // False when no frame came: the worker ends.
  bool FrameCycle();
  void MoveServo(float radians, int* stored, int servo);

  int port_fd = -1;
  int num_blobs = 0;
  const char* device_path = nullptr;
  std::vector<color_config> colours;
  dravex_devaddr_t blobfinder_addr{};
  dravex_blobfinder_data_t blob_data{};
  dravex_devaddr_t ptz_addr{};
  dravex_ptz_data_t ptz_data{};
  dravex_devaddr_t camera_addr{};
  dravex_camera_data_t camera_data{};
  bool has_blobfinder = false, has_ptz = false, has_camera = false;
  int pan = 0, tilt = 0;  // degrees, as last commanded
  int mode = 1;           // 1 blobs, 2 frames

  // The worker's buffers, made when it starts and released when it ends.
  std::vector<dravex_blobfinder_blob_t> blobs;
  std::unique_ptr<packet_f> frame;
  std::vector<uint8_t> image;
};

Driver* Cmucam2_Init(ConfigFile* cf, int section);
void cmucam2_Register(DriverTable* table);

#endif
