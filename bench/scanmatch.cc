// Laser scan matching and scoring: one match of two room scans at the
// scan-matching driver's default parameters, and the probability of a
// 361-reading scan, each beside memcpy of the two scans; and the same match
// as the driver runs it (the scans kept and converted from laser records,
// its own parameters), beside the bare match. A 10 Hz laser then costs ten
// matches a second. Run: build/bench/bench_scanmatch
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "MbICP.h"
#include "baseline.h"
#include "lasermodel.h"
#include "room_scan.h"
#include "scanconvert.h"

namespace {

struct Scans {
  std::vector<Tpfp> ref = mbicp_test::RoomScan(0, 0, 0);
  std::vector<Tpfp> cur = mbicp_test::RoomScan(0.1, 0, 0.05);
  size_t bytes() const { return 2 * MAXLASERPOINTS * sizeof(Tpfp); }
};

// Seconds per memcpy of both scans, the best of many rounds.
double MemcpySeconds(const Scans& s) {
  static double best = [&s] {
    std::vector<Tpfp> dst(2 * MAXLASERPOINTS);
    return dravex_bench::BestSeconds(1000, [&] {
      memcpy(dst.data(), s.ref.data(), MAXLASERPOINTS * sizeof(Tpfp));
      memcpy(dst.data() + MAXLASERPOINTS, s.cur.data(), MAXLASERPOINTS * sizeof(Tpfp));
      benchmark::ClobberMemory();
    });
  }();
  return best;
}

void DefaultParams(int max_iter) {
  Init_MbICP_ScanMatching(7.9f, 0.5233333333f, 0.3f, 3.0f, 1, 0.5f, 0.85f, 1, 0.1f, max_iter,
                          0.0001f, 0.0001f, 0.0001f, 0.0001f, 2);
}

// Association and minimisation steps the match takes.
int IterationsToConverge(Scans& s) {
  int n = 1;
  for (; n < 50; n++) {
    DefaultParams(n);
    Tsc init = {0, 0, 0}, sol;
    if (MbICPmatcher(s.ref.data(), s.cur.data(), &init, &sol) == 1) break;
  }
  DefaultParams(50);
  return n;
}

void BM_Match(benchmark::State& st) {
  DefaultParams(50);
  Scans s;
  int result = 0;
  double seconds = dravex_bench::TimeAgainst(st, MemcpySeconds(s), "x_memcpy", [&] {
    Tsc init = {0, 0, 0}, sol;
    result = MbICPmatcher(s.ref.data(), s.cur.data(), &init, &sol);
    benchmark::DoNotOptimize(sol);
  });
  if (result != 1) st.SkipWithError("the match did not converge");
  // Share of one core that matching a 10 Hz laser takes, in percent.
  st.counters["core_pct_10Hz"] = seconds * 10.0 * 100.0;
  st.counters["match_iterations"] = IterationsToConverge(s);
}
BENCHMARK(BM_Match)->Unit(benchmark::kMicrosecond);

// A room scan as the laser record a driver receives.
std::vector<float> Ranges(const std::vector<Tpfp>& scan) {
  std::vector<float> r;
  for (const Tpfp& p : scan) r.push_back(p.range);
  return r;
}

void BM_MatchThroughDriver(benchmark::State& st) {
  Scans s;
  std::vector<float> ref_ranges = Ranges(s.ref), cur_ranges = Ranges(s.cur);
  dravex_laser_data_t ref{}, cur{};
  for (dravex_laser_data_t* l : {&ref, &cur}) {
    l->min_angle = mbicp_test::Bearing(0);
    l->max_angle = mbicp_test::Bearing(MAXLASERPOINTS - 1);
    l->resolution = (float)(M_PI / 360);
    l->max_range = 8;
    l->ranges_count = MAXLASERPOINTS;
  }
  ref.ranges = ref_ranges.data();
  cur.ranges = cur_ranges.data();
  TMbICP_params p;
  MbICP_MakeParams(&p, 0.5233333333f, 0.3f, 3.0f, 1, 0.5f, 0.85f, 1, 0.1f, 50, 0.0001f, 0.0001f,
                   0.0001f, 0.0001f, 2);
  // The bare match runs beside the driver's in every iteration, so that
  // both see the same load of the machine.
  double bare = 0, driver = 0;
  int result = 0, bare_result = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    StoredScan previous = StoreScan(ref), current = StoreScan(cur);
    Tpfp a[MAXLASERPOINTS], b[MAXLASERPOINTS];
    dravexLaser2Tpfp(previous, 7.9f, a);
    dravexLaser2Tpfp(current, 7.9f, b);
    Tsc init = {0, 0, 0}, sol;
    result = MbICPmatcherWith(&p, 7.9f, a, b, &init, &sol);
    benchmark::DoNotOptimize(sol);
    auto t1 = std::chrono::steady_clock::now();
    DefaultParams(50);
    Tsc init2 = {0, 0, 0}, sol2;
    bare_result = MbICPmatcher(s.ref.data(), s.cur.data(), &init2, &sol2);
    benchmark::DoNotOptimize(sol2);
    auto t2 = std::chrono::steady_clock::now();
    driver += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  if (result != 1 || bare_result != 1) st.SkipWithError("the match did not converge");
  if (bare > 0) st.counters["x_bare_match"] = driver / bare;
  // The time column holds both; the driver's match alone, in microseconds.
  if (st.iterations() > 0) st.counters["driver_match_us"] = driver / st.iterations() * 1e6;
}
BENCHMARK(BM_MatchThroughDriver)->Unit(benchmark::kMicrosecond);

void BM_PoseProb(benchmark::State& st) {
  mapgrid grid;
  mapgrid* g = &grid;
  LaserModel model(&g);
  Scans s;
  auto expected = mbicp_test::RoomScan(0.02, 0, 0);
  dravex_bench::TimeAgainst(st, MemcpySeconds(s), "x_memcpy", [&] {
    model.ClearRanges();
    for (int i = 0; i < MAXLASERPOINTS; i++) model.AddRange(s.ref[i].range, s.ref[i].bearing, expected[i].range);
    benchmark::DoNotOptimize(model.PoseProb());
  });
}
BENCHMARK(BM_PoseProb)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBaseline(benchmark::State& st) {
  Scans s;
  std::vector<Tpfp> dst(2 * MAXLASERPOINTS);
  for (auto _ : st) {
    memcpy(dst.data(), s.ref.data(), MAXLASERPOINTS * sizeof(Tpfp));
    memcpy(dst.data() + MAXLASERPOINTS, s.cur.data(), MAXLASERPOINTS * sizeof(Tpfp));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)s.bytes());
}
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
