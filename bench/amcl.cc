// The localization models on a 10 m x 10 m room of 0.05 m cells, walls 5 m
// from its centre, particles spread within 2 m of it:
//  - BM_AmclLaserUpdate: one laser update of 5,000 particles x 61 beams
//    (laser_max_beams 60, 361 readings), beside the bare map_calc_range
//    calls for the same poses and beams in the same run (x_raycast, at most
//    1.2);
//  - BM_AmclActionAndLaser: one odometry update and one laser update of
//    1,000 particles x 31 beams (ms, at most 40 on one core).
// Run: build/bench/bench_amcl
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "amcl.h"
#include "amcl_laser.h"
#include "amcl_odom.h"
#include "baseline.h"
#include "dravex/catalogue.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "map/map_range.h"

namespace {

constexpr int kCells = 200;
constexpr double kScale = 0.05;
constexpr int kReadings = 361;
constexpr double kRangeMax = 8.0;

// The room, centred on the world origin: walls on the border, free inside.
map_t* RoomMap() {
  map_t* map = map_alloc();
  map->scale = kScale;
  map->size_x = map->size_y = kCells;
  map->cells = static_cast<map_cell_t*>(calloc((size_t)kCells * kCells, sizeof(map_cell_t)));
  for (int j = 0; j < kCells; j++)
    for (int i = 0; i < kCells; i++) {
      bool wall = i == 0 || j == 0 || i == kCells - 1 || j == kCells - 1;
      map->cells[i + j * kCells].occupancy = wall ? 1 : -1;
    }
  return map;
}

// Particles within 2 m of the centre, any heading, from a fixed stream.
std::vector<pf_sample_t> Particles(int n) {
  std::vector<pf_sample_t> samples(n);
  srand48(11);
  for (pf_sample_t& s : samples) {
    double r = 2.0 * sqrt(drand48()), a = 2 * M_PI * drand48();
    s.pose = {{r * cos(a), r * sin(a), M_PI * (2 * drand48() - 1)}};
    s.weight = 1.0 / n;
  }
  return samples;
}

// A full turn of readings seen from the centre.
AMCLLaserData* Scan(AMCLLaser* laser, map_t* map) {
  AMCLLaserData* scan = new AMCLLaserData;
  scan->sensor = laser;
  scan->range_count = kReadings;
  scan->range_max = kRangeMax;
  scan->ranges = new double[kReadings][2];
  for (int k = 0; k < kReadings; k++) {
    double b = -M_PI + k * (2 * M_PI / (kReadings - 1));
    scan->ranges[k][0] = map_calc_range(map, 0, 0, b, kRangeMax);
    scan->ranges[k][1] = b;
  }
  return scan;
}

// Two localization drivers over stand-in devices: localize:0 with 60 beams,
// localize:1 with 31.
struct Rig {
  Rig() {
    h.Register("fakemap", dravex_test::FakeMap::Factory);
    h.Register("scriptedlaser", dravex_test::ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    h.Register("scriptedposition",
               dravex_test::ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("amcl", AdaptiveMCL_Init);
    const char* amcl = "  requires = [position2d:0 laser:0 laser:map:0]\n";
    ok = h.Configure(std::string("driver { name = fakemap\n provides = [map:0]\n}\n"
                                 "driver { name = scriptedlaser\n provides = [laser:0]\n}\n"
                                 "driver { name = scriptedposition\n provides = [position2d:0]\n}\n"
                                 "driver { name = amcl\n provides = [localize:0]\n") +
                     amcl + "  laser_max_beams = 60\n}\n" +
                     "driver { name = amcl\n provides = [localize:1]\n" + amcl +
                     "  laser_max_beams = 31\n}\n");
  }
  ~Rig() { delete scan; }
  // The sensors of localize:index over the room and its scan; false when
  // the configuration was refused.
  bool Use(int index) {
    AdaptiveMCL* amcl = ok ? h.GetDriverAs<AdaptiveMCL>(h.Addr(DRAVEX_LOCALIZE_CODE, index))
                           : nullptr;
    if (!amcl) return false;
    odom = static_cast<AMCLOdom*>(amcl->Sensors()[0].get());
    laser = static_cast<AMCLLaser*>(amcl->Sensors()[1].get());
    map = RoomMap();
    laser->AdoptMap(map);
    scan = Scan(laser, map);
    return true;
  }
  dravex_test::DriverHarness h;
  bool ok = false;
  AMCLOdom* odom = nullptr;
  AMCLLaser* laser = nullptr;
  map_t* map = nullptr;
  AMCLLaserData* scan = nullptr;
};

void BM_AmclLaserUpdate(benchmark::State& st) {
  Rig rig;
  if (!rig.Use(0)) {
    st.SkipWithError("configuration refused");
    return;
  }
  AMCLLaser* laser = rig.laser;
  map_t* map = rig.map;
  AMCLLaserData* scan = rig.scan;
  std::vector<pf_sample_t> samples = Particles(5000);
  pf_t pf;
  pf.set.sample_count = (int)samples.size();
  pf.set.samples = samples.data();

  // The ray casts alone: the same poses (the laser sits at the robot's
  // origin), every sixth reading.
  const int step = (kReadings - 1) / 59;
  double raycast = dravex_bench::BestSeconds(5, [&] {
    double sum = 0;
    for (const pf_sample_t& s : samples)
      for (int k = 0; k < kReadings; k += step)
        sum += map_calc_range(map, s.pose.v[0], s.pose.v[1], s.pose.v[2] + scan->ranges[k][1],
                              kRangeMax + 1.0);
    benchmark::DoNotOptimize(sum);
  });
  dravex_bench::TimeAgainst(st, raycast, "x_raycast", [&] {
    for (pf_sample_t& s : samples) s.weight = 1.0 / samples.size();
    laser->UpdateSensor(&pf, scan);
    benchmark::DoNotOptimize(samples[0].weight);
  });
  st.counters["beams"] = (kReadings - 1) / step + 1;
}
BENCHMARK(BM_AmclLaserUpdate)->Unit(benchmark::kMillisecond);

void BM_AmclActionAndLaser(benchmark::State& st) {
  Rig rig;
  if (!rig.Use(1)) {
    st.SkipWithError("configuration refused");
    return;
  }
  AMCLOdom* odom = rig.odom;
  AMCLLaser* laser = rig.laser;
  AMCLLaserData* scan = rig.scan;
  std::vector<pf_sample_t> start = Particles(1000);
  std::vector<pf_sample_t> samples;
  pf_t pf;
  AMCLOdomData move;
  move.sensor = odom;
  move.delta = {{0.1, 0.02, 0.05}};
  for (auto _ : st) {
    st.PauseTiming();
    samples = start;
    pf.set.sample_count = (int)samples.size();
    pf.set.samples = samples.data();
    st.ResumeTiming();
    odom->UpdateAction(&pf, &move);
    laser->UpdateSensor(&pf, scan);
    benchmark::DoNotOptimize(samples[0].weight);
  }
  st.counters["beams"] = (kReadings - 1) / ((kReadings - 1) / 30) + 1;
}
BENCHMARK(BM_AmclActionAndLaser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
