// Forward and inverse kinematics of the arm.
#include <gtest/gtest.h>

#include <cmath>

#include "dravex_test/diagnostics.h"
#include "kinecalc.h"

namespace {

// A new KineCalc has zero-width ranges that reject nearly every solution. The solver's angles fall
// between -pi and pi, so these limits let them through.
void WideRanges(KineCalc& k) {
  for (unsigned j = 0; j < 5; j++) k.SetJointRange(j, -M_PI, M_PI);
}

TEST(KineCalc, Construction) {
  KineCalc k;
  // This is 0.06875f widened to double; the plain double 0.06875 would compare unequal.
  EXPECT_EQ(k.link1, 0.06875000149011612);
  EXPECT_EQ(k.link2, (double)0.16f);
  EXPECT_EQ(k.link3, 0.0);
  EXPECT_EQ(k.link4, (double)0.13775f);
  EXPECT_EQ(k.link5, (double)0.11321f);
  EXPECT_EQ(k.endEffector.o.y, -1.0);
  EXPECT_EQ(k.endEffector.o.z, 1.0);
  EXPECT_EQ(k.endEffector.a.x, 1.0);
  for (int j = 0; j < 5; j++) {
    EXPECT_EQ(k.GetTheta(j), 0.0);
    EXPECT_EQ(k.jointMin[j], 0.0);
    EXPECT_EQ(k.jointMax[j], 0.0);
  }
}

// Compares positions, not joint angles: elbow up and elbow down can reach the same point, so the
// solver may rightly return other angles than those put in.
TEST(KineCalc, InverseOfForwardReachesTheSamePosition) {
  const double sets[][5] = {
      {0.3, 0.4, -0.6, 0.2, 0.1},  {-0.5, 0.2, 0.5, -0.3, 0.4}, {1.0, -0.3, 0.8, 0.5, -0.7},
      {0.1, 0.9, -1.2, -0.4, 0.2}, {-1.2, 0.5, -0.4, 0.9, 1.1}, {0.7, -0.6, 1.4, -1.0, -0.5},
  };
  for (const auto& angles : sets) {
    KineCalc k;
    WideRanges(k);
    k.CalculateFK(angles);
    // A copy is needed because the second CalculateFK overwrites endEffector.
    EndEffector target = k.endEffector;
    ASSERT_TRUE(k.CalculateIK(target));
    double back[5];
    for (int j = 0; j < 5; j++) back[j] = k.GetTheta(j);
    k.CalculateFK(back);
    EXPECT_NEAR(k.endEffector.p.x, target.p.x, 1e-6);
    EXPECT_NEAR(k.endEffector.p.y, target.p.y, 1e-6);
    EXPECT_NEAR(k.endEffector.p.z, target.p.z, 1e-6);
  }
}

TEST(KineCalc, OffsetsApplyBothWays) {
  KineCalc plain, shifted;
  WideRanges(plain);
  WideRanges(shifted);
  const double offsets[5] = {0.25, -0.1, 0.2, 0.3, -0.2};
  for (unsigned j = 0; j < 5; j++) shifted.SetOffset(j, offsets[j]);
  // Arm angles that give the same model angles as plain's.
  const double model[5] = {0.3, 0.4, -0.6, 0.2, 0.1};
  // The first joint, for instance, is 0.25 - 0.3 = -0.05, which CalculateFK turns back into the
  // model angle 0.3.
  const double arm[5] = {offsets[0] - model[0], model[1] + offsets[1], model[2] + offsets[2],
                         offsets[3] - model[3], offsets[4] - model[4]};
  // With zero offsets, joints 1, 4 and 5 are just the negated model angles, while 2 and 3 equal
  // them.
  const double plain_arm[5] = {-model[0], model[1], model[2], -model[3], -model[4]};
  plain.CalculateFK(plain_arm);
  shifted.CalculateFK(arm);
  EXPECT_NEAR(shifted.endEffector.p.x, plain.endEffector.p.x, 1e-12);
  EXPECT_NEAR(shifted.endEffector.p.y, plain.endEffector.p.y, 1e-12);
  EXPECT_NEAR(shifted.endEffector.p.z, plain.endEffector.p.z, 1e-12);

  ASSERT_TRUE(shifted.CalculateIK(shifted.endEffector));
  ASSERT_TRUE(plain.CalculateIK(plain.endEffector));
  // Joint 1 is the offset minus m1 and plain's is -m1, so the two differ by the offset alone. The
  // same holds for joints that add their offset.
  EXPECT_NEAR(shifted.GetTheta(0), offsets[0] + plain.GetTheta(0), 1e-9);
  EXPECT_NEAR(shifted.GetTheta(1), offsets[1] + plain.GetTheta(1), 1e-9);
  EXPECT_NEAR(shifted.GetTheta(3), offsets[3] + plain.GetTheta(3), 1e-9);
}

TEST(KineCalc, NoSolutionWithoutRangesKeepsTheJoints) {
  KineCalc k;
  const double angles[5] = {0.3, 0.4, -0.6, 0.2, 0.1};
  k.CalculateFK(angles);
  // Recognisable values, 0.5 to 4.5, so that any write to joints by the failing call would show.
  for (unsigned j = 0; j < 5; j++) k.SetTheta(j, 0.5 + j);
  EXPECT_FALSE(k.CalculateIK(k.endEffector));
  for (unsigned j = 0; j < 5; j++) EXPECT_EQ(k.GetTheta(j), 0.5 + j);
}

TEST(KineCalc, JointRangeIsOrdered) {
  KineCalc k;
  k.SetJointRange(2, 1.0, -1.0);
  EXPECT_EQ(k.jointMin[2], -1.0);
  EXPECT_EQ(k.jointMax[2], 1.0);
  k.SetJointRange(7, 1.0, 2.0);  // no such joint: ignored
  // Index 5 is the first one past the last joint, the edge of the bounds check.
  k.SetTheta(5, 3.0);
  EXPECT_EQ(k.GetTheta(5), 0.0);
}

TEST(KineCalc, NormalVectorOfAPose) {
  dravex_test::CapturedDiagnostics diag;
  KineCalc k;
  EndEffector pose = {};
  pose.o = {0, 1, 0};
  pose.a = {0, 0, 2};
  // The raw product is (2, 0, 0), as a has length 2, so the result of 1 also shows that CalculateN
  // normalises.
  KineVector n = k.CalculateN(pose);
  EXPECT_NEAR(n.x, 1, 1e-12);
  EXPECT_NEAR(n.y, 0, 1e-12);
  EXPECT_NEAR(n.z, 0, 1e-12);
  EXPECT_EQ(diag.Lines().size(), 0u);

  pose.o = pose.a = {0, 0, 1};
  // Orientation and approach coincide along z, so x steps in as the orientation, and x cross z is
  // -y.
  n = k.CalculateN(pose);
  EXPECT_EQ(n.x, 0);
  EXPECT_EQ(n.y, -1);
  EXPECT_EQ(n.z, 0);
  EXPECT_EQ(diag.Count("warning : P2OS: Approach and orientation cannot be the same vector - their "
                       "cross product cannot be zero.\n"),
            1);

  // Along x the fallback orientation is y.
  pose.o = pose.a = {1, 0, 0};
  n = k.CalculateN(pose);
  // Here y cross x gives -z.
  EXPECT_EQ(n.z, -1);
}

TEST(KineCalc, NormaliseOfZeroWarns) {
  dravex_test::CapturedDiagnostics diag;
  KineCalc k;
  KineVector v = k.Normalise({0, 0, 0});
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.y, 0);
  EXPECT_EQ(v.z, 0);
  EXPECT_EQ(diag.Count("warning : P2OS: Tried to normalise a vector of zero length.\n"), 1);
  // The length is 5, so the parts are 3/5 and 4/5.
  v = k.Normalise({3, 0, 4});
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.z, 0.8);
}

TEST(KineCalc, PrintEndEffector) {
  KineCalc k;
  // The braces fill p, n, o, a in that order, while the printout runs P, A, O, N. Distinct numbers
  // would reveal a mix-up between the vectors.
  EndEffector e = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  testing::internal::CaptureStdout();
  k.PrintEndEffector(e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "P: (1.000000, 2.000000, 3.000000)\tA: (10.000000, 11.000000, 12.000000)\t"
            "O: (7.000000, 8.000000, 9.000000)\tN: (4.000000, 5.000000, 6.000000)\n");
}

}  // namespace
