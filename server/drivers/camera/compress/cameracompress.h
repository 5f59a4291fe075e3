// "cameracompress" turns another camera's raw images into JPEG images, to
// save bandwidth to clients; "camerauncompress" turns JPEG images back into
// raw 24-bit RGB for consumers that need pixels. Each serves a camera device
// of its own and can write every image it produces to a file
// (click-NNNN.jpeg or click-NNNN.ppm in the working directory).
#ifndef DRAVEX_DRIVERS_CAMERACOMPRESS_H
#define DRAVEX_DRIVERS_CAMERACOMPRESS_H

#include <stdint.h>

#include <vector>

#include "imagestage.h"

class DriverTable;

class CameraCompress : public ImageStage {
 public:
  CameraCompress(ConfigFile* cf, int section);
  ~CameraCompress() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void MainQuit() override;

  // The quality handed to the JPEG library for a fraction (0.8 gives 80),
  // within 0 to 100.
  static int Quality(double fraction);

 private:
  void ProcessImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in);
  void ReleaseOutput();

  double last_timestamp;
  dravex_camera_data_t data;  // the last output; its image is the driver's
  double image_quality;
  int check_timestamps;
  int save;
  int frameno;
  std::vector<uint8_t> work_;
};

class CameraUncompress : public ImageStage {
 public:
  CameraUncompress(ConfigFile* cf, int section);
  ~CameraUncompress() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 private:
  int ProcessImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in);

  double last_timestamp;
  int save;
  int frameno;
};

Driver* CameraCompress_Init(ConfigFile* cf, int section);
Driver* CameraUncompress_Init(ConfigFile* cf, int section);
void cameracompress_Register(DriverTable* table);
void camerauncompress_Register(DriverTable* table);

#endif
