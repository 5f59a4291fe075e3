// Timing for benchmarks that report their figure as a ratio to a baseline
// measured in the same run.
#ifndef DRAVEX_BENCH_BASELINE_H
#define DRAVEX_BENCH_BASELINE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace dravex_bench {

// The fastest of rounds runs of op, in seconds.
template <class Op>
double BestSeconds(int rounds, Op op) {
  double best = 1e9;
  for (int round = 0; round < rounds; round++) {
    auto t0 = std::chrono::steady_clock::now();
    op();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Runs op once per benchmark iteration, sets the counter `ratio` to its mean
// time over baseline (seconds) and returns the mean time.
template <class Op>
double TimeAgainst(benchmark::State& st, double baseline, const char* ratio, Op op) {
  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    op();
    auto t1 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(t1 - t0).count();
  }
  if (st.iterations() == 0) return 0;
  double mean = total / (double)st.iterations();
  st.counters[ratio] = mean / baseline;
  return mean;
}

}  // namespace dravex_bench

#endif
