// The odometry sensor: its keys, the records it makes of position2d data,
// its set-up, and how its action model moves and spreads the samples.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <vector>

#include "amcl_rig.h"
#include "pf/pf.h"

namespace {

using amcl_test::AmclRig;
using amcl_test::SamplesAt;

TEST(AmclOdom, DriftKeysFillTheWholeMatrix) {
  // The second case gives different numbers to mirrored entries, such as 0.2 at [0][1] and 0.4 at
  // [1][0], so swapped rows and columns would show.
  struct Case {
    const char* keys;
    double drift[3][3];
  } cases[] = {
      {"", {{0.2, 0, 0}, {0, 0.2, 0}, {0.2, 0, 0.2}}},
      // A row given short keeps the default of what it leaves out.
      {"  odom_drift[0] = [0.1 0.2 0.3]\n  odom_drift[1] = [0.4 0.5 0.6]\n"
       "  odom_drift[2] = [0.7 0.8]\n",
       {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.2}}},
  };
  for (const Case& c : cases) {
    AmclRig rig(c.keys);
    ASSERT_TRUE(rig.configured);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        EXPECT_DOUBLE_EQ(rig.Odom()->Drift().m[i][j], c.drift[i][j]) << c.keys << i << j;
  }
}

class AmclOdomModel : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.configured); }

  // Moves the samples by delta with the odometry's action model.
  void Move(std::vector<pf_sample_t>* samples, pf_vector_t delta) {
    // The filter works on the caller's array, so the samples are moved in place.
    pf_t pf;
    pf.set.sample_count = (int)samples->size();
    pf.set.samples = samples->data();
    AMCLOdomData record;
    record.sensor = rig.Odom();
    record.delta = delta;
    // A fatal assertion can only stand in a function that returns nothing, and it leaves just this
    // helper; the calling test goes on.
    ASSERT_TRUE(rig.Odom()->UpdateAction(&pf, &record));
  }

  AmclRig rig;
};

TEST_F(AmclOdomModel, ZeroDisplacementKeepsThePosesAndResetsTheWeights) {
  std::vector<pf_sample_t> samples =
      SamplesAt({{{1, 2, 0.5}}, {{-3, 0.25, -1}}, {{0, 0, 4.0}}, {{7, -7, M_PI / 2}}});
  // Uneven on purpose: after the move the weights must all be 1/4, which equal starting weights
  // could not show.
  std::vector<double> weights = {0.7, 0.1, 0.15, 0.05};
  for (size_t k = 0; k < samples.size(); k++) samples[k].weight = weights[k];
  std::vector<pf_sample_t> before = samples;
  Move(&samples, pf_vector_zero());
  for (size_t k = 0; k < samples.size(); k++) {
    // Exact equality holds because the noise scales with the displacement: a zero move draws
    // zeros, and adding those changes nothing.
    EXPECT_EQ(samples[k].pose.v[0], before[k].pose.v[0]);
    EXPECT_EQ(samples[k].pose.v[1], before[k].pose.v[1]);
    // The heading comes back normalised.
    double a = before[k].pose.v[2];
    // The heading of 4.0 lies beyond pi and comes back as 4.0 - 2 * pi, about -2.283.
    EXPECT_NEAR(samples[k].pose.v[2], atan2(sin(a), cos(a)), 1e-12);
    EXPECT_EQ(samples[k].weight, 0.25);
  }
}

struct Spread {
  double mean[3], sd[3], largest[3];
};

// 10,000 samples at start moved by delta: the mean, deviation and largest
// departure of each coordinate from the start.
Spread SpreadOf(const std::vector<pf_sample_t>& samples, pf_vector_t start) {
  Spread s;
  for (int d = 0; d < 3; d++) {
    double sum = 0, sum2 = 0, largest = 0;
    for (const pf_sample_t& p : samples) {
      // The heading difference is not wrapped, so start and delta must keep the samples well away
      // from pi. The largest start used, pi/2, is more than seven deviations of 0.2 away from it.
      double v = p.pose.v[d] - start.v[d];
      sum += v;
      sum2 += v * v;
      largest = fmax(largest, fabs(v));
    }
    double n = (double)samples.size();
    s.mean[d] = sum / n;
    // The mean of the squares less the square of the mean: a step of 1 with a spread of 0.2 gives
    // 1.04 - 1 = 0.04, whose root is 0.2.
    s.sd[d] = sqrt(sum2 / n - s.mean[d] * s.mean[d]);
    s.largest[d] = largest;
  }
  return s;
}

TEST_F(AmclOdomModel, SamplesSpreadAlongTheirOwnHeadingAndInHeading) {
  // The deviations follow from the default drift matrix, with the row as the coordinate affected
  // and the column as the movement causing it. One metre forward gives 1 * 0.2 along the heading
  // from [0][0] and 1 * 0.2 in heading from [2][0]; a turn of 0.5 gives 0.5 * 0.2 = 0.1 from
  // [2][2] and no shift, since [0][2] is 0.
  struct Case {
    const char* name;
    double heading;
    pf_vector_t delta;
    double mean[3];  // expected mean departure in x, y, heading
    double sd[3];    // expected deviation; 0: no departure at all
  } cases[] = {
      {"forward at heading 0", 0, {{1, 0, 0}}, {1, 0, 0}, {0.2, 0, 0.2}},
      {"forward at heading pi/2", M_PI / 2, {{1, 0, 0}}, {0, 1, 0}, {0, 0.2, 0.2}},
      {"backward at heading 0", 0, {{-1, 0, 0}}, {-1, 0, 0}, {0.2, 0, 0.2}},
      {"a pure turn", 0, {{0, 0, 0.5}}, {0, 0, 0.5}, {0, 0, 0.1}},
  };
  for (const Case& c : cases) {
    pf_vector_t start = {{3, -2, c.heading}};
    std::vector<pf_sample_t> samples = SamplesAt(std::vector<pf_vector_t>(10000, start));
    Move(&samples, c.delta);
    Spread s = SpreadOf(samples, start);
    for (int d = 0; d < 3; d++) {
      // Where no spread is expected the largest departure is checked, so that not even one of the
      // samples may stray.
      if (c.sd[d] == 0) {
        // Rounding of the pose composition, nothing more.
        EXPECT_LT(s.largest[d] - fabs(c.mean[d]), 1e-9) << c.name << " coordinate " << d;
        continue;
      }
      // With 10,000 samples the mean of a 0.2 spread strays by about 0.2 / 100 = 0.002, so 0.01 is
      // five times that and still tells 0.2 from 0.1.
      EXPECT_NEAR(s.sd[d], c.sd[d], 0.01) << c.name << " coordinate " << d;
      EXPECT_NEAR(s.mean[d], c.mean[d], 0.01) << c.name << " coordinate " << d;
    }
    EXPECT_EQ(samples[0].weight, 1e-4);
  }
}

// Each copy of the process starts from the same seed counter, so both draw
// the same stream.
TEST_F(AmclOdomModel, TheSameSeedGivesTheSameParticles) {
  const size_t n = 500;
  std::vector<pf_vector_t> results[2];
  for (auto& result : results) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Building a density steps the seed counter, but the child steps only its own copy. Moving the
    // samples in the parent would leave the second run with the next seed and so another stream.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      std::vector<pf_sample_t> samples = SamplesAt(std::vector<pf_vector_t>(n, {{0, 0, 0}}));
      Move(&samples, {{1, 0.5, 0.2}});
      for (const pf_sample_t& p : samples)
        if (write(fds[1], &p.pose, sizeof p.pose) != (ssize_t)sizeof p.pose) _exit(1);
      // Leaves without the exit handlers and buffers inherited from the test program, so the child
      // neither repeats its output nor goes on with the tests.
      _exit(0);
    }
    // While the parent held the writing end open, a child that died early would leave the read
    // below waiting for an end of file that never comes.
    close(fds[1]);
    result.resize(n);
    size_t got = 0;
    char* out = reinterpret_cast<char*>(result.data());
    ssize_t r;
    // A pipe may deliver the poses in pieces, so reading goes on until all the bytes are in or the
    // child closes its end.
    while (got < n * sizeof(pf_vector_t) &&
           (r = read(fds[0], out + got, n * sizeof(pf_vector_t) - got)) > 0)
      got += (size_t)r;
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child blocked on a full pipe could not exit.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, n * sizeof(pf_vector_t));
  }
  // Compared byte by byte, so the two runs must agree to the last bit and not just closely.
  EXPECT_EQ(memcmp(results[0].data(), results[1].data(), n * sizeof(pf_vector_t)), 0);
  // Drawn, not copied: the samples differ from one another.
  EXPECT_NE(results[0][0].v[0], results[0][1].v[0]);
}

TEST(AmclOdomMessages, OnlyStateDataOfItsOwnDeviceBecomesARecord) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  dravex_position2d_data_t state;
  memset(&state, 0, sizeof state);
  state.position = {1.5, -2.5, 0.25};
  QueuePointer reply;

  // The same header serves again for the NaN poses at the end, where only the body can then be the
  // reason for refusal.
  dravex_msghdr_t hdr = rig.Header(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_DATA_STATE,
                                   sizeof state, 12.5);
  EXPECT_EQ(rig.Odom()->ProcessMessage(reply, &hdr, &state), 0);
  EXPECT_EQ(rig.amcl->PendingRecords(), 1u);

  struct Case {
    const char* name;
    dravex_msghdr_t hdr;
    void* body;
  } refused[] = {
      {"geometry data (subtype 2)",
       rig.Header(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_DATA_GEOM, sizeof state), &state},
      {"another device",
       rig.Header(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_DATA_STATE, sizeof state), &state},
      {"a body too short for the pose",
       rig.Header(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_DATA_STATE, 2 * sizeof(double)),
       &state},
      {"no body", rig.Header(DRAVEX_POSITION2D_CODE, DRAVEX_POSITION2D_DATA_STATE, 0), nullptr},
  };
  // Only the index differs from an acceptable message, so the address check alone must refuse it.
  refused[1].hdr.addr.index = 1;
  for (Case& c : refused) {
    EXPECT_EQ(rig.Odom()->ProcessMessage(reply, &c.hdr, c.body), -1) << c.name;
    // The first record is never taken out, so the count stays at 1 as long as nothing is added.
    EXPECT_EQ(rig.amcl->PendingRecords(), 1u) << c.name;
  }

  // A pose that is no number is dropped, with one warning for a run of them.
  rig.diag.Clear();
  // A copy of the accepted state with one coordinate spoilt; a NaN in y alone must be enough to
  // drop the pose.
  dravex_position2d_data_t bad = state;
  bad.position.y = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 3; k++) EXPECT_EQ(rig.Odom()->ProcessMessage(reply, &hdr, &bad), -1);
  EXPECT_EQ(rig.amcl->PendingRecords(), 1u);
  EXPECT_EQ(rig.diag.CountPrefix("warning : "), 1);
}

TEST(AmclOdomSetup, SubscribesThePositionDeviceOrSaysWhyNot) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  ASSERT_EQ(rig.Odom()->Setup(), 0);
  EXPECT_EQ(rig.position->Subscriptions(), 1);
  EXPECT_EQ(rig.Odom()->Shutdown(), 0);
  // Shutdown has to give back the subscription that Setup took, bringing the count from 1 to 0
  // again.
  EXPECT_EQ(rig.position->Subscriptions(), 0);

  // A second sensor on the same driver, pointed at an index the rig has no position device for.
  // Setup must report the failure by its return value and log the cause once.
  AMCLOdom missing(*rig.amcl, rig.h.Addr(DRAVEX_POSITION2D_CODE, 5));
  EXPECT_EQ(missing.Setup(), -1);
  EXPECT_EQ(rig.diag.Count("error   : unable to locate suitable position driver\n"), 1);
}

}  // namespace
