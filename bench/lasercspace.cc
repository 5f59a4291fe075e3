// The configuration space of a disc robot over a 361-beam scan, every point
// tested (step 1), beside memcpy of the same scan's ranges in the same run
// (x_memcpy: cspace time over copy time). A 10 Hz laser leaves 100 ms per
// scan; about 1 ms is expected. Run: build/bench/bench_lasercspace
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "baseline.h"
#include "lasercspace.h"

namespace {

constexpr int kBeams = 361;

// A room-like scan: walls between 1 and 6 m with some clutter.
std::vector<float> Ranges() {
  std::vector<float> r(kBeams);
  for (int i = 0; i < kBeams; i++) r[i] = (float)(3.5 + 2.5 * sin(i * 0.05) + (i % 17 == 0 ? -1.0 : 0));
  return r;
}

dravex_laser_data_t Scan(std::vector<float>& ranges) {
  dravex_laser_data_t scan{};
  scan.min_angle = (float)(-M_PI / 2);
  scan.max_angle = (float)(M_PI / 2);
  scan.resolution = (float)(M_PI / 360);
  scan.max_range = 8.0f;
  scan.ranges_count = kBeams;
  scan.ranges = ranges.data();
  return scan;
}

void BM_CSpace361(benchmark::State& st) {
  std::vector<float> ranges = Ranges();
  dravex_laser_data_t scan = Scan(ranges);
  std::vector<float> out(kBeams), copy(kBeams);
  double copy_seconds = dravex_bench::BestSeconds(1000, [&] {
    memcpy(copy.data(), ranges.data(), kBeams * sizeof(float));
    benchmark::ClobberMemory();
  });
  std::vector<CSpaceBeam> beams;
  double mean = dravex_bench::TimeAgainst(st, copy_seconds, "x_memcpy", [&] {
    CSpaceRanges(scan, 0.5, 1, beams, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
  st.counters["ms_per_scan"] = mean * 1e3;
}
BENCHMARK(BM_CSpace361)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
