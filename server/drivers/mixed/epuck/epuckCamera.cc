// The e-puck camera's set-up, checks, image reads and the rotation of the
// PO3030K's images.
#include "epuckCamera.h"

#include <string.h>

#include <sstream>

#include "serialport.h"

// Sets up the e-puck's camera over the serial port and reads its images. The constructor only
// works out the image's size from the sensor window and the zoom; Initialize asks the robot for
// the camera's version, checks the window against it and sends the window. Initialize must run
// before GetImage, which relies on the version and on the buffer made there. Images of a PO3030K
// go through that buffer and are turned by processTmpImage, while others are read straight into
// the caller's memory.
std::string EpuckCamera::camera_version_error::make_what(int version) {
  std::ostringstream s;
  s << "Unknown camera version: 0x" << std::hex << version;
  return s.str();
}

std::string EpuckCamera::window_length_error::make_what(int max_width, int max_height) {
  std::ostringstream s;
  s << "The image width and/or height has exceeded the maximum value.\n"
    << "The image width must has at most " << max_width << " pixels, "
    << "and the height " << max_height << " pixels.";
  return s.str();
}

EpuckCamera::EpuckCamera(const SerialPort* port, unsigned x1, unsigned y1, unsigned width,
                         unsigned height, unsigned width_factor, unsigned height_factor,
                         ColorModes mode)
    : EpuckInterface(port),
      sensor_x1(x1),
      sensor_y1(y1),
      sensor_width(width),
      sensor_height(height),
      zoom_fact_width(width_factor),
      zoom_fact_height(height_factor),
      colorMode(mode) {
  twoBytesPerPixel = mode != GREY_SCALE_MODE;
  // A zoom of 0 gives an empty image instead of a division by zero. The division drops the
  // remainder: 45 pixels at zoom 8 give 5.
  imageWidth = zoom_fact_width ? sensor_width / zoom_fact_width : 0;
  imageHeight = zoom_fact_height ? sensor_height / zoom_fact_height : 0;
  imagePixelsNumber = imageWidth * imageHeight;
  unsigned bytes = mode == GREY_SCALE_MODE ? 1 : (mode == RGB_565_MODE || mode == YUV_MODE) ? 2 : 0;
  // In 64 bits: a large window must fail the size check, not wrap past it.
  unsigned long long size = (unsigned long long)imageWidth * imageHeight * bytes;
  // Held at the largest unsigned value, so that checkCameraParameters still sees it as too large.
  imageSize = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned)size;
}

// Returns quietly or throws. A window may touch the far edge: on a PO6030K, sensor_x1 600 with
// width 40 ends at 640 and passes, while 601 throws.
void EpuckCamera::checkCameraParameters() const {
  if (imageSize > MAX_IMAGE_SIZE)
    throw std::length_error("The e-puck camera image may not be larger than 6500 bytes");
  unsigned max_width, max_height;
  if (cameraVersion == PO3030K) {
    max_width = 480;
    max_height = 640;
  } else if (cameraVersion == PO6030K) {
    max_width = 640;
    max_height = 480;
  } else {
    throw camera_version_error((int)cameraVersion);
  }
  if (sensor_width == 0 || sensor_height == 0)
    throw window_length_error("The sensor width and height must be lager than zero.");
  if (sensor_width > max_width || sensor_height > max_height)
    throw window_length_error((int)max_width, (int)max_height);
  // In 64 bits, so that a huge first column does not wrap into range.
  if ((unsigned long long)sensor_x1 + sensor_width > max_width ||
      (unsigned long long)sensor_y1 + sensor_height > max_height)
    throw window_out_of_range("The windowing of e-puck camera image is out of range");
}

void EpuckCamera::Initialize() {
  SendRequest(CONFIG_CAMERA);
  cameraVersion = serialPort->recvUnsigned();
  // Checked before any of the window is sent, because the limits depend on the version just
  // received.
  checkCameraParameters();
  if (cameraVersion == PO3030K) {
    // The sensor lies on its side: the window goes out transposed.
    serialPort->sendInt((int)sensor_y1);
    serialPort->sendInt((int)sensor_x1);
    serialPort->sendInt((int)sensor_height);
    serialPort->sendInt((int)sensor_width);
    serialPort->sendInt((int)zoom_fact_height);
    serialPort->sendInt((int)zoom_fact_width);
    serialPort->sendInt((int)colorMode);
    tmpImage.assign(imageSize, 0);
    tmpImageAllocated = true;
  } else {
    serialPort->sendInt((int)sensor_x1);
    serialPort->sendInt((int)sensor_y1);
    serialPort->sendInt((int)sensor_width);
    serialPort->sendInt((int)sensor_height);
    serialPort->sendInt((int)zoom_fact_width);
    serialPort->sendInt((int)zoom_fact_height);
    serialPort->sendInt((int)colorMode);
  }
  // The robot's reply is read but not looked at; left unread, it would be taken for the first byte
  // of the next answer.
  serialPort->recvChar();
}

std::string EpuckCamera::GetCameraVersion() const {
  if (cameraVersion == PO3030K) return "PO3030K";
  if (cameraVersion == PO6030K) return "PO6030K";
  throw camera_version_error((int)cameraVersion);
}

// Gives the size after zooming, not that of the sensor window.
void EpuckCamera::GetCameraData(unsigned& width, unsigned& height, ColorModes& mode) const {
  width = imageWidth;
  height = imageHeight;
  mode = colorMode;
}

template <class T>
void EpuckCamera::processTmpImage(T* out) const {
  const unsigned W = imageWidth, H = imageHeight;
  const unsigned n = W * H;
  const unsigned char* in = tmpImage.data();
  for (unsigned i = 0; i < n; ++i) {
    T pixel;
    // Copied bytewise, as the buffers hold plain bytes and need not be aligned for T.
    memcpy(&pixel, in + (size_t)i * sizeof(T), sizeof(T));
    // Pixels arrive column by column, each from the bottom up. With W = 3 and H = 2, pixel 0 goes
    // to row 1, column 0, pixel 1 to row 0, column 0, and pixel 5 to row 0, column 2.
    unsigned row = H - 1 - i % H, column = i / H;
    memcpy(reinterpret_cast<unsigned char*>(out) + ((size_t)row * W + column) * sizeof(T), &pixel,
           sizeof(T));
  }
}

// The template's body is in this source file, so the types used elsewhere must be instantiated
// here.
template void EpuckCamera::processTmpImage<unsigned char>(unsigned char*) const;
template void EpuckCamera::processTmpImage<unsigned short>(unsigned short*) const;

// out must have room for imageSize bytes, whichever way the image is read.
void EpuckCamera::GetImage(unsigned char* out) {
  SendRequest(GET_CAMERA_IMG);
  if (cameraVersion == PO3030K && tmpImageAllocated) {
    serialPort->recvUnsignedCharArray(tmpImage.data(), imageSize);
    if (twoBytesPerPixel)
      processTmpImage(reinterpret_cast<unsigned short*>(out));
    else
      processTmpImage(out);
  } else {
    serialPort->recvUnsignedCharArray(out, imageSize);
  }
}
