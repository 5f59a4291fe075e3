// The range-probability table and the scan probability.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lasermodel.h"

namespace {

// The order of the members matters: each takes the address of the one before it, and the model
// keeps &grid_ptr, so the pointer has to outlive it.
class LaserModelTest : public ::testing::Test {
 protected:
  mapgrid grid;
  mapgrid* grid_ptr = &grid;
  LaserModel model{&grid_ptr};
};

TEST_F(LaserModelTest, Construction) {
  EXPECT_EQ(model.map_grid, &grid_ptr);
  // The product 0.1 * 0.1 in doubles, which is not exactly 0.01.
  EXPECT_EQ(model.range_var, 0.010000000000000002);
  EXPECT_EQ(model.bad_weight, 0.5);
  EXPECT_EQ(model.table_size, 800);
  EXPECT_EQ(model.table_res, 0.01);
  EXPECT_EQ(model.range_count, 0);
  ASSERT_NE(model.readings, nullptr);
  // Index 400 is the last of the 401 slots, zeroed by calloc.
  EXPECT_EQ(model.readings[400].range, 0.0);

  LaserModel empty;
  EXPECT_EQ(empty.table, nullptr);
  EXPECT_EQ(empty.readings, nullptr);
  EXPECT_EQ(empty.table_size, 0);
  // Without storage the reading is dropped. The scan probability is then the empty product 1.0,
  // while a single lookup without a table gives 0.
  empty.AddRange(1.0, 0.0);
  EXPECT_EQ(empty.range_count, 0);
  EXPECT_EQ(empty.PoseProb(), 1.0);
  EXPECT_EQ(empty.RangeProb(1.0, 1.0), 0.0);
}

TEST_F(LaserModelTest, RangeProbRoundsToTheTableStep) {
  // The value one step off the diagonal: 0.01 squared over twice the variance of 0.01 is 0.005.
  const double far = 0.5 * std::exp(-0.005) + 0.5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double observed, expected, p, tol;
  } cases[] = {
      {1.0, 1.0, 1.0, 0},
      {1.0, 1.004, 1.0, 0},
      {1.0, 1.006, far, 1e-9},  // expected step 101
      {1.006, 1.0, far, 1e-9},
      {20.0, 1.0, 0.5, 0},      // observed step 799
      {20.0, 7.99, 1.0, 0},
      {7.99, 30.0, 1.0, 0},
      {-1.0, 0.0, 1.0, 0},      // a negative range takes step 0
      {-1.0, 0.01, far, 1e-9},
      {nan, 7.99, 1.0, 0},      // NaN takes the last step
  };
  for (const Case& c : cases) {
    double p = model.RangeProb(c.observed, c.expected);
    // A zero tolerance suits pairs on the same step, where the exponent is exactly 0, and pairs so
    // far apart that the exponential underflows to 0 and leaves exactly 0.5.
    if (c.tol == 0) {
      EXPECT_EQ(p, c.p) << c.observed << " / " << c.expected;
    } else {
      EXPECT_NEAR(p, c.p, c.tol) << c.observed << " / " << c.expected;
    }
  }
  // The table entry layout: [expected + observed * size].
  EXPECT_EQ(model.table[101 + 100 * 800], model.RangeProb(1.0, 1.006));
}

TEST_F(LaserModelTest, PoseProbMultipliesTheReadings) {
  EXPECT_EQ(model.PoseProb(), 1.0);

  // 8.0 itself already counts as beyond range, since the test is a strict "less than".
  model.AddRange(8.0, 0.1, 5.0);  // beyond range against something in range
  EXPECT_EQ(model.PoseProb(), 0.5);

  model.ClearRanges();
  model.AddRange(1.0, 0.0, 1.0);
  model.AddRange(8.0, 0.1, 9.0);  // both beyond range: no factor
  EXPECT_EQ(model.PoseProb(), 1.0);

  // 5 m apart gives exp(-1250), which underflows to 0 and leaves the 0.5 share. The two readings
  // before it still count, with a product of 1.
  model.AddRange(2.0, 0.2, 7.0);   // far off: 0.5
  model.AddRange(1.006, 0.3);      // two arguments: expected 1.0
  EXPECT_NEAR(model.PoseProb(), 0.5 * (0.5 * std::exp(-0.005) + 0.5), 1e-12);
  // Index 3 is the fourth reading since the clear; the one beyond range took a slot as well.
  EXPECT_EQ(model.readings[3].expected, 1.0);
  EXPECT_EQ(model.readings[3].bearing, 0.3);

  model.ClearRanges();
  EXPECT_EQ(model.PoseProb(), 1.0);
}

TEST_F(LaserModelTest, OddReadingsStayInsideTheTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ranges land on step 0, so the pair scores as a perfect match.
  model.AddRange(-1.0, 0.0, 0.0);
  EXPECT_EQ(model.PoseProb(), 1.0);
  model.ClearRanges();
  model.AddRange(nan, 0.0, 3.0);  // NaN counts as beyond range
  EXPECT_EQ(model.PoseProb(), 0.5);
  model.ClearRanges();
  model.AddRange(1.0, 0.0, nan);
  EXPECT_EQ(model.PoseProb(), 0.5);

  model.ClearRanges();
  for (int i = 0; i < 401; i++) model.AddRange(1.0, 0.0, 1.0);
  // Had it been kept, 5.0 against 1.0 would have halved the product, so the final 1.0 shows that
  // it was not scored.
  model.AddRange(5.0, 0.0, 1.0);  // the 402nd: dropped
  EXPECT_EQ(model.range_count, 401);
  EXPECT_EQ(model.PoseProb(), 1.0);
}

TEST_F(LaserModelTest, PreComputeAgainReplacesTheTable) {
  // With this variance a 0.2 m difference gives 0.04 / 0.08 = 0.5 in the exponent. The old table
  // would have given 0.04 / 0.02 = 2, so the check fails if the table is not rebuilt.
  model.range_var = 0.04;
  model.PreCompute();
  EXPECT_NEAR(model.RangeProb(1.0, 1.2), 0.5 * std::exp(-0.5) + 0.5, 1e-9);
}

}  // namespace
