// "camfilter": a camera device whose images are another camera's passed
// through a per-pixel threshold filter on each colour channel and on the
// grey level. The output is always raw 24-bit RGB.
#ifndef DRAVEX_DRIVERS_CAMFILTER_H
#define DRAVEX_DRIVERS_CAMFILTER_H

#include <stdint.h>

#include <vector>

#include "imagestage.h"

class DriverTable;

class CamFilter : public ImageStage {
 public:
  CamFilter(ConfigFile* cf, int section);
  ~CamFilter() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                     void* data) override;

  // The filter's settings, one set per channel (red, green, blue, grey).
  struct Channel {
    int min = -1, max = -1;  // negative: that test is off
    int above = 255, below = 0;
    int passed = -1;
  };
  struct Settings {
    int max_color_only = 0;
    Channel ch[4];  // r, g, b, grey; grey's passed is grey_passed
  };
  // Filters one RGB pixel.
  static void FilterPixel(const Settings& s, const uint8_t* rgb_in, uint8_t* rgb_out);
  // Filters pixels RGB pixels from in to out.
  static void FilterRgb(const Settings& s, const uint8_t* in, size_t pixels,
                        uint8_t* out);

 private:
  // 0 when the image was filtered and published.
  int FilterImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in);

  std::vector<uint8_t> work_;
  Settings settings_;
};

Driver* CamFilter_Init(ConfigFile* cf, int section);
void camfilter_Register(DriverTable* table);

#endif
