// Encode and decode of catalogue bodies, each beside memcpy of the same
// number of wire bytes. Run: build/bench/bench_codec
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "baseline.h"
#include "camera_frame.h"
#include "dravex/catalogue.h"

namespace {

// Measures packing and unpacking of a 361-beam laser scan and of a camera frame. Each fixture
// encodes its body once when built, which gives the decode and memcpy benchmarks their wire bytes
// and gives all of them the length used for throughput. The scan benchmarks stand side by side, to
// be compared by bytes per second, while the frame ones go through RunAgainstMemcpy, which also
// reports their mean time over the best memcpy as x_memcpy.
struct ScanFixture {
  std::vector<float> ranges = std::vector<float>(361, 4.5f);
  std::vector<uint8_t> intensity = std::vector<uint8_t>(361, 17);
  dravex_laser_data_t scan{};
  std::vector<uint8_t> wire = std::vector<uint8_t>(4 * 4096);
  int len = 0;
  ScanFixture() {
    scan.min_angle = -M_PI / 2;
    scan.max_angle = M_PI / 2;
    scan.resolution = M_PI / 360;
    scan.ranges_count = scan.intensity_count = 361;
    // The scan borrows the fixture's own vectors, so a copied fixture would still point into the
    // one it came from.
    scan.ranges = ranges.data();
    scan.intensity = intensity.data();
    len = dravex_laser_data_pack(wire.data(), wire.size(), &scan, DRAVEXXDR_ENCODE);
  }
};

void BM_ScanEncode(benchmark::State& st) {
  ScanFixture f;
  for (auto _ : st) {
    int n = dravex_laser_data_pack(f.wire.data(), f.wire.size(), &f.scan, DRAVEXXDR_ENCODE);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(st.iterations() * f.len);
}
BENCHMARK(BM_ScanEncode);

void BM_ScanDecode(benchmark::State& st) {
  ScanFixture f;
  for (auto _ : st) {
    dravex_laser_data_t out;
    int n = dravex_laser_data_pack(f.wire.data(), (size_t)f.len, &out, DRAVEXXDR_DECODE);
    benchmark::DoNotOptimize(n);
    // Releasing the decoded arrays is part of the timed work, and without it memory would grow
    // with every iteration.
    dravex_laser_data_t_cleanup(&out);
  }
  st.SetBytesProcessed(st.iterations() * f.len);
}
BENCHMARK(BM_ScanDecode);

void BM_ScanMemcpyBaseline(benchmark::State& st) {
  ScanFixture f;
  std::vector<uint8_t> dst(f.wire.size());
  for (auto _ : st) {
    memcpy(dst.data(), f.wire.data(), (size_t)f.len);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * f.len);
}
BENCHMARK(BM_ScanMemcpyBaseline);

using dravex_bench::FrameFixture;

// Seconds per memcpy of the frame's wire bytes, the best of a few rounds, so
// that the codec benchmarks can report their ratio to it from the same run.
double FrameMemcpySeconds(const FrameFixture& f) {
  // The first caller's frame sets the value for the whole run; later arguments are ignored, which
  // works because every FrameFixture encodes the same body to the same length.
  static double best = [&f] {
    std::vector<uint8_t> dst(f.wire.size());
    return dravex_bench::BestSeconds(50, [&] {
      memcpy(dst.data(), f.wire.data(), (size_t)f.len);
      // Makes the copied bytes count as observed, so the compiler cannot drop the memcpy.
      benchmark::ClobberMemory();
    });
  }();
  return best;
}

template <class Op>
void RunAgainstMemcpy(benchmark::State& st, const FrameFixture& f, Op op) {
  dravex_bench::TimeAgainst(st, FrameMemcpySeconds(f), "x_memcpy", op);
  // Comes after TimeAgainst because that runs the benchmark loop, and the iteration count is final
  // only then.
  st.SetBytesProcessed(st.iterations() * f.len);
}

void BM_FrameEncode(benchmark::State& st) {
  FrameFixture f;
  RunAgainstMemcpy(st, f, [&f] {
    int n = dravex_camera_data_pack(f.wire.data(), f.wire.size(), &f.frame, DRAVEXXDR_ENCODE);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_FrameEncode)->Unit(benchmark::kMicrosecond);

void BM_FrameDecode(benchmark::State& st) {
  FrameFixture f;
  RunAgainstMemcpy(st, f, [&f] {
    dravex_camera_data_t out;
    int n = dravex_camera_data_pack(f.wire.data(), (size_t)f.len, &out, DRAVEXXDR_DECODE);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    dravex_camera_data_t_cleanup(&out);
  });
}
BENCHMARK(BM_FrameDecode)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpyBaseline(benchmark::State& st) {
  FrameFixture f;
  std::vector<uint8_t> dst(f.wire.size());
  // Memcpy against itself: the ratio shows how far a mean lies above the best round, which is the
  // floor for reading the codec ratios.
  RunAgainstMemcpy(st, f, [&f, &dst] {
    memcpy(dst.data(), f.wire.data(), (size_t)f.len);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_FrameMemcpyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
