// The wavefront planner's global plan, corner to corner over a 1000 x 1000
// grid with scattered obstacles, beside a plain breadth-first flood of the
// same grid in the same run (x_bfs: plan time over flood time). The target
// is 50 ms per plan. Run: build/bench/bench_wavefront
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plan.h"

namespace {

constexpr int kSize = 1000;

// The grid's obstacles: about one cell in twenty, never on the two corners.
std::vector<uint8_t> Obstacles() {
  std::vector<uint8_t> occ((size_t)kSize * kSize, 0);
  uint32_t s = 12345;
  for (auto& c : occ) {
    s = s * 1664525u + 1013904223u;
    c = (s >> 24) < 13;
  }
  occ[0] = occ.back() = 0;
  return occ;
}

// Eight-neighbour breadth-first flood from the last corner: the cost of
// touching every free cell once, with no priorities.
int Flood(const std::vector<uint8_t>& occ, std::vector<int>& dist, std::vector<int>& queue) {
  std::fill(dist.begin(), dist.end(), -1);
  size_t head = 0, tail = 0;
  int start = kSize * kSize - 1;
  dist[start] = 0;
  queue[tail++] = start;
  while (head < tail) {
    int c = queue[head++];
    int x = c % kSize, y = c / kSize;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= kSize || ny >= kSize) continue;
        int n = nx + ny * kSize;
        if (occ[n] || dist[n] >= 0) continue;
        dist[n] = dist[c] + 1;
        queue[tail++] = n;
      }
  }
  return dist[0];
}

double FloodSeconds(const std::vector<uint8_t>& occ) {
  std::vector<int> dist(occ.size()), queue(occ.size());
  double best = 1e9;
  for (int k = 0; k < 5; k++) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Flood(occ, dist, queue));
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void BM_WavefrontGlobal(benchmark::State& st) {
  std::vector<uint8_t> occ = Obstacles();
  plan_grid_t* plan = plan_alloc(kSize, kSize, 0.05, 0.0, 0.0);
  plan->min_clearance = 0.1;
  plan->max_clearance = 0.3;
  plan->clearance_penalty = 1.0;
  for (size_t k = 0; k < occ.size(); k++)
    if (occ[k]) plan->cells[k].clearance = plan->cells[k].map_clearance = 0.0f;
  double far = (kSize - 1) * plan->scale;
  double baseline = FloodSeconds(occ);

  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    int r = plan_do_global(plan, 0.0, 0.0, far, far);
    auto t1 = std::chrono::steady_clock::now();
    if (r != 0) st.SkipWithError("no plan");
    benchmark::DoNotOptimize(plan->path_count);
    total += std::chrono::duration<double>(t1 - t0).count();
  }
  if (st.iterations() > 0) {
    double per = total / (double)st.iterations();
    st.counters["ms_per_plan"] = per * 1e3;
    st.counters["x_bfs"] = per / baseline;
    st.counters["path_cells"] = plan->path_count;
  }
  plan_free(plan);
}
BENCHMARK(BM_WavefrontGlobal)->Unit(benchmark::kMillisecond);

void BM_BreadthFirstFloodBaseline(benchmark::State& st) {
  std::vector<uint8_t> occ = Obstacles();
  std::vector<int> dist(occ.size()), queue(occ.size());
  for (auto _ : st) benchmark::DoNotOptimize(Flood(occ, dist, queue));
}
BENCHMARK(BM_BreadthFirstFloodBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
