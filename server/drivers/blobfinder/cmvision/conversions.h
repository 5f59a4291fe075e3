// Colour conversions of the blob finder: RGB to UYVY with the integer
// BT.601 full-range weights that the colour requests use, so that a colour
// box set through a request matches exactly the pixels it names.
#ifndef DRAVEX_DRIVERS_CMVISION_CONVERSIONS_H
#define DRAVEX_DRIVERS_CMVISION_CONVERSIONS_H

#include <stdint.h>

struct YuvColour {
  int y, u, v;
};

// One RGB colour in YUV, each 0 to 255: Y = (306 R + 601 G + 117 B) >> 10,
// U = ((-172 R - 340 G + 512 B) >> 10) + 128, V = ((512 R - 429 G - 83 B)
// >> 10) + 128, shifts rounding toward minus infinity.
YuvColour RgbToYuv(int r, int g, int b);

// pixels RGB pixels (3 bytes each) into UYVY (2 bytes each: U Y0 V Y1 per
// pair). The two pixels of a pair share the mean of their U and of their V
// (rounded down); an odd last pixel keeps its own. uyvy holds
// ((pixels + 1) / 2) * 4 bytes.
void rgb2uyvy(const unsigned char* rgb, unsigned char* uyvy, int64_t pixels);

#endif
