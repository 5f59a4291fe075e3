// The matcher on scans ray-cast in a room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "MbICP.h"
#include "room_scan.h"

namespace {

using mbicp_test::RoomScan;

// Arguments for Init_MbICP_ScanMatching, with defaults that a test overrides one by one. Apply
// writes them to the matcher's module-wide settings, where they stay for the following matches
// until the next Apply; changing a field alone has no effect.
struct Params {
  float max_range = 7.9f, angular_window = 0.5233333333f, radial_window = 0.3f, L = 3.0f;
  int laserStep = 1;
  float MaxDistInter = 0.5f, filter = 0.85f;
  int ProjectionFilter = 1;
  float AsocError = 0.1f;
  int MaxIter = 50;
  float errorRatio = 0.0001f, errx = 0.0001f, erry = 0.0001f, errt = 0.0001f;
  int IterSmoothConv = 2;
  void Apply() const {
    Init_MbICP_ScanMatching(max_range, angular_window, radial_window, L, laserStep, MaxDistInter,
                            filter, ProjectionFilter, AsocError, MaxIter, errorRatio, errx, erry,
                            errt, IterSmoothConv);
  }
};

// Both scans must hold MAXLASERPOINTS readings, since the matcher gets bare pointers and no
// length. The tests below expect 1 for convergence, 2 when the iteration limit ends the match, -1
// when the association fails and -2 when no pairs are left to solve for.
int Match(std::vector<Tpfp>& ref, std::vector<Tpfp>& cur, Tsc init, Tsc* solution) {
  return MbICPmatcher(ref.data(), cur.data(), &init, solution);
}

// Restores the default settings before each test, because those applied by an earlier test in the
// same process would otherwise persist.
class MbICPTest : public ::testing::Test {
 protected:
  void SetUp() override { Params().Apply(); }
};

TEST_F(MbICPTest, IdenticalScansConvergeOnZero) {
  auto ref = RoomScan(0, 0, 0), cur = ref;
  // Starting far from zero shows that the matcher itself wrote the result.
  Tsc sol = {9, 9, 9};
  ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 1);
  EXPECT_LT(std::fabs(sol.x), 1e-4);
  EXPECT_LT(std::fabs(sol.y), 1e-4);
  EXPECT_LT(std::fabs(sol.theta), 1e-4);
  // The count stands one past IterSmoothConv, which is 2: a single converged iteration does not
  // end the match.
  EXPECT_EQ(numConverged, 3);
  EXPECT_EQ(params.radial_window_sq, 0.3f * 0.3f);
}

TEST_F(MbICPTest, RecoversTheMotionBetweenScans) {
  // The reference is taken at the origin, so the pose of the second scan is the expected solution
  // itself. The longest shift, (0.12, 0.05), is 0.13 m and stays within the 0.3 m radial window.
  struct Case {
    double x, y, th;
  } cases[] = {{0.1, 0, 0.05}, {-0.05, 0.08, -0.03}, {0.0, -0.1, 0.02}, {0.12, 0.05, 0.0}};
  auto ref = RoomScan(0, 0, 0);
  for (const Case& c : cases) {
    auto cur = RoomScan(c.x, c.y, c.th);
    Tsc sol = {};
    ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 1) << c.x << "," << c.y << "," << c.th;
    EXPECT_NEAR(sol.x, c.x, 0.01);
    EXPECT_NEAR(sol.y, c.y, 0.01);
    EXPECT_NEAR(sol.theta, c.th, 0.005);
  }
}

TEST_F(MbICPTest, NoIterationsLeaveTheSolutionAlone) {
  Params p;
  p.MaxIter = 0;
  p.Apply();
  auto ref = RoomScan(0, 0, 0), cur = RoomScan(0.1, 0, 0.05);
  // With no iteration there is no estimate to store, so a result of 2 does not by itself mean that
  // the solution was written; a caller has to initialise it.
  Tsc sol = {7, 8, 9};
  EXPECT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 2);
  EXPECT_EQ(sol.x, 7);
  EXPECT_EQ(sol.y, 8);
  EXPECT_EQ(sol.theta, 9);
}

TEST_F(MbICPTest, IterationLimitReturnsTheLastEstimate) {
  Params p;
  p.MaxIter = 1;
  p.Apply();
  auto ref = RoomScan(0, 0, 0), cur = RoomScan(0.1, 0, 0.05);
  Tsc sol = {7, 8, 9};
  EXPECT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 2);
  // motion2 is the module's running estimate, which one iteration has already updated. The bound
  // below also fails for a NaN.
  EXPECT_EQ(sol.x, motion2.x);
  EXPECT_LT(std::fabs(sol.x), 0.3);
}

TEST_F(MbICPTest, ReadingsAtTheLimitAndNaNAreDropped) {
  auto ref = RoomScan(0, 0, 0), cur = ref;
  for (auto* scan : {&ref, &cur}) {
    (*scan)[10].range = 7.9f;
    (*scan)[20].range = std::numeric_limits<float>::quiet_NaN();
    (*scan)[30].range = 9.0f;
  }
  cur[40].range = 7.9f;
  Tsc sol;
  EXPECT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 1);
  // Readings 10, 20 and 30 go from both scans, as a range equal to the limit counts as out of
  // range: 361 - 3 = 358. The new scan also loses reading 40. The points close up, so entry 10 now
  // holds reading 11.
  EXPECT_EQ(ptosRef.count, 358);
  EXPECT_EQ(ptosNew.count, 357);
  // The points kept are those of the remaining readings, in order.
  EXPECT_FLOAT_EQ(ptosRef.polar[10].bearing, mbicp_test::Bearing(11));
}

TEST_F(MbICPTest, LaserStepDecimates) {
  auto ref = RoomScan(0, 0, 0), cur = RoomScan(0.1, 0, 0.05);
  Tsc one, zero, two;
  ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &one), 1);
  EXPECT_EQ(ptosNew.count, 361);

  Params p;
  p.laserStep = 2;
  p.Apply();
  ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &two), 1);
  // Step 2 keeps readings 0, 2, ..., 360, which makes 181, and entry 1 is therefore reading 2.
  EXPECT_EQ(ptosNew.count, 181);
  EXPECT_EQ(ptosRef.count, 181);
  EXPECT_FLOAT_EQ(ptosRef.polar[1].bearing, mbicp_test::Bearing(2));
  EXPECT_NEAR(two.x, 0.1, 0.01);

  // A step below 1 is taken as 1.
  p.laserStep = 0;
  p.Apply();
  ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &zero), 1);
  EXPECT_EQ(ptosNew.count, 361);
  // Steps 0 and 1 run the same arithmetic on the same points, so the results must agree exactly.
  EXPECT_EQ(zero.x, one.x);
  EXPECT_EQ(zero.y, one.y);
  EXPECT_EQ(zero.theta, one.theta);
}

TEST_F(MbICPTest, TrimmingKeepsTheClosestPairs) {
  // 200 readings in range: every one finds its twin.
  auto ref = RoomScan(0, 0, 0);
  for (int i = 200; i < MAXLASERPOINTS; i++) ref[i].range = 7.9f;
  auto cur = ref;
  Tsc sol;
  ASSERT_EQ(Match(ref, cur, Tsc{0, 0, 0}, &sol), 1);
  ASSERT_EQ(cntAssociationsT, 200);
  // 85 percent of 200 pairs.
  EXPECT_EQ(cntAssociationsTemp, 170);

  // After a motion the pairs differ: the kept ones are the closest.
  Params p;
  // A single iteration leaves the association arrays as its own trimming filled them, so the two
  // can be compared.
  p.MaxIter = 1;
  p.Apply();
  auto moved = RoomScan(0.1, 0.05, 0.05);
  Match(ref, moved, Tsc{0, 0, 0}, &sol);
  int np = cntAssociationsT, m = cntAssociationsTemp;
  ASSERT_GT(np, 100);
  // The matcher's rounding is repeated here, and the fraction is dropped: 150 pairs would give
  // 12750 / 100 = 127.
  EXPECT_EQ(m, (int)((float)(np * 100) * 0.85f) / 100);
  std::vector<float> all, kept;
  for (int i = 0; i < np; i++) all.push_back(cp_associations[i].metric_dist);
  for (int i = 0; i < m; i++) kept.push_back(cp_associationsTemp[i].metric_dist);
  std::sort(all.begin(), all.end());
  // The m smallest distances of all pairs, in order, must be exactly those kept.
  all.resize(m);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_EQ(kept, all);
}

TEST_F(MbICPTest, EmptyWindowsNeverReachTheMinimisationWithoutTrimming) {
  // An 80 degree hole in the reference, wider than the window.
  auto ref = RoomScan(0, 0, 0), cur = ref;
  // The middle of the hole, reading 180, is 81 readings from the nearest ones left, 99 and 261.
  // That is about 40 degrees, against an angular window of about 30.
  for (int i = 100; i <= 260; i++) ref[i].range = 7.9f;
  Params p;
  // A filter of 1 trims nothing, so pairs missing from the kept set were not dropped for their
  // distance rank.
  p.filter = 1.0f;
  p.MaxIter = 1;
  p.Apply();
  Tsc sol;
  Match(ref, cur, Tsc{0, 0, 0}, &sol);

  int empty = 0;
  for (int i = 0; i < cntAssociationsT; i++) {
    const Tpair& a = cp_associations[i];
    // First index above last marks an empty window. Such a record carries no reference point, and
    // its distance is the squared radial window, 0.09, which the strict comparison below excludes.
    if (a.window_first > a.window_last) {
      empty++;
      EXPECT_EQ(a.ref_x, 0.0f);
      EXPECT_EQ(a.ref_y, 0.0f);
      EXPECT_EQ(a.metric_dist, params.radial_window_sq);
    }
  }
  // Without at least one empty window the checks above would pass without testing anything.
  EXPECT_GT(empty, 0);
  EXPECT_EQ(cntAssociationsTemp, cntAssociationsT - empty);
  for (int i = 0; i < cntAssociationsTemp; i++) {
    EXPECT_LT(cp_associationsTemp[i].metric_dist, params.radial_window_sq);
    EXPECT_LE(cp_associationsTemp[i].window_first, cp_associationsTemp[i].window_last);
  }
}

TEST_F(MbICPTest, ScansWithNothingInRange) {
  auto room = RoomScan(0, 0, 0), moved = RoomScan(0.1, 0, 0.05);
  std::vector<Tpfp> blank = room;
  for (Tpfp& r : blank) r.range = 7.9f;
  Tsc sol = {};

  // A blank reference fails the association, also right after a good match
  // whose points are still in the module's storage.
  ASSERT_EQ(Match(room, moved, Tsc{0, 0, 0}, &sol), 1);
  // Recognisable values show that a failed match leaves the solution as it was.
  sol = {4, 5, 6};
  EXPECT_EQ(Match(blank, moved, Tsc{0, 0, 0}, &sol), -1);
  EXPECT_EQ(cntAssociationsT, 0);
  EXPECT_EQ(sol.x, 4);
  EXPECT_EQ(Match(blank, blank, Tsc{0, 0, 0}, &sol), -1);

  // A blank new scan leaves nothing to solve for.
  ASSERT_EQ(Match(room, moved, Tsc{0, 0, 0}, &sol), 1);
  // The reference has points this time, so the failure comes later, with zero pairs, and has its
  // own code.
  EXPECT_EQ(Match(room, blank, Tsc{0, 0, 0}, &sol), -2);
  EXPECT_EQ(cntAssociationsT, 0);
  EXPECT_EQ(cntAssociationsTemp, 0);
}

// The matcher works in storage shared by the whole module, so simultaneous calls must not see each
// other's points. The settings are shared too and stay unchanged while both threads run.
TEST_F(MbICPTest, ConcurrentMatchesDoNotMix) {
  auto ref = RoomScan(0, 0, 0), moved = RoomScan(0.1, 0, 0.05);
  int bad[2] = {0, 0};
  auto run = [&](int who) {
    for (int n = 0; n < 20; n++) {
      // Each round matches its own copies, because the matcher takes the scans through non-const
      // pointers.
      auto r = ref, c = who ? moved : ref;
      Tsc sol = {};
      Tsc init = {0, 0, 0};
      int res = MbICPmatcher(r.data(), c.data(), &init, &sol);
      double ex = who ? 0.1 : 0.0, et = who ? 0.05 : 0.0;
      // A mixed-up result would be off by about 0.1 m, ten times the tolerance. Each thread writes
      // only its own counter, read after the joins, so no lock is needed.
      if (res != 1 || std::fabs(sol.x - ex) > 0.01 || std::fabs(sol.theta - et) > 0.005) bad[who]++;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
}

}  // namespace
