// Drawing the toolkit's scene: a laser scan, and a million small filled
// squares added and drawn, each beside a memcpy of the 640 x 480 x 4 bytes
// of the view in the same run. The scene is drawn without a window, as the
// canvas draws it before showing it. Run: build/bench/bench_canvas
//
// Targets: the scan draws in at most 2 ms; the squares are added in at most
// 150 ms at most 48 bytes each, and draw in at most 30 ms at 0.02 m per
// pixel (at most 300 ms with all of them in view).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "baseline.h"
#include "rtk2/rtk.h"
#include "rtk_scene.h"

namespace {

const int kWidth = 640;
const int kHeight = 480;
const int kSide = 1000;  // squares per row and per column, 0.1 m apart

double MemcpySeconds() {
  static double best = [] {
    static std::vector<uint32_t> a((size_t)kWidth * kHeight), b(a.size());
    return dravex_bench::BestSeconds(50, [&] {
      std::memcpy(b.data(), a.data(), a.size() * sizeof a[0]);
      benchmark::DoNotOptimize(b.data());
    });
  }();
  return best;
}

// A canvas record around a scene alone: figures need nothing else.
struct Scene {
  rtk_canvas_t canvas;
  Scene(double scale) {
    std::memset(&canvas, 0, sizeof canvas);
    canvas.scene = rtk_scene_create();
    rtk_scene_set_size(canvas.scene, kWidth, kHeight);
    canvas.scene->sx = canvas.scene->sy = scale;
  }
  ~Scene() { rtk_scene_destroy(canvas.scene); }
  // Draws again from scratch.
  void Render() {
    canvas.scene->changed = 1;
    rtk_scene_render(canvas.scene);
    benchmark::DoNotOptimize(canvas.scene->pixels);
  }
};

void AddSquares(rtk_fig_t* fig) {
  for (int i = 0; i < kSide; i++)
    for (int j = 0; j < kSide; j++)
      rtk_fig_rectangle(fig, (i - kSide / 2) * 0.1, (j - kSide / 2) * 0.1, 0, 0.05, 0.05, 1);
}

void BM_Memcpy(benchmark::State& st) {
  std::vector<uint32_t> a((size_t)kWidth * kHeight), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof a[0]);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A 361-beam scan over 180 degrees as the laser view draws it: the beams'
// area filled, its outline, and a line per beam.
void BM_ScanRender(benchmark::State& st) {
  Scene s(0.02);
  rtk_fig_t* fig = rtk_fig_create(&s.canvas, nullptr, 0);
  static double points[363][2];
  points[0][0] = points[0][1] = 0;
  for (int i = 0; i < 361; i++) {
    double a = -M_PI / 2 + i * M_PI / 360, r = 3 + std::sin(i * 0.1);
    points[i + 1][0] = r * std::cos(a);
    points[i + 1][1] = r * std::sin(a);
  }
  rtk_fig_color_rgb32(fig, 0xc0c0ff);
  rtk_fig_polygon(fig, 0, 0, 0, 362, points, 1);
  rtk_fig_color_rgb32(fig, 0x0000c0);
  rtk_fig_polygon(fig, 0, 0, 0, 362, points, 0);
  for (int i = 1; i <= 361; i++) rtk_fig_line(fig, 0, 0, points[i][0], points[i][1]);
  double mean = dravex_bench::TimeAgainst(st, MemcpySeconds(), "x_memcpy", [&] { s.Render(); });
  st.counters["ms"] = mean * 1e3;
}
BENCHMARK(BM_ScanRender)->Unit(benchmark::kMillisecond);

void BM_AddSquares(benchmark::State& st) {
  Scene s(0.02);
  rtk_fig_t* fig = rtk_fig_create(&s.canvas, nullptr, 0);
  double mean = dravex_bench::TimeAgainst(st, MemcpySeconds(), "x_memcpy", [&] {
    rtk_fig_clear(fig);
    AddSquares(fig);
  });
  st.counters["ms"] = mean * 1e3;
  st.counters["bytes_per_square"] = (double)fig->used / (double)fig->count;
}
BENCHMARK(BM_AddSquares)->Unit(benchmark::kMillisecond);

// The squares at 0.02 m per pixel (about 12,000 in view), and with all of
// them in view (0.21 m per pixel).
void BM_RenderSquares(benchmark::State& st) {
  Scene s(st.range(0) ? 0.21 : 0.02);
  rtk_fig_t* fig = rtk_fig_create(&s.canvas, nullptr, 0);
  AddSquares(fig);
  double mean = dravex_bench::TimeAgainst(st, MemcpySeconds(), "x_memcpy", [&] { s.Render(); });
  st.counters["ms"] = mean * 1e3;
}
BENCHMARK(BM_RenderSquares)->Arg(0)->Arg(1)->ArgName("all_in_view")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
