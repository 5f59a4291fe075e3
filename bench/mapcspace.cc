// The configuration space of a circular robot on a 2000 x 2000 grid with 5 %
// of its cells occupied and a radius of 5 cells, beside stamping a disc of
// offsets computed beforehand on the same cells in the same run (x_stamp:
// transform time over stamping time). The transform should take at most
// 150 ms and stay within 1.5 times the stamping. Run: build/bench/bench_mapcspace
#include <benchmark/benchmark.h>

#include <math.h>

#include <utility>
#include <vector>

#include "baseline.h"
#include "mapcspace.h"

namespace {

constexpr uint32_t kSide = 2000;
constexpr int kRadius = 5;

std::vector<int8_t> Cells() {
  std::vector<int8_t> cells((size_t)kSide * kSide, -1);
  uint32_t seed = 12345;
  for (int8_t& c : cells) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 100 < 5) c = 1;
  }
  return cells;
}

// The plain way: every cell tests every offset of the disc.
void Stamp(const std::vector<int8_t>& in, const std::vector<std::pair<int, int>>& disc,
           std::vector<int8_t>* out) {
  *out = in;
  for (uint32_t j = 0; j < kSide; j++)
    for (uint32_t i = 0; i < kSide; i++) {
      int8_t v = in[(size_t)j * kSide + i];
      if (v < 0) continue;
      for (const auto& d : disc) {
        int x = (int)i + d.first, y = (int)j + d.second;
        if (x < 0 || y < 0 || x >= (int)kSide || y >= (int)kSide) continue;
        int8_t& o = (*out)[(size_t)y * kSide + x];
        if (o < v) o = v;
      }
    }
}

void BM_MapCspace2000(benchmark::State& st) {
  std::vector<int8_t> in = Cells(), out, stamped;
  std::vector<std::pair<int, int>> disc;
  for (int dy = -kRadius; dy <= kRadius; dy++)
    for (int dx = -kRadius; dx <= kRadius; dx++)
      if (rint(sqrt((double)(dx * dx + dy * dy))) <= kRadius) disc.push_back({dx, dy});
  double stamp_seconds = dravex_bench::BestSeconds(3, [&] {
    Stamp(in, disc, &stamped);
    benchmark::DoNotOptimize(stamped.data());
  });
  double mean = dravex_bench::TimeAgainst(st, stamp_seconds, "x_stamp", [&] {
    MapCspaceGrow(in, kSide, kSide, kRadius, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
  st.counters["ms_per_map"] = mean * 1e3;
  if (out != stamped) st.SkipWithError("the transform and the stamp differ");
}
BENCHMARK(BM_MapCspace2000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
