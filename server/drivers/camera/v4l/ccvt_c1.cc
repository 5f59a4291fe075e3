/*
 * Converts planar YUV 4:2:0 pictures to packed pixels of 3 or 4 bytes. ccvt_420p does the work for
 * each output order, and the named wrappers only pick the order. The target must be a separate
 * buffer with room for width * height pixels.
 */
#include "ccvt_c1.h"

#include <stdint.h>

namespace v4l {

namespace {

inline uint8_t Clamp(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void ccvt_420p(int width, int height, const void* src, void* dst, int order) {
  if (width < 2 || height < 2 || (width & 1) || (height & 1)) return;
  const uint8_t* py = static_cast<const uint8_t*>(src);
  const uint8_t* pu = py + width * height;
  const uint8_t* pv = pu + (width * height) / 4;
  uint8_t* out = static_cast<uint8_t*>(dst);
  bool bgr = order == CCVT_BGR || order == CCVT_BGR0;
  bool four = order == CCVT_RGB0 || order == CCVT_BGR0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* urow = pu + (y / 2) * (width / 2);
    const uint8_t* vrow = pv + (y / 2) * (width / 2);
    for (int x = 0; x < width; ++x) {
      // Scaled by 256 like the coefficients, 359 standing for about 1.402. A luminance of 100 with
      // v = 28 gives red (25600 + 10052) >> 8 = 139.
      int y8 = py[y * width + x] * 256;
      int u = urow[x / 2] - 128;
      int v = vrow[x / 2] - 128;
      // Arithmetic shifts: each result rounds toward minus infinity.
      uint8_t r = Clamp((y8 + 359 * v) >> 8);
      uint8_t g = Clamp((y8 - 88 * u - 183 * v) >> 8);
      uint8_t b = Clamp((y8 + 454 * u) >> 8);
      out[0] = bgr ? b : r;
      out[1] = g;
      out[2] = bgr ? r : b;
      if (four) {
        out[3] = 0;
        out += 4;
      } else {
        out += 3;
      }
    }
  }
}

void ccvt_420p_rgb24(int width, int height, const void* src, void* dst) {
  ccvt_420p(width, height, src, dst, CCVT_RGB);
}
void ccvt_420p_bgr24(int width, int height, const void* src, void* dst) {
  ccvt_420p(width, height, src, dst, CCVT_BGR);
}
void ccvt_420p_rgb32(int width, int height, const void* src, void* dst) {
  ccvt_420p(width, height, src, dst, CCVT_RGB0);
}
void ccvt_420p_bgr32(int width, int height, const void* src, void* dst) {
  ccvt_420p(width, height, src, dst, CCVT_BGR0);
}

}  // namespace v4l
