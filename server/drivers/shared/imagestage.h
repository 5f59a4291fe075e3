// The base of the drivers that serve a camera device computed from another
// camera device's images (filtering, JPEG coding): the input camera named
// under "requires", subscribed by the worker while the driver's own device
// has subscribers, and the worker that handles each image as it comes.
#ifndef DRAVEX_DRIVERS_IMAGESTAGE_H
#define DRAVEX_DRIVERS_IMAGESTAGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class Device;

class ImageStage : public ThreadedDriver {
 public:
  // Reads the provided camera device and then the required one; a missing
  // entry fails the driver.
  ImageStage(ConfigFile* cf, int section);

  int MainSetup() override;
  void MainQuit() override;
  void Main() override;

 protected:
  // A data image of the input camera.
  bool IsInputImage(dravex_msghdr_t* hdr) const;

  dravex_devaddr_t camera_addr;
  Device* camera;
};

// The pixels of a raw image as 3-byte RGB: the image itself for 24 bits, an
// expansion into work for 8 (grey) and 32 bits. NULL for any other depth,
// with the depth warning, and for an image that holds fewer bytes than its
// size says (a warning with the counts when warn_short is set).
const uint8_t* camera_raw_to_rgb(const dravex_camera_data_t* image,
                                 std::vector<uint8_t>* work, bool warn_short);

#endif
