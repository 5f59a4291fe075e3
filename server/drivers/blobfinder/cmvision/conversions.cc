// RGB to UYVY for the colour segmentation.
#include "conversions.h"

namespace {

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A right shift by 10 that rounds toward minus infinity whatever the
// compiler does with negative operands.
int Shift10(int v) { return v >= 0 ? v >> 10 : -((-v + 1023) >> 10); }

}  // namespace

YuvColour RgbToYuv(int r, int g, int b) {
  YuvColour c;
  c.y = Clamp(Shift10(306 * r + 601 * g + 117 * b));
  c.u = Clamp(Shift10(-172 * r - 340 * g + 512 * b) + 128);
  c.v = Clamp(Shift10(512 * r - 429 * g - 83 * b) + 128);
  return c;
}

void rgb2uyvy(const unsigned char* rgb, unsigned char* uyvy, int64_t pixels) {
  int64_t i = 0;
  for (; i + 1 < pixels; i += 2, rgb += 6, uyvy += 4) {
    YuvColour a = RgbToYuv(rgb[0], rgb[1], rgb[2]);
    YuvColour b = RgbToYuv(rgb[3], rgb[4], rgb[5]);
    uyvy[0] = (unsigned char)((a.u + b.u) >> 1);
    uyvy[1] = (unsigned char)a.y;
    uyvy[2] = (unsigned char)((a.v + b.v) >> 1);
    uyvy[3] = (unsigned char)b.y;
  }
  if (i < pixels) {
    YuvColour a = RgbToYuv(rgb[0], rgb[1], rgb[2]);
    uyvy[0] = (unsigned char)a.u;
    uyvy[1] = (unsigned char)a.y;
    uyvy[2] = (unsigned char)a.v;
    uyvy[3] = (unsigned char)a.y;
  }
}
