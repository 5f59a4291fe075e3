// Encode and decode of catalogue bodies, each beside memcpy of the same
// number of wire bytes. Run: build/bench/bench_codec
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dravex/catalogue.h"

namespace {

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

}  // namespace
