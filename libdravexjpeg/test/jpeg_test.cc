/*
 * Puts JPEG compression and decompression through round trips, undersized buffers and damaged
 * streams, checking both the returned values and the error lines. The fixture swaps the global
 * ErrorPrint hook for a function that collects each formatted line in g_lines, and restores the
 * old hook after the test. Lines pile up within a test, so a loop that counts them per case clears
 * the list first. Images come from one synthetic gradient, and buffers whose bounds matter are
 * heap blocks of the exact size.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dravex/error.h"
#include "dravex/jpeg.h"

extern "C" int c_header_compress_grey(void);

namespace {

std::vector<std::string> g_lines;
// Installed as ErrorPrint, so its signature has to fit dravex_error_print_fn. Text beyond 511
// characters is cut, which leaves the prefix that the tests compare.
void CaptureLine(int, int, const char*, int, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_lines.push_back(text);
}

// A heap buffer of exactly n bytes, so that AddressSanitizer sees any access
// past it; it starts filled with a known byte to show what was written.
struct Exact {
  uint8_t* p;
  size_t n;
  // A size of 0 still allocates one byte, because malloc(0) may return null and memset needs a
  // valid pointer. The block is owned here, so an Exact must not be copied.
  explicit Exact(size_t size, uint8_t f = 0xA5) : p((uint8_t*)malloc(size ? size : 1)), n(size) {
    memset(p, f, n);
  }
  ~Exact() { free(p); }
  bool Untouched(uint8_t f = 0xA5) const {
    for (size_t i = 0; i < n; i++)
      if (p[i] != f) return false;
    return true;
  }
};

struct Jpeg : ::testing::Test {
  // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
  // previous one.
  dravex_error_print_fn saved = ErrorPrint;
  void SetUp() override {
    g_lines.clear();
    ErrorPrint = CaptureLine;
  }
  void TearDown() override { ErrorPrint = saved; }

  // Smooth ramps lose little in JPEG. At 64x64 red and green peak at 63 * 4 = 252 and blue at 126
  // * 2 = 252, so no channel wraps; a wider or taller image would wrap and gain sharp edges.
  static std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint8_t* px = &rgb[((size_t)y * w + x) * 3];
        px[0] = (uint8_t)(x * 4);
        px[1] = (uint8_t)(y * 4);
        px[2] = (uint8_t)((x + y) * 2);
      }
    return rgb;
  }

  // A valid stream of the 64x64 gradient.
  static std::vector<uint8_t> Stream(int quality = 90) {
    std::vector<uint8_t> rgb = Gradient(64, 64);
    std::vector<uint8_t> out(64 * 64 * 3);
    int n = jpeg_compress((char*)out.data(), (char*)rgb.data(), 64, 64, (int)out.size(), quality);
    // A failed compression returns 0 and so gives an empty vector.
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
  }
};

TEST_F(Jpeg, GradientSurvivesARoundTrip) {
  std::vector<uint8_t> rgb = Gradient(64, 64);
  Exact out(rgb.size());
  int n = jpeg_compress((char*)out.p, (char*)rgb.data(), 64, 64, (int)out.n, 90);
  ASSERT_GT(n, 0);
  ASSERT_LE((size_t)n, out.n);
  // FF D8 is the start marker that opens a JPEG stream.
  EXPECT_EQ(out.p[0], 0xFF);
  EXPECT_EQ(out.p[1], 0xD8);

  Exact back(rgb.size());
  ASSERT_EQ(jpeg_decompress(back.p, (int)back.n, out.p, n), (int)rgb.size());
  double err[3] = {0, 0, 0};
  // i % 3 sums the differences by channel, and dividing by the 4096 pixels gives a mean. Swapped
  // red and blue would differ by 2 * |x - y|, about 43 on average, far over the limit of 8.
  for (size_t i = 0; i < rgb.size(); i++) err[i % 3] += std::abs((int)back.p[i] - (int)rgb[i]);
  for (double e : err) EXPECT_LT(e / (64 * 64), 8.0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_GT(c_header_compress_grey(), 0);
}

TEST_F(Jpeg, CompressionStopsAtTheDestination) {
  std::vector<uint8_t> rgb = Gradient(64, 64);
  // Even 600 bytes are too few: the standard Huffman tables written ahead of the pixel data
  // already take more than 400.
  for (size_t size : {1, 100, 600}) {
    SCOPED_TRACE(size);
    g_lines.clear();
    Exact out(size);
    EXPECT_EQ(jpeg_compress((char*)out.p, (char*)rgb.data(), 64, 64, (int)size, 90), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(g_lines[0].rfind("error   : jpeg_compress: ", 0), 0u) << g_lines[0];
  }
  // Bad arguments fail the same way.
  char b[16];
  EXPECT_EQ(jpeg_compress(b, nullptr, 8, 8, 16, 90), 0);
  EXPECT_EQ(jpeg_compress(b, (char*)rgb.data(), 0, 8, 16, 90), 0);
  EXPECT_EQ(jpeg_compress(b, (char*)rgb.data(), 8, 8, 0, 90), 0);
  // Out-of-range qualities are clamped, not refused.
  std::vector<uint8_t> out(64 * 64 * 3);
  EXPECT_GT(jpeg_compress((char*)out.data(), (char*)rgb.data(), 64, 64, (int)out.size(), -5), 0);
  EXPECT_GT(jpeg_compress((char*)out.data(), (char*)rgb.data(), 64, 64, (int)out.size(), 500), 0);
}

TEST_F(Jpeg, CorruptStreamsFailAndTheProcessGoesOn) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> good = Stream();
  ASSERT_FALSE(good.empty());

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> noise(100);
  for (auto& b : noise) b = (uint8_t)rng();
  cases.push_back({"100 random bytes", noise});
  // With a start marker the noise gets past the decoder's first check, so this case fails later
  // than the one above.
  noise[0] = 0xFF;
  noise[1] = 0xD8;
  cases.push_back({"random bytes after a start marker", noise});
  cases.push_back({"truncated stream", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  std::vector<uint8_t> flipped = good;
  // XOR with a nonzero value changes each byte it touches. The last two bytes, the end marker, are
  // spared, so the stream is damaged but not cut.
  for (size_t i = good.size() / 3; i < good.size() - 2; i += 7) flipped[i] ^= 0x5A;
  cases.push_back({"damaged entropy data", flipped});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    Exact out(64 * 64 * 3);
    // The input is an exact block too, so a read past src_size would also show.
    Exact in(c.bytes.size());
    memcpy(in.p, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(jpeg_decompress(out.p, (int)out.n, in.p, (int)in.n), -1);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("error   : jpeg_decompress: ", 0), 0u) << g_lines[0];
  }
  // Still working afterwards.
  Exact out(64 * 64 * 3);
  // Each call sets up and destroys its own codec, so the failures above leave no state behind.
  EXPECT_EQ(jpeg_decompress(out.p, (int)out.n, good.data(), (int)good.size()), 64 * 64 * 3);
}

// Bytes before a marker, as webcams send them, leave the image whole: the
// frame decodes like the clean one and the warning is counted. A stream cut
// short fails with its error line.
TEST_F(Jpeg, ExtraneousBytesDecodeAndTruncationFails) {
  std::vector<uint8_t> good = Stream();
  ASSERT_GT(good.size(), 4u);
  std::vector<uint8_t> junk = good;
  const uint8_t extra[] = {0x12, 0x34, 0x56};
  // None of the three bytes is 0xFF, so the decoder skips them in one run up to the next marker
  // and warns once.
  junk.insert(junk.begin() + 2, extra, extra + sizeof extra);  // after the start marker
  std::vector<uint8_t> clean(64 * 64 * 3), got(64 * 64 * 3);
  ASSERT_EQ(jpeg_decompress(clean.data(), (int)clean.size(), good.data(), (int)good.size()),
            64 * 64 * 3);
  // The counter covers the whole process and is never reset, so only the difference means
  // anything.
  unsigned long before = jpeg_warning_count();
  EXPECT_EQ(jpeg_decompress(got.data(), (int)got.size(), junk.data(), (int)junk.size()),
            64 * 64 * 3);
  EXPECT_EQ(jpeg_warning_count(), before + 1);
  EXPECT_EQ(got, clean);
  EXPECT_TRUE(g_lines.empty());

  // Cut before its end marker and the last of its data.
  std::vector<uint8_t> cut(good.begin(), good.end() - 40);
  Exact in(cut.size());
  memcpy(in.p, cut.data(), cut.size());
  // When the memory source runs dry, libjpeg warns of a premature end, which on_message turns into
  // a failure.
  EXPECT_EQ(jpeg_decompress(got.data(), (int)got.size(), in.p, (int)in.n), -1);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].rfind("error   : jpeg_decompress: ", 0), 0u) << g_lines[0];
}

TEST_F(Jpeg, DecodingNeverWritesPastTheDestination) {
  std::vector<uint8_t> good = Stream();
  // One byte short of the image: refused before a row is written.
  Exact small(64 * 64 * 3 - 1);
  EXPECT_EQ(jpeg_decompress(small.p, (int)small.n, good.data(), (int)good.size()), -1);
  EXPECT_TRUE(small.Untouched());
  EXPECT_EQ(g_lines.size(), 1u);

  unsigned char b[4];
  EXPECT_EQ(jpeg_decompress(b, 4, nullptr, 10), -1);
  EXPECT_EQ(jpeg_decompress(b, 0, good.data(), (int)good.size()), -1);
  EXPECT_EQ(jpeg_decompress(b, 4, good.data(), 0), -1);

  // Many damaged streams in a row: each fails or decodes within the buffer.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> bad = good;
    // Overwrites up to four bytes, since an index may repeat; the next line then cuts 0 to 63
    // bytes off the end.
    for (int k = 0; k < 4; k++) bad[rng() % bad.size()] = (uint8_t)rng();
    bad.resize(bad.size() - rng() % 64);
    Exact out(64 * 64 * 3);
    int n = jpeg_decompress(out.p, (int)out.n, bad.data(), (int)bad.size());
    EXPECT_TRUE(n == -1 || n == 64 * 64 * 3) << n;
  }
}

}  // namespace
