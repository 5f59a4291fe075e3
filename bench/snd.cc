// One cycle of the nearness-diagram avoidance on a 361-beam scan at 0.5
// degrees (a room with a doorway and a post), with tracing off, beside a
// scanner's period: x_period is the cycle's time over the 13.3 ms between
// scans of a 75 Hz laser. The target is 0.5 ms per cycle on one core.
// Run: build/bench/bench_snd
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "gap_nd_nav.h"

namespace {

void BM_SndCycle(benchmark::State& st) {
  SetSndDebug(0);
  SndParams p;
  p.robot_radius = 0.25;
  p.gap_threshold = 0.3;
  p.obstacle_avoid_dist = 0.6;
  p.max_speed = 0.5;
  p.max_turn = 1.0;
  p.pos_tol = 0.1;
  p.angle_tol = 0.1;

  SndScan scan;
  scan.res = M_PI / 360;
  scan.max_range = 8.0;
  scan.num_sectors = (int)SndSectorCount(scan.res);
  for (int j = 0; j < 361; j++) {
    double a = (j - 180) * scan.res;
    // A wall 3 m ahead, side walls 1.5 m away, a doorway at 20-35 degrees
    // left and a post 0.7 m away at 40 degrees right.
    double r = std::min(3.0 / std::max(std::cos(a), 1e-6), 1.5 / std::max(std::fabs(std::sin(a)), 1e-6));
    if (a > 20 * M_PI / 180 && a < 35 * M_PI / 180) r = scan.max_range;
    if (std::fabs(a + 40 * M_PI / 180) < 3 * M_PI / 180) r = 0.7;
    scan.ranges.push_back(std::min(r, scan.max_range));
  }
  SndPose pose;
  SndGoal goal;
  goal.x = 5.0;
  goal.y = 1.0;

  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    SndCommand cmd = SndCycle(p, scan, pose, goal);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(cmd);
    total += std::chrono::duration<double>(t1 - t0).count();
  }
  if (st.iterations() > 0) {
    double per = total / (double)st.iterations();
    st.counters["ms_per_cycle"] = per * 1e3;
    st.counters["x_period"] = per / (1.0 / 75.0);
  }
  SetSndDebug(5);
}
BENCHMARK(BM_SndCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
