// One particle-filter cycle of the numeric layer: 5000 samples drawn from
// one density, then the kd-tree cleared, filled with them and clustered,
// beside 30000 bare drand48 draws (what the samples' normal variates cost at
// the least). Run: build/bench/bench_pf
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "baseline.h"
#include "pf/pf_kdtree.h"
#include "pf/pf_pdf.h"

namespace {

constexpr int kSamples = 5000;
constexpr int kDraws = 30000;

double DrawUniforms() {
  double sum = 0;
  for (int i = 0; i < kDraws; i++) sum += drand48();
  return sum;
}

// Seconds per 30000 draws, the best of a few rounds.
double DrawSeconds() {
  static double best =
      dravex_bench::BestSeconds(20, [] { benchmark::DoNotOptimize(DrawUniforms()); });
  return best;
}

void BM_PfCycle(benchmark::State& st) {
  pf_vector_t mean = {{2.0, -1.0, 0.3}};
  pf_matrix_t cov = pf_matrix_zero();
  cov.m[0][0] = 1.0;
  cov.m[1][1] = 0.5;
  cov.m[0][1] = cov.m[1][0] = 0.2;
  cov.m[2][2] = 0.1;
  pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(mean, cov);
  pf_kdtree_t* tree = pf_kdtree_alloc(2 * kSamples - 1);
  std::vector<pf_vector_t> poses(kSamples);
  dravex_bench::TimeAgainst(st, DrawSeconds(), "x_drand48", [&] {
    for (pf_vector_t& p : poses) p = pf_pdf_gaussian_sample(pdf);
    pf_kdtree_clear(tree);
    for (const pf_vector_t& p : poses) pf_kdtree_insert(tree, p, 1.0 / kSamples);
    pf_kdtree_cluster(tree);
    benchmark::DoNotOptimize(tree->leaf_count);
  });
  st.counters["bins"] = tree->leaf_count;
  pf_kdtree_free(tree);
  pf_pdf_gaussian_free(pdf);
}
BENCHMARK(BM_PfCycle)->Unit(benchmark::kMicrosecond);

void BM_Drand48Baseline(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(DrawUniforms());
}
BENCHMARK(BM_Drand48Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
