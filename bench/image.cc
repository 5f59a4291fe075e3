// The camera stages' per-frame work on a 640x480 RGB frame, beside a memcpy
// of the frame's bytes in the same run: the threshold filter with channel
// tests (/0) and with a grey test as well (/1), and JPEG compression at the
// default quality.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "camfilter.h"
#include "dravex/jpeg.h"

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

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_CamFilter)->Arg(0)->Arg(1);
BENCHMARK(BM_CameraCompress);
BENCHMARK_MAIN();
