// "cmvision": blobs of calibrated colours in a camera's images, served as a
// blobfinder device. Each image is turned into RGB (a raw 24- or 32-bit
// image, or a JPEG one), then UYVY, and segmented by CMVision; every region
// of channels 0 to 31 becomes a blob. Clients read and change a channel's
// thresholds with the colour requests.
//
// The worker does everything: it waits on the driver's queue for images
// and requests, and owns the segmenter, the buffers and the record.
#ifndef DRAVEX_DRIVERS_CMVISIONBF_H
#define DRAVEX_DRIVERS_CMVISIONBF_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class CMVision;
class ConfigFile;
class Device;
class DriverTable;

class CMVisionBF : public ThreadedDriver {
 public:
  CMVisionBF(ConfigFile* cf, int section);
  ~CMVisionBF() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

  // A region's centroid coordinate as a blob's: plus 0.5, rounded to the
  // nearest whole number, halves to even.
  static uint32_t BlobCoordinate(float centroid);

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Handles one camera image; false when it is not handled.
  bool ProcessImage(const dravex_camera_data_t* image);
  void ProcessImageData();
  void TestPattern();
  void Print();
  void ProcessBlobfinderReqSetColor(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data);
  void ProcessBlobfinderReqGetColor(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data);

  int debuglevel = 0;
  uint16_t width = 0, height = 0;
  std::vector<unsigned char> uyvy;
  std::vector<unsigned char> rgb;
  const char* colorfile = "";
  uint16_t minblobarea = 20, maxblobarea = 0;
  dravex_blobfinder_data_t blob_data{};
  std::vector<dravex_blobfinder_blob_t> blobs;
  dravex_devaddr_t camera_addr{};
  Device* camera = nullptr;
  std::unique_ptr<CMVision> mVision;
  // The segmentation could not be set up for this set-up: images are
  // dropped until the next one.
  bool vision_failed = false;
};

Driver* CMVision_Init(ConfigFile* cf, int section);
void cmvision_Register(DriverTable* table);

#endif
