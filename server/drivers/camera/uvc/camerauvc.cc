/*
 * Serves JPEG images from a USB camera: the driver thread has a UvcInterface read a frame, copies
 * it out and publishes it. MainSetup has to open the device before Main loops, and MainQuit closes
 * it again. The interface object and the data record live as long as the driver, while an image
 * buffer lives for one turn of the loop.
 */
#include "camerauvc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capturedevice.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "uvcinterface.h"

namespace {

// The pause after a frame that could not be had, before the next try.
const double kRetryPause = 0.1;

void Say(const char* line) {
  // The flush makes the line appear at once even when stdout is a pipe or a file and so fully
  // buffered.
  printf("%s\n", line);
  fflush(stdout);
}

}  // namespace

CameraUvc::CameraUvc(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_CAMERA_CODE),
      ui(NULL) {
  memset(&data, 0, sizeof data);
  dev_ = capture_device(CaptureApi::kV4l2);
  const char* port = cf->ReadString(section, "port", "/dev/video0");
  int width = cf->ReadTupleInt(section, "size", 0, 320);
  int height = cf->ReadTupleInt(section, "size", 1, 240);
  // The interface gets only a raw pointer, so dev_ has to hold the capture device for as long as
  // ui exists.
  ui = new UvcInterface(dev_.get(), port, width, height);
}

// The body runs before the members are destroyed, so ui goes while dev_ still holds its device.
CameraUvc::~CameraUvc() { delete ui; }

int CameraUvc::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

int CameraUvc::MainSetup() {
  Say("CameraUvc: Driver initialising");
  if (ui->Open() != 0) {
    DRAVEX_ERROR("error   : CameraUvc: Error setting up video capture!\n");
    SetError(-1);
    return -1;
  }
  Say("CameraUvc: Driver initialisation done");
  return 0;
}

void CameraUvc::MainQuit() {
  Say("CameraUvc: Driver shutting down");
  ui->Close();
  Say("CameraUvc: Driver shutdown complete");
}

void CameraUvc::Main() {
  for (;;) {
    // No image buffer is held at this point, so leaving the loop here leaks none.
    TestCancel();
    ProcessMessages();
    ui->Read();
    int size = ui->GetFrameSize();
    if (size <= 0) {
      // Nothing new: no stale image again, and a short pause before the
      // next try.
      capture_pause(kRetryPause);
      continue;
    }
    data.width = (uint32_t)ui->GetWidth();
    data.height = (uint32_t)ui->GetHeight();
    data.bpp = 24;
    data.format = DRAVEX_CAMERA_FORMAT_RGB888;
    data.fdiv = 1;
    data.compression = DRAVEX_CAMERA_COMPRESS_JPEG;
    // For compressed data this is the byte count of the JPEG image, not width * height * 3.
    data.image_count = (uint32_t)size;
    data.image = (uint8_t*)malloc((size_t)size);
    if (!data.image) {
      DRAVEX_ERROR("error   : Out of memory!\n");
      continue;
    }
    ui->CopyFrame(data.image);
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, &data, sizeof data,
            NULL, true);
    free(data.image);
    data.image = NULL;
  }
}

Driver* CameraUvc_Init(ConfigFile* cf, int section) { return new CameraUvc(cf, section); }

void camerauvc_Register(DriverTable* table) { table->AddDriver("camerauvc", CameraUvc_Init); }
