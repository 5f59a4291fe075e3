// The pixel conversions of the capture functions. Each frame passes through
// one of them, so the common layouts have a vector path (SSSE3, chosen at
// run time) beside the plain one; both give the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "v4l2capture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRAVEX_PIXEL_SIMD 1
#endif

namespace v4l2capture {

namespace {

// Rounds half up, as the vector unit's byte average does.
inline unsigned Avg(unsigned a, unsigned b) { return (a + b + 1) >> 1; }

// Mirrors an index one step outside 0 .. n-1 back inside, so that the
// colour pattern of a Bayer image continues over the border.
inline int Mirror(int i, int n) {
  if (i < 0) return n > 1 ? 1 : 0;
  if (i >= n) return n > 1 ? n - 2 : n - 1;
  return i;
}

void BgrRowPlain(const uint8_t* s, uint8_t* d, int from, int width, int bpp) {
  for (int x = from; x < width; ++x) {
    const uint8_t* p = s + (size_t)x * bpp;
    uint8_t* o = d + (size_t)x * bpp;
    uint8_t b = p[0], g = p[1], r = p[2];
    o[0] = r;
    o[1] = g;
    o[2] = b;
    if (bpp == 4) o[3] = p[3];
  }
}

inline void Rgb565Pixel(const uint8_t* s, uint8_t* o) {
  unsigned p = (unsigned)s[0] | ((unsigned)s[1] << 8);
  unsigned r = (p >> 11) & 0x1f, g = (p >> 5) & 0x3f, b = p & 0x1f;
  o[0] = (uint8_t)((r << 3) | (r >> 2));
  o[1] = (uint8_t)((g << 2) | (g >> 4));
  o[2] = (uint8_t)((b << 3) | (b >> 2));
}

// One pixel of a blue-green / green-red Bayer image from its row (cur),
// the rows around it (up, dn) and the columns beside it (xl, xr). The
// four-neighbour means are means of two pair means.
inline void BayerPixel(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, int xl, int x,
                       int xr, bool odd_row, uint8_t* o) {
  unsigned here = cur[x];
  unsigned across = Avg(cur[xl], cur[xr]);
  unsigned vert = Avg(up[x], dn[x]);
  unsigned cross = Avg(across, vert);
  unsigned diag = Avg(Avg(up[xl], up[xr]), Avg(dn[xl], dn[xr]));
  bool odd_col = x & 1;
  unsigned r, g, b;
  if (!odd_row && !odd_col) {  // blue
    r = diag, g = cross, b = here;
  } else if (odd_row && odd_col) {  // red
    r = here, g = cross, b = diag;
  } else if (!odd_row) {  // green between blues
    r = vert, g = here, b = across;
  } else {  // green between reds
    r = across, g = here, b = vert;
  }
  o[0] = (uint8_t)r;
  o[1] = (uint8_t)g;
  o[2] = (uint8_t)b;
}

#ifdef DRAVEX_PIXEL_SIMD

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// The shuffle masks that interleave three planes of 16 bytes into 48 bytes
// of packed triples: mask[k][c] takes plane c's bytes into output block k.
struct Interleave {
  alignas(16) uint8_t mask[3][3][16];
  Interleave() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) {
          int at = 16 * k + i;  // output byte
          mask[k][c][i] = (at % 3 == c) ? (uint8_t)(at / 3) : 0x80;
        }
  }
};
const Interleave kInterleave;

__attribute__((target("ssse3"))) inline void Store3(__m128i r, __m128i g, __m128i b,
                                                     uint8_t* o) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kInterleave.mask);
  for (int k = 0; k < 3; ++k) {
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(m + 3 * k)),
                                          _mm_shuffle_epi8(g, _mm_load_si128(m + 3 * k + 1))),
                             _mm_shuffle_epi8(b, _mm_load_si128(m + 3 * k + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), v);
  }
}

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Five pixels per step: a shuffle reverses each triple of the first 15
// bytes; the 16th byte written is the next step's first. Returns the
// pixels done.
__attribute__((target("ssse3"))) int Bgr3RowSimd(const uint8_t* s, uint8_t* d, int width) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  for (; x + 6 <= width; x += 5)  // 16 bytes read and written inside the row
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(Load(s + 3 * x), swap));
  return x;
}

__attribute__((target("ssse3"))) int Bgr4RowSimd(const uint8_t* s, uint8_t* d, int width) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_shuffle_epi8(Load(s + 4 * x), swap));
  return x;
}

// Sixteen pixels per step.
__attribute__((target("ssse3"))) int Rgb565RowSimd(const uint8_t* s, uint8_t* d, int width) {
  const __m128i m5 = _mm_set1_epi16(0x1f), m6 = _mm_set1_epi16(0x3f);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i w0 = Load(s + 2 * x), w1 = Load(s + 2 * x + 16);
    auto widen5 = [&](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); };
    __m128i r0 = widen5(_mm_srli_epi16(w0, 11));
    __m128i r1 = widen5(_mm_srli_epi16(w1, 11));
    __m128i g0 = _mm_and_si128(_mm_srli_epi16(w0, 5), m6);
    __m128i g1 = _mm_and_si128(_mm_srli_epi16(w1, 5), m6);
    g0 = _mm_or_si128(_mm_slli_epi16(g0, 2), _mm_srli_epi16(g0, 4));
    g1 = _mm_or_si128(_mm_slli_epi16(g1, 2), _mm_srli_epi16(g1, 4));
    __m128i b0 = widen5(_mm_and_si128(w0, m5));
    __m128i b1 = widen5(_mm_and_si128(w1, m5));
    Store3(_mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(b0, b1),
           d + 3 * x);
  }
  return x;
}

// The pixels from column 1 on, sixteen at a time, while the step's
// neighbours stay inside the row. Returns the first column not done.
__attribute__((target("ssse3"))) int BayerRowSimd(const uint8_t* up, const uint8_t* cur,
                                                  const uint8_t* dn, int width, bool odd_row,
                                                  uint8_t* d) {
  // Lanes of even columns (the step starts on an odd column: lane 0 odd).
  const __m128i even = _mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1);
  auto pick = [&](__m128i on_even, __m128i on_odd) {
    return _mm_or_si128(_mm_and_si128(even, on_even), _mm_andnot_si128(even, on_odd));
  };
  int x = 1;
  for (; x + 17 <= width; x += 16) {
    __m128i c = Load(cur + x), cl = Load(cur + x - 1), cr = Load(cur + x + 1);
    __m128i u = Load(up + x), ul = Load(up + x - 1), ur = Load(up + x + 1);
    __m128i n = Load(dn + x), nl = Load(dn + x - 1), nr = Load(dn + x + 1);
    __m128i across = _mm_avg_epu8(cl, cr);
    __m128i vert = _mm_avg_epu8(u, n);
    __m128i cross = _mm_avg_epu8(across, vert);
    __m128i diag = _mm_avg_epu8(_mm_avg_epu8(ul, ur), _mm_avg_epu8(nl, nr));
    __m128i r, g, b;
    if (!odd_row) {  // even columns blue, odd ones green between blues
      r = pick(diag, vert);
      g = pick(cross, c);
      b = pick(c, across);
    } else {  // even columns green between reds, odd ones red
      r = pick(across, c);
      g = pick(c, cross);
      b = pick(vert, diag);
    }
    Store3(r, g, b, d + 3 * x);
  }
  return x;
}

#endif

}  // namespace

void bgr_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width, int height,
                int bytes_per_pixel) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + (size_t)y * src_stride;
    uint8_t* d = dst + (size_t)y * width * bytes_per_pixel;
    int x = 0;
#ifdef DRAVEX_PIXEL_SIMD
    if (HaveSsse3()) x = bytes_per_pixel == 4 ? Bgr4RowSimd(s, d, width) : Bgr3RowSimd(s, d, width);
#endif
    BgrRowPlain(s, d, x, width, bytes_per_pixel);
  }
}

void rgb565_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width,
                   int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + (size_t)y * src_stride;
    uint8_t* d = dst + (size_t)y * width * 3;
    int x = 0;
#ifdef DRAVEX_PIXEL_SIMD
    if (HaveSsse3()) x = Rgb565RowSimd(s, d, width);
#endif
    for (; x < width; ++x) Rgb565Pixel(s + 2 * x, d + 3 * x);
  }
}

void bayer_bggr_to_rgb(const uint8_t* src, size_t src_stride, uint8_t* dst, int width,
                       int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* up = src + (size_t)Mirror(y - 1, height) * src_stride;
    const uint8_t* cur = src + (size_t)y * src_stride;
    const uint8_t* dn = src + (size_t)Mirror(y + 1, height) * src_stride;
    uint8_t* d = dst + (size_t)y * width * 3;
    bool odd_row = y & 1;
    // The first and last columns mirror their outer neighbours.
    BayerPixel(up, cur, dn, Mirror(-1, width), 0, Mirror(1, width), odd_row, d);
    if (width < 2) continue;
    int x = 1;
#ifdef DRAVEX_PIXEL_SIMD
    if (HaveSsse3()) x = BayerRowSimd(up, cur, dn, width, odd_row, d);
#endif
    for (; x < width - 1; ++x) BayerPixel(up, cur, dn, x - 1, x, x + 1, odd_row, d + 3 * x);
    BayerPixel(up, cur, dn, width - 2, width - 1, Mirror(width, width), odd_row,
               d + 3 * (width - 1));
  }
}

}  // namespace v4l2capture
