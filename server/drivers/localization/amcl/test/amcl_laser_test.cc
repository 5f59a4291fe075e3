// The laser sensor: the beams its model uses, what each beam contributes,
// how a scan tells a true pose from a wrong one, and the records it makes of
// laser scans.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amcl_rig.h"
#include "map/map_range.h"
#include "pf/pf.h"

namespace {

using amcl_test::AmclRig;
using amcl_test::PictureMap;
using amcl_test::Room;
using amcl_test::SamplesAt;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record of ranges, all at bearing step apart from start.
std::unique_ptr<AMCLLaserData> Record(AMCLLaser* laser, const std::vector<double>& ranges,
                                      double range_max, double start = 0, double step = 0) {
  std::unique_ptr<AMCLLaserData> r(new AMCLLaserData);
  r->sensor = laser;
  r->range_count = (int)ranges.size();
  r->range_max = range_max;
  // Each row is a pair: the range first, the bearing second.
  r->ranges = new double[ranges.size() + 1][2];
  for (size_t k = 0; k < ranges.size(); k++) {
    r->ranges[k][0] = ranges[k];
    // With the default step of 0 the beams all share one bearing, so they see the same wall and
    // differ only in their range.
    r->ranges[k][1] = start + k * step;
  }
  return r;
}

// Applies the laser's model to the samples; whether it did.
bool Weigh(AMCLLaser* laser, AMCLLaserData* record, std::vector<pf_sample_t>* samples) {
  // The filter borrows the caller's array instead of copying it, so the new weights appear
  // directly in the samples passed in.
  pf_t pf;
  pf.set.sample_count = (int)samples->size();
  pf.set.samples = samples->data();
  return laser->UpdateSensor(&pf, record);
}

TEST(AmclLaserModel, UsesEveryStepthBeamFromTheFirst) {
  // The expected beams fit a step of (ranges - 1) / (max_beams - 1), cut to a whole number and at
  // least 1. For 181 and 6 that is 180 / 5 = 36; for 100 and 30 it is 99 / 29, cut to 3, which
  // uses 34 beams and so more than the 30 asked for.
  struct Case {
    int ranges;
    int max_beams;
    std::set<int> used;
  } cases[] = {
      {181, 6, {0, 36, 72, 108, 144, 180}},
      {3, 6, {0, 1, 2}},
      {1, 6, {0}},
      {100, 30, {}},  // step 3: 0, 3, ..., 99 (34 beams)
  };
  for (int k = 0; k < 100; k += 3) cases[3].used.insert(k);
  for (const Case& c : cases) {
    AmclRig rig("  laser_max_beams = " + std::to_string(c.max_beams) + "\n");
    ASSERT_TRUE(rig.configured);
    // 40 cells of 0.05 m make a room 2 m wide, with the walls about 1 m from the sample at its
    // centre and so out of reach of the 0.5 m maximum used below.
    rig.Laser()->AdoptMap(PictureMap(Room(40, 40), 0.05));
    // Every beam at the maximum range sees what the map sees (nothing
    // within 0.5 m); a beam at 0 does not. Only a used beam lowers the
    // weight.
    std::set<int> used;
    // The choice of beams is observed from outside: one beam at a time is spoilt, and if the
    // weight drops from 1 that beam was used.
    for (int b = 0; b < c.ranges; b++) {
      std::vector<double> ranges(c.ranges, 0.5);
      ranges[b] = 0;
      auto record = Record(rig.Laser(), ranges, 0.5);
      std::vector<pf_sample_t> samples = SamplesAt({{{0, 0, 0}}});
      samples[0].weight = 1;
      ASSERT_TRUE(Weigh(rig.Laser(), record.get(), &samples));
      if (samples[0].weight < 1) used.insert(b);
    }
    EXPECT_EQ(used, c.used) << c.ranges << " ranges, max_beams " << c.max_beams;
  }
}

TEST(AmclLaserModel, OneBeamOrNoneSwitchesTheUpdateOff) {
  for (int max_beams : {1, 0}) {
    AmclRig rig("  laser_max_beams = " + std::to_string(max_beams) + "\n");
    ASSERT_TRUE(rig.configured);
    rig.Laser()->AdoptMap(PictureMap(Room(40, 40), 0.05));
    // Two samples start at 1/2 each and the second is then set to 0.8. Uneven weights show that a
    // switched-off update neither normalises nor resets them.
    std::vector<pf_sample_t> samples = SamplesAt({{{0, 0, 0}}, {{0.3, 0, 1}}});
    samples[1].weight = 0.8;
    // Readings of 0 would lower the weights if the model ran, so unchanged weights mean that it
    // did not.
    auto record = Record(rig.Laser(), {0, 0, 0}, 0.5);
    EXPECT_FALSE(Weigh(rig.Laser(), record.get(), &samples)) << max_beams;
    EXPECT_EQ(samples[0].weight, 0.5);
    EXPECT_EQ(samples[1].weight, 0.8);
  }
}

TEST(AmclLaserModel, WhatOneBeamContributes) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  // 4 m x 3 m; the sample at the centre looks along +x at a wall 2 m away.
  rig.Laser()->AdoptMap(PictureMap(Room(80, 60), 0.05));
  // The prediction comes from the same function and map as the model's, so the first case can
  // demand a factor of exactly 1.
  double wall = map_calc_range(const_cast<map_t*>(rig.Laser()->Map()), 0, 0, 0, 9.0);
  ASSERT_NEAR(wall, 1.95, 0.051);
  // The weight starts at 1 and there is one beam, so the weight afterwards is that beam's factor.
  // It falls from 1 for a perfect match to a floor of 0.1, which keeps one bad beam from wiping
  // out a pose. With a maximum of 1.0 the wall at about 1.95 m is out of reach, so a reading of
  // 1.0 or more agrees with the map; a NaN reading has no effect.
  struct Case {
    const char* name;
    double range, range_max;
    double low, high;  // bounds of the factor
  } cases[] = {
      {"the range the map predicts", wall, 8, 1, 1},
      {"a little off it", wall + 0.1, 8, 0.1, 0.99},
      {"far off it", 0.2, 8, 0.1, 0.1 + 1e-9},
      {"at the maximum, and the map sees nothing within it", 1.0, 1.0, 1, 1},
      {"at the maximum, but the map sees the wall", 8, 8, 0.1, 0.1 + 1e-9},
      {"beyond the maximum", 9, 1.0, 1, 1},
      {"a reading that is no number", kNaN, 8, 1, 1},
  };
  for (const Case& c : cases) {
    auto record = Record(rig.Laser(), {c.range}, c.range_max);
    std::vector<pf_sample_t> samples = SamplesAt({{{0, 0, 0}}});
    samples[0].weight = 1;
    ASSERT_TRUE(Weigh(rig.Laser(), record.get(), &samples));
    EXPECT_GE(samples[0].weight, c.low) << c.name;
    EXPECT_LE(samples[0].weight, c.high) << c.name;
  }
}

TEST(AmclLaserModel, AScanFromTheTruePoseOutweighsPosesHalfAMetreOff) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  // A room with a pillar, so that no shift looks alike.
  amcl_test::Picture room = Room(80, 60);
  // Six rows by six columns, a block of 0.3 m a side standing off the centre of the room.
  for (int j = 10; j < 16; j++) room[j].replace(50, 6, "######");
  rig.Laser()->AdoptMap(PictureMap(room, 0.05));
  map_t* map = const_cast<map_t*>(rig.Laser()->Map());

  // Off centre and turned, so that the symmetry of the rectangular walls cannot make a wrong pose
  // fit as well.
  pf_vector_t truth = {{-0.4, 0.3, 0.2}};
  std::vector<double> ranges;
  for (int k = 0; k <= 180; k++)
    ranges.push_back(map_calc_range(map, truth.v[0], truth.v[1],
                                    truth.v[2] - M_PI / 2 + k * M_PI / 180, 8.0));
  auto record = Record(rig.Laser(), ranges, 8.0, -M_PI / 2, M_PI / 180);

  // The true pose goes in first, so that index 0 can be compared with the four poses shifted by
  // 0.5 m along x or y.
  std::vector<pf_vector_t> poses = {truth};
  for (double d : {0.5, -0.5}) {
    poses.push_back({{truth.v[0] + d, truth.v[1], truth.v[2]}});
    poses.push_back({{truth.v[0], truth.v[1] + d, truth.v[2]}});
  }
  std::vector<pf_sample_t> samples = SamplesAt(poses);
  pf_sample_set_t set = {(int)samples.size(), samples.data()};
  double total = AMCLLaser::SensorModel(record.get(), &set);
  double sum = 0;
  for (const pf_sample_t& s : samples) sum += s.weight;
  // The model returns the sum of the weights and leaves them unnormalised.
  EXPECT_DOUBLE_EQ(total, sum);
  // Five samples start at 0.2 each. The ranges were computed from this very pose, so the beams
  // contribute a factor of 1 and the weight stays at 0.2.
  EXPECT_DOUBLE_EQ(samples[0].weight, 1.0 / poses.size());
  for (size_t k = 1; k < samples.size(); k++)
    EXPECT_GE(samples[0].weight, 10 * samples[k].weight) << "pose " << k;
}

// A scan message of the rig's laser.
struct Scan {
  explicit Scan(std::vector<float> r, float max_range = 8.0f) : ranges(std::move(r)) {
    memset(&data, 0, sizeof data);
    // Bearings from -0.5 to 0.5 in steps of 0.25 make five beams, which matches a scan of five
    // ranges.
    data.min_angle = -0.5f;
    data.max_angle = 0.5f;
    data.resolution = 0.25f;
    data.max_range = max_range;
    data.ranges_count = (uint32_t)ranges.size();
    // Points into this object's own vector, so the Scan has to outlive the use of data, and a copy
    // of it would still refer to the first one's ranges.
    data.ranges = ranges.data();
  }
  std::vector<float> ranges;
  dravex_laser_data_t data;
};

TEST(AmclLaserMessages, ScansBecomeRangeAndBearingRecords) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  QueuePointer reply;
  Scan scan({1.0f, 2.5f, 3.0f, 0.5f, 8.0f});
  dravex_msghdr_t hdr = rig.Header(DRAVEX_LASER_CODE, DRAVEX_LASER_DATA_SCAN, sizeof scan.data,
                                   7.25);
  ASSERT_EQ(rig.Laser()->ProcessMessage(reply, &hdr, &scan.data), 0);
  std::unique_ptr<AMCLSensorData> taken = rig.amcl->TakeRecord();
  // The queue hands out the base type; the cast gives null if the record was made by some other
  // sensor.
  AMCLLaserData* record = dynamic_cast<AMCLLaserData*>(taken.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->sensor, rig.Laser());
  EXPECT_EQ(record->time, 7.25);
  EXPECT_EQ(record->range_max, 8.0);
  ASSERT_EQ(record->range_count, 5);
  for (int k = 0; k < 5; k++) {
    // An exact comparison is fine here, as widening a float to a double loses nothing.
    EXPECT_EQ(record->ranges[k][0], scan.ranges[k]);
    // The bearings are rebuilt from the first angle and the resolution: -0.5, -0.25, 0, 0.25 and
    // 0.5.
    EXPECT_DOUBLE_EQ(record->ranges[k][1], -0.5 + 0.25 * k);
  }
}

TEST(AmclLaserMessages, RefusesWhatIsNoUsableScan) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  QueuePointer reply;
  Scan scan({1.0f, 2.0f});
  dravex_msghdr_t ok = rig.Header(DRAVEX_LASER_CODE, DRAVEX_LASER_DATA_SCAN, sizeof scan.data);
  // Keeps the count of 2 while the pointer below becomes null.
  dravex_laser_data_t no_array = scan.data;
  no_array.ranges = nullptr;
  struct Case {
    const char* name;
    dravex_msghdr_t hdr;
    void* body;
  } cases[] = {
      {"another subtype", rig.Header(DRAVEX_LASER_CODE, DRAVEX_LASER_DATA_SCANPOSE,
                                     sizeof scan.data), &scan.data},
      {"another device", ok, &scan.data},
      {"a body shorter than a scan", rig.Header(DRAVEX_LASER_CODE, DRAVEX_LASER_DATA_SCAN, 8),
       &scan.data},
      {"a count without its ranges", ok, &no_array},
  };
  // This case starts from the accepted header and changes only the device index, so the address
  // alone must cause the refusal.
  cases[1].hdr.addr.index = 3;
  for (Case& c : cases) EXPECT_EQ(rig.Laser()->ProcessMessage(reply, &c.hdr, c.body), -1) << c.name;
  EXPECT_EQ(rig.amcl->PendingRecords(), 0u);

  // Without a usable maximum range: dropped, one warning for a run of them.
  for (float max_range : {(float)kNaN, 0.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
    // Cleared for each value, so that the count below covers this run alone.
    rig.diag.Clear();
    Scan bad({1.0f}, max_range);
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(rig.Laser()->ProcessMessage(reply, &ok, &bad.data), -1) << max_range;
    EXPECT_EQ(rig.diag.CountPrefix("warning : "), 1) << max_range;
    EXPECT_EQ(rig.amcl->PendingRecords(), 0u);
    // A good scan ends the run.
    EXPECT_EQ(rig.Laser()->ProcessMessage(reply, &ok, &scan.data), 0);
    // Removes the good scan's record, as the next value again expects an empty queue.
    rig.amcl->TakeRecord();
  }
}

}  // namespace
