// The viewer's image and map modules: turning a 640 x 480 x 24 bpp camera
// image top up beside a memcpy of its bytes, and drawing a grid map of
// 1000 x 1000 cells of which two thirds are drawn (unknown or occupied).
// The figure lives on a canvas record around a scene alone, so no display
// is needed. Run: build/bench/bench_viewer
//
// Targets: the flip in at most 2x the memcpy; the map drawing in at most
// 300 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "baseline.h"
#include "dv_draw.h"
#include "rtk2/rtk.h"
#include "rtk_scene.h"

namespace {

const int kWidth = 640, kHeight = 480, kBytes = kWidth * kHeight * 3;

void BM_FlipImage(benchmark::State& st) {
  std::vector<uint8_t> src(kBytes, 0x5a), dst(kBytes);
  double base = dravex_bench::BestSeconds(50, [&] {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  });
  double mean = dravex_bench::TimeAgainst(st, base, "x_memcpy", [&] {
    flip_image(dst.data(), src.data(), kWidth, kHeight, 24, kBytes);
    benchmark::DoNotOptimize(dst.data());
  });
  st.counters["ms"] = mean * 1e3;
}
BENCHMARK(BM_FlipImage)->Unit(benchmark::kMicrosecond);

void BM_MapDraw(benchmark::State& st) {
  const int side = 1000;
  std::vector<int8_t> cells((size_t)side * side);
  for (int j = 0; j < side; j++)
    for (int i = 0; i < side; i++) cells[(size_t)j * side + i] = (int8_t)((i + j) % 3 - 1);
  dravexc_map_t map;
  std::memset(&map, 0, sizeof map);
  map.resolution = 0.05;
  map.width = map.height = side;
  map.cells = cells.data();

  rtk_canvas_t canvas;
  std::memset(&canvas, 0, sizeof canvas);
  canvas.scene = rtk_scene_create();
  rtk_scene_set_size(canvas.scene, 320, 240);
  rtk_fig_t* fig = rtk_fig_create(&canvas, nullptr, 1);
  // The drawing's "map draw" line, once per iteration, goes nowhere.
  FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");
  double mean = dravex_bench::TimeAgainst(st, 0.3, "x_300ms", [&] { map_draw_grid(fig, &map); });
  fclose(stdout);
  stdout = saved;
  st.counters["ms"] = mean * 1e3;
  rtk_fig_destroy(fig);
  rtk_scene_destroy(canvas.scene);
}
BENCHMARK(BM_MapDraw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
