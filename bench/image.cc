// The camera stages' per-frame work on a 640x480 RGB frame, beside a memcpy
// of the frame's bytes in the same run: the threshold filter with channel
// tests (/0) and with a grey test as well (/1), and JPEG compression at the
// default quality. Then the capture conversions of the Video4Linux2 camera
// on a 640x480 frame as the device delivers it ("BGR3", "RGBP" and "BA81"),
// each with its counter x_memcpy: its time over a memcpy of the RGB frame
// it produces, measured in the same run (expected within 4). Last the blob
// finder's work on a 640x480 frame: RGB to UYVY and the colour
// segmentation, as frames/s (expected 100 or more) and x_memcpy.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "baseline.h"
#include "camfilter.h"
#include "cmvision.h"
#include "conversions.h"
#include "dravex/jpeg.h"
#include "v4l2capture.h"

namespace {

const int kW = 640, kH = 480;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f((size_t)kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &f[((size_t)y * kW + x) * 3];
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)y;
      p[2] = (uint8_t)(x + y);
    }
  return f;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src = Frame(), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

// state.range(0): 0 channel tests only, 1 a grey test as well.
void BM_CamFilter(benchmark::State& state) {
  std::vector<uint8_t> src = Frame(), dst(src.size());
  CamFilter::Settings s;
  s.ch[0].min = 40;
  s.ch[1].max = 200;
  if (state.range(0)) s.ch[3].max = 180;
  for (auto _ : state) {
    CamFilter::FilterRgb(s, src.data(), (size_t)kW * kH, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void BM_CameraCompress(benchmark::State& state) {
  std::vector<uint8_t> src = Frame(), dst(src.size() + 2048);
  for (auto _ : state) {
    int n = jpeg_compress((char*)dst.data(), (char*)src.data(), kW, kH, (int)dst.size(), 80);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
  state.counters["frames/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

double MemcpySeconds() {
  static double best = 0;
  if (best == 0) {
    std::vector<uint8_t> src = Frame(), dst(src.size());
    best = dravex_bench::BestSeconds(200, [&] {
      memcpy(dst.data(), src.data(), src.size());
      benchmark::DoNotOptimize(dst.data());
    });
  }
  return best;
}

// state.range(0): 0 "BGR3", 1 "RGBP", 2 "BA81".
void BM_CaptureConversion(benchmark::State& state) {
  static const int in_bpp[] = {3, 2, 1};
  int kind = (int)state.range(0);
  std::vector<uint8_t> src((size_t)kW * kH * in_bpp[kind]), dst((size_t)kW * kH * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7);
  size_t stride = (size_t)kW * in_bpp[kind];
  double baseline = MemcpySeconds();
  dravex_bench::TimeAgainst(state, baseline, "x_memcpy", [&] {
    if (kind == 0)
      v4l2capture::bgr_to_rgb(src.data(), stride, dst.data(), kW, kH, 3);
    else if (kind == 1)
      v4l2capture::rgb565_to_rgb(src.data(), stride, dst.data(), kW, kH);
    else
      v4l2capture::bayer_bggr_to_rgb(src.data(), stride, dst.data(), kW, kH);
    benchmark::DoNotOptimize(dst.data());
  });
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)dst.size());
}

// A frame of red, green and blue rectangles on black, segmented with three
// channels.
void BM_BlobSegmentation(benchmark::State& state) {
  std::vector<uint8_t> rgb((size_t)kW * kH * 3, 0), uyvy((size_t)kW * kH * 2);
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int k = 0; k < 60; ++k)
    for (int y = (k / 10) * 80 + 10; y < (k / 10) * 80 + 50; ++y)
      for (int x = (k % 10) * 64 + 8; x < (k % 10) * 64 + 40; ++x)
        memcpy(&rgb[((size_t)y * kW + x) * 3], colours[k % 3], 3);
  CMVision vision;
  vision.initialize(kW, kH);
  for (int c = 0; c < 3; ++c) {
    YuvColour yuv = RgbToYuv(colours[c][0], colours[c][1], colours[c][2]);
    vision.setThreshold(c, yuv.y - 10, yuv.y + 10, yuv.u - 10, yuv.u + 10, yuv.v - 10,
                        yuv.v + 10);
  }
  double baseline = MemcpySeconds();
  dravex_bench::TimeAgainst(state, baseline, "x_memcpy", [&] {
    rgb2uyvy(rgb.data(), uyvy.data(), (int64_t)kW * kH);
    vision.processFrame(uyvy.data());
    benchmark::DoNotOptimize(vision.getRegions(0));
  });
  state.counters["frames/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_CaptureConversion)->ArgName("bgr3_rgbp_ba81")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_CamFilter)->Arg(0)->Arg(1);
BENCHMARK(BM_CameraCompress);
BENCHMARK(BM_BlobSegmentation);
BENCHMARK_MAIN();
