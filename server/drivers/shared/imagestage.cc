/*
 * The constructor reads the two camera addresses, MainSetup subscribes to the input camera, Main
 * handles the queued messages and MainQuit unsubscribes. The camera pointer is shared by these
 * steps and is NULL whenever no subscription stands. A derived driver can pick out input frames
 * with IsInputImage and bring their pixels to RGB with camera_raw_to_rgb.
 */
#include "imagestage.h"

#include <string.h>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"

ImageStage::ImageStage(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      camera(NULL) {
  memset(&camera_addr, 0, sizeof camera_addr);
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", DRAVEX_CAMERA_CODE, -1,
                         NULL) != 0 ||
      AddInterface(provided_addr) != 0) {
    SetError(-1);
    return;
  }
  if (cf->ReadDeviceAddr(&camera_addr, section, "requires", DRAVEX_CAMERA_CODE, -1,
                         NULL) != 0) {
    SetError(-1);
    return;
  }
}

int ImageStage::MainSetup() {
  if (Device::MatchDeviceAddress(camera_addr, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  camera = deviceTable ? deviceTable->GetDevice(camera_addr, true) : NULL;
  if (!camera) {
    DRAVEX_ERROR("error   : unable to locate suitable camera device\n");
    return -1;
  }
  if (camera->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to camera device\n");
    // Reset so that MainQuit skips the Unsubscribe for a subscription that was refused.
    camera = NULL;
    return -1;
  }
  return 0;
}

void ImageStage::MainQuit() {
  if (camera) camera->Unsubscribe(incoming_queue);
  camera = NULL;
}

void ImageStage::Main() {
  // The loop has no exit of its own, so clean-up belongs in MainQuit and not after it.
  for (;;) {
    Wait(0);
    ProcessMessages();
  }
}

bool ImageStage::IsInputImage(dravex_msghdr_t* hdr) const {
  return Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE,
                               camera_addr);
}

const uint8_t* camera_raw_to_rgb(const dravex_camera_data_t* in,
                                 std::vector<uint8_t>* work, bool warn_short) {
  if (in->bpp != 8 && in->bpp != 24 && in->bpp != 32) {
    DRAVEX_WARN("warning : unsupported image depth (not good)\n");
    return NULL;
  }
  // Widened before the product, so that 70000 x 70000 pixels do not wrap in 32 bits where size_t
  // has 64.
  size_t pixels = (size_t)in->width * in->height;
  // An image of 640 x 480 at 24 bits needs 921600 bytes; more than that is accepted and the
  // surplus ignored.
  size_t need = pixels * (in->bpp / 8);
  if (in->image_count < need || (need && !in->image)) {
    if (warn_short)
      DRAVEX_WARN("warning : camera image of %ux%u at %u bits holds %u bytes, not %zu\n",
                  in->width, in->height, in->bpp, in->image_count, need);
    return NULL;
  }
  // This result points into the message's own pixels and lasts only as long as they do, while the
  // other depths return a pointer into work, valid until work is next changed.
  if (in->bpp == 24) return in->image;
  work->resize(pixels * 3);
  uint8_t* out = work->data();
  const uint8_t* src = in->image;
  if (in->bpp == 8) {
    for (size_t i = 0; i < pixels; ++i, out += 3) out[0] = out[1] = out[2] = src[i];
  } else {
    // Reads 4 bytes and writes 3 for each pixel: the fourth source byte is dropped and the order
    // of the others kept.
    for (size_t i = 0; i < pixels; ++i, out += 3, src += 4) {
      out[0] = src[0];
      out[1] = src[1];
      out[2] = src[2];
    }
  }
  return work->data();
}
