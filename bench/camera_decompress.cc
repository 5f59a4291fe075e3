// Decompressing a 640 x 480 JPEG image through the camera proxy, beside the
// JPEG decoder alone in the same run. Run: build/bench/bench_camera_decompress
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "dravex/dravexc.h"
#include "dravex/dravexc_camera.h"
#include "dravex/jpeg.h"

namespace {

// Times JPEG decoding of one synthetic frame in two ways: by the decoder directly, and by the
// camera proxy, which is handed the frame as a data message and then asked to decompress it. Both
// use the frame that TheFrame builds on first use. The proxy benchmark also takes the decoder's
// best time from DecoderSeconds and reports its own mean over it as x_jpeg, so a value near 1
// means the proxy adds little.
const int kWidth = 640;
const int kHeight = 480;

// The frame as a camera would send it.
struct Frame {
  std::vector<uint8_t> jpeg;
  Frame() {
    std::vector<uint8_t> rgb((size_t)kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        uint8_t* p = &rgb[((size_t)y * kWidth + x) * 3];
        // The casts keep the low eight bits, so red and green repeat every 256 pixels: at x = 300,
        // y = 5 the pixel is 44, 5 and (300 ^ 5) & 0xff = 41.
        p[0] = (uint8_t)x;
        p[1] = (uint8_t)y;
        p[2] = (uint8_t)((x ^ y) & 0xff);
      }
    jpeg.resize(rgb.size());
    int n = jpeg_compress((char*)jpeg.data(), (char*)rgb.data(), kWidth, kHeight,
                          (int)jpeg.size(), 75);
    // A failed compression leaves the vector empty rather than at its raw size.
    jpeg.resize(n > 0 ? (size_t)n : 0);
  }
};

const Frame& TheFrame() {
  static Frame f;
  return f;
}

// Seconds per decode of the frame by the JPEG library alone, the best of a
// few rounds.
double DecoderSeconds() {
  // Measured on the first call and kept for later ones.
  static double best = [] {
    const Frame& f = TheFrame();
    std::vector<uint8_t> out((size_t)kWidth * kHeight * 3);
    double b = 1e9;
    for (int round = 0; round < 30; round++) {
      auto t0 = std::chrono::steady_clock::now();
      int n = jpeg_decompress(out.data(), (int)out.size(), const_cast<uint8_t*>(f.jpeg.data()),
                              (int)f.jpeg.size());
      benchmark::DoNotOptimize(n);
      auto t1 = std::chrono::steady_clock::now();
      b = std::min(b, std::chrono::duration<double>(t1 - t0).count());
    }
    return b;
  }();
  return best;
}

void BM_JpegDecompress(benchmark::State& st) {
  const Frame& f = TheFrame();
  std::vector<uint8_t> out((size_t)kWidth * kHeight * 3);
  for (auto _ : st) {
    int n = jpeg_decompress(out.data(), (int)out.size(), const_cast<uint8_t*>(f.jpeg.data()),
                            (int)f.jpeg.size());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_JpegDecompress)->Unit(benchmark::kMillisecond);

void BM_CameraProxyDecompress(benchmark::State& st) {
  const Frame& f = TheFrame();
  // No connect call follows: the proxy gets its messages straight from putmsg below.
  dravexc_client_t* c = dravexc_client_create(nullptr, "127.0.0.1", 1);
  dravexc_camera_t* p = dravexc_camera_create(c, 0);
  dravex_camera_data_t d{};
  d.width = kWidth;
  d.height = kHeight;
  d.bpp = 24;
  d.format = DRAVEX_CAMERA_FORMAT_RGB888;
  d.compression = 1;
  d.image_count = (uint32_t)f.jpeg.size();
  d.image = const_cast<uint8_t*>(f.jpeg.data());
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_CAMERA_CODE;
  h.type = DRAVEX_MSGTYPE_DATA;
  h.subtype = DRAVEX_CAMERA_DATA_STATE;
  h.size = sizeof d;
  double baseline = DecoderSeconds();
  double total = 0;
  for (auto _ : st) {
    // The frame's arrival is not timed, only its decompression.
    dravexc_camera_putmsg(p, &h, &d);
    // Only this clock pair feeds x_jpeg; the time the benchmark library itself reports also spans
    // putmsg.
    auto t0 = std::chrono::steady_clock::now();
    dravexc_camera_decompress(p);
    auto t1 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(t1 - t0).count();
    // Zero here means the proxy now holds a decoded image, which is why each round puts the
    // compressed frame again.
    if (p->compression != 0) {
      st.SkipWithError(dravexc_error_str());
      break;
    }
  }
  if (st.iterations() > 0) st.counters["x_jpeg"] = total / (double)st.iterations() / baseline;
  dravexc_camera_destroy(p);
  dravexc_client_destroy(c);
}
BENCHMARK(BM_CameraProxyDecompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
