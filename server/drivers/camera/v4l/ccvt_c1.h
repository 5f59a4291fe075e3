// YUV 4:2:0 planar to packed RGB or BGR, in fixed-point arithmetic (the
// full-range conversion JPEG's JFIF uses). The source holds width x height
// luminance bytes, then a quarter as many of U and as many of V; width and
// height must be even, else nothing is converted.
#ifndef DRAVEX_DRIVERS_CCVT_C1_H
#define DRAVEX_DRIVERS_CCVT_C1_H

namespace v4l {

// Output orders of ccvt_420p.
enum { CCVT_RGB = 1, CCVT_BGR = 2, CCVT_RGB0 = 3, CCVT_BGR0 = 4 };

void ccvt_420p(int width, int height, const void* src, void* dst, int order);
void ccvt_420p_rgb24(int width, int height, const void* src, void* dst);
void ccvt_420p_bgr24(int width, int height, const void* src, void* dst);
void ccvt_420p_rgb32(int width, int height, const void* src, void* dst);
void ccvt_420p_bgr32(int width, int height, const void* src, void* dst);

}  // namespace v4l

#endif
