// vec2map answering one map data request for a whole 2000 x 2000 grid drawn
// from 10,000 two-point features of a fake vector map, in-process through
// the driver harness, beside filling the same grid with memset in the same
// run (x_memset). The request should take at most 100 ms.
// Run: build/bench/bench_vec2map
#include <benchmark/benchmark.h>
#include <string.h>

#include <utility>
#include <vector>

#include "baseline.h"
#include "dravex/catalogue.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/harness.h"
#include "vec2map.h"

namespace {

void BM_Vec2MapData2000(benchmark::State& st) {
  dravex_test::DriverHarness h;
  h.Register("fakevectormap", dravex_test::FakeVectorMap::Factory);
  vec2map_Register(driverTable);
  if (!h.Configure("driver { name = fakevectormap\n provides = [vectormap:0]\n}\n"
                   "driver { name = vec2map\n provides = [map:0]\n requires = [vectormap:0]\n"
                   " cells_per_unit = 10\n full_extent = 0\n}\n")) {
    st.SkipWithError("configuration refused");
    return;
  }
  auto* vmap = h.GetDriverAs<dravex_test::FakeVectorMap>(h.Addr(DRAVEX_VECTORMAP_CODE, 0));
  dravex_test::FakeLayer layer{"walls", {}};
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (double)((seed >> 8) % 20000) / 100.0;
  };
  for (int k = 0; k < 10000; k++) {
    double x = next(), y = next();
    layer.features.push_back(
        {"", dravex_test::WkbLineString({{x, y}, {x + next() / 20, y + next() / 20}}, true)});
  }
  dravex_extent2d_t extent{0, 0, 200, 200};
  vmap->SetMap(extent, {layer});
  dravex_devaddr_t map = h.Addr(DRAVEX_MAP_CODE, 0);
  dravex_test::TestClient client(h);
  if (client.Subscribe(map) != 0) {
    st.SkipWithError("subscription refused");
    return;
  }
  std::vector<int8_t> grid((size_t)2000 * 2000);
  double fill_seconds = dravex_bench::BestSeconds(20, [&] {
    memset(grid.data(), -1, grid.size());
    benchmark::ClobberMemory();
  });
  dravex_map_data_t req{};
  req.width = 2000;
  req.height = 2000;
  bool ok = true;
  double mean = dravex_bench::TimeAgainst(st, fill_seconds, "x_memset", [&] {
    dravex_test::MessagePtr m =
        client.Request(map, DRAVEX_MAP_REQ_GET_DATA, &req, sizeof req);
    ok = ok && m && m->GetHeader()->type == DRAVEX_MSGTYPE_RESP_ACK;
  });
  st.counters["ms_per_request"] = mean * 1e3;
  client.Unsubscribe(map);
  if (!ok) st.SkipWithError("a request was refused");
}
BENCHMARK(BM_Vec2MapData2000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
