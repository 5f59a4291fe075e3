// The filter core's update hooks and the map record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "map/map.h"
#include "pf/pf.h"

namespace {

// Checks that the action and sensor updates each call the given model once, on the filter's own
// sample set, and that map records can be freed with or without cells. Action and Sensor log what
// they see in the Calls passed as their argument, then change the samples in place. The sensor
// update therefore has to run second, on the poses and weights the action left.
struct Calls {
  int count = 0;
  pf_sample_set_t* set = nullptr;
  std::vector<double> seen;
};

void Action(void* arg, pf_sample_set_t* set) {
  Calls* c = static_cast<Calls*>(arg);
  c->count++;
  c->set = set;
  for (int i = 0; i < set->sample_count; i++) {
    c->seen.push_back(set->samples[i].pose.v[0]);
    set->samples[i].pose.v[0] += 1.0;
    set->samples[i].weight = 1.0 / set->sample_count;
  }
}

double Sensor(void* arg, pf_sample_set_t* set) {
  Calls* c = static_cast<Calls*>(arg);
  c->count++;
  c->set = set;
  double total = 0;
  for (int i = 0; i < set->sample_count; i++) {
    c->seen.push_back(set->samples[i].pose.v[0]);
    set->samples[i].weight *= 2.0;
    total += set->samples[i].weight;
  }
  return total;
}

TEST(PfCore, UpdatesCallTheirModelOnceWithTheSampleSet) {
  pf_sample_t samples[3] = {};
  for (int i = 0; i < 3; i++) samples[i].pose.v[0] = i;
  pf_t pf;
  pf.set.sample_count = 3;
  pf.set.samples = samples;

  Calls action;
  pf_update_action(&pf, Action, &action);
  EXPECT_EQ(action.count, 1);
  EXPECT_EQ(action.set, &pf.set);
  EXPECT_EQ(action.seen, (std::vector<double>{0, 1, 2}));

  Calls sensor;
  pf_update_sensor(&pf, Sensor, &sensor);
  EXPECT_EQ(sensor.count, 1);
  EXPECT_EQ(sensor.set, &pf.set);
  // Action moved the poses 0, 1, 2 up by one each.
  EXPECT_EQ(sensor.seen, (std::vector<double>{1, 2, 3}));
  // Action set 1/3 and Sensor doubled it. Sensor's returned total is 2, so a normalising update
  // would have left 1/3 here.
  EXPECT_DOUBLE_EQ(samples[2].weight, 2.0 / 3);
}

TEST(Map, FreeReleasesTheCells) {
  map_t* map = map_alloc();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->cells, nullptr);
  EXPECT_EQ(map->size_x, 0);
  map->size_x = 4;
  map->size_y = 3;
  map->scale = 0.05;
  // One cell for each of the 4 x 3 positions; index 11 is the last.
  map->cells = static_cast<map_cell_t*>(malloc(12 * sizeof(map_cell_t)));
  map->cells[11].occupancy = +1;
  map->cells[11].obstacle_distance = 0.0;
  map_free(map);  // the leak checker of the sanitizer build sees the rest
  map_free(map_alloc());
  map_free(nullptr);
}

}  // namespace
