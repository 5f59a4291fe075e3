// The e-puck's camera: the window set up through the robot-side program,
// checked against the sensor, images read whole, and the images of the
// PO3030K, which is mounted turned by 90 degrees, turned upright.
#ifndef DRAVEX_DRIVERS_EPUCK_CAMERA_H
#define DRAVEX_DRIVERS_EPUCK_CAMERA_H

#include <stdexcept>
#include <string>
#include <vector>

#include "epuckInterface.h"

class EpuckCamera : public EpuckInterface {
 public:
  enum ColorModes { GREY_SCALE_MODE = 0, RGB_565_MODE = 1, YUV_MODE = 2 };

  static const unsigned PO3030K = 0x3030;
  static const unsigned PO6030K = 0x6030;
  // The largest image the robot-side program sends, bytes.
  static const unsigned MAX_IMAGE_SIZE = 6500;

  class camera_version_error : public std::logic_error {
   public:
    explicit camera_version_error(int version) : std::logic_error(make_what(version)) {}

   private:
    static std::string make_what(int version);
  };

  class window_length_error : public std::length_error {
   public:
    explicit window_length_error(const std::string& text) : std::length_error(text) {}
    window_length_error(int max_width, int max_height)
        : std::length_error(make_what(max_width, max_height)) {}

   private:
    static std::string make_what(int max_width, int max_height);
  };

  class window_out_of_range : public std::out_of_range {
   public:
    explicit window_out_of_range(const std::string& text) : std::out_of_range(text) {}
  };

  // Stores the window and computes the image size; talks to no one. The
  // factors must be above 0 (the driver refuses 0 before).
  EpuckCamera(const SerialPort* port, unsigned x1, unsigned y1, unsigned width, unsigned height,
              unsigned width_factor, unsigned height_factor, ColorModes mode);

  // Reads the sensor version, checks the window and sends it.
  void Initialize();
  std::string GetCameraVersion() const;
  void GetCameraData(unsigned& width, unsigned& height, ColorModes& mode) const;
  unsigned ImageSize() const { return imageSize; }
  // One image into out, which holds ImageSize() bytes.
  void GetImage(unsigned char* out);
  void checkCameraParameters() const;
  // The PO3030K's buffer of W runs of H pixels as H rows of W pixels.
  template <class T>
  void processTmpImage(T* out) const;

 private:
  unsigned sensor_x1, sensor_y1, sensor_width, sensor_height;
  unsigned zoom_fact_width, zoom_fact_height;
  ColorModes colorMode;
  bool twoBytesPerPixel;
  unsigned imageSize;
  unsigned imagePixelsNumber;
  unsigned imageWidth, imageHeight;
  unsigned cameraVersion = 0;
  std::vector<unsigned char> tmpImage;
  bool tmpImageAllocated = false;
};

#endif
