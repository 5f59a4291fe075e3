// The Gaussian density, the normal variates and the seeding of the
// process-wide drand48 stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "pf/pf_pdf.h"

namespace {

pf_matrix_t Diag(double a, double b, double c) {
  pf_matrix_t m = pf_matrix_zero();
  m.m[0][0] = a;
  m.m[1][1] = b;
  m.m[2][2] = c;
  return m;
}

// Each runs in a fresh process and exits 0 when the stream is as expected.
void SeedsFromTheNextCounterValue() {
  pf_vector_t mean = pf_vector_zero();
  bool ok = true;
  for (int seed = 1; seed <= 3; seed++) {
    pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(mean, Diag(1, 1, 1));
    double got = drand48();
    srand48(seed);
    ok = ok && pdf && got == drand48();
    pf_pdf_gaussian_free(pdf);
  }
  exit(ok ? 0 : 1);
}

void ThirdDensityLeavesSeedThree() {
  for (int i = 0; i < 3; i++) pf_pdf_gaussian_free(pf_pdf_gaussian_alloc(pf_vector_zero(), Diag(1, 2, 3)));
  double got = drand48();
  srand48(3);
  exit(got == drand48() ? 0 : 1);
}

void ZeroCovarianceSamplesTheMean() {
  pf_vector_t mean = {{1.25, -3.5, 0.75}};
  pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(mean, pf_matrix_zero());
  pf_vector_t s = pf_pdf_gaussian_sample(pdf);
  double next = drand48();
  pf_pdf_gaussian_free(pdf);
  srand48(1);
  for (int i = 0; i < 3; i++) pf_ran_gaussian(1.0);
  bool ok = s.v[0] == mean.v[0] && s.v[1] == mean.v[1] && s.v[2] == mean.v[2] && next == drand48();
  exit(ok ? 0 : 1);
}

// The seed counter and drand48 belong to the process: these tests run their
// body in a freshly started copy of the test program.
class PfPdfSeed : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PfPdfSeed, EachDensityReseedsFromTheNextCounterValue) {
  EXPECT_EXIT(SeedsFromTheNextCounterValue(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PfPdfSeed, ThirdDensityLeavesTheStreamAtSeedThree) {
  EXPECT_EXIT(ThirdDensityLeavesSeedThree(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PfPdfSeed, ZeroCovarianceSamplesTheMeanYetDrawsThreeVariates) {
  EXPECT_EXIT(ZeroCovarianceSamplesTheMean(), ::testing::ExitedWithCode(0), "");
}

TEST(PfPdf, DiagonalCovarianceGivesDeviationsAlongItsAxes) {
  pf_matrix_t cov = Diag(4, 1, 0.01);
  pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(pf_vector_zero(), cov);
  ASSERT_NE(pdf, nullptr);
  const double expected[3] = {2, 1, 0.1};
  for (int k = 0; k < 3; k++) {
    // Column k is the unit axis whose variance sigma[k] stands for.
    int axis = -1;
    for (int i = 0; i < 3; i++)
      if (std::fabs(std::fabs(pdf->rotation.m[i][k]) - 1.0) < 1e-12) axis = i;
    ASSERT_GE(axis, 0) << "column " << k;
    for (int i = 0; i < 3; i++) {
      if (i != axis) {
        EXPECT_NEAR(pdf->rotation.m[i][k], 0.0, 1e-12);
      }
    }
    EXPECT_NEAR(pdf->sigma.v[k], expected[axis], 1e-12);
  }
  pf_pdf_gaussian_free(pdf);
}

// A negative eigenvalue (a negative variance, or rounding on a singular
// covariance) counts as no spread instead of making every sample NaN.
TEST(PfPdf, NegativeVarianceDrawsFiniteSamples) {
  pf_vector_t mean = {{2.0, -1.0, 0.5}};
  pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(mean, Diag(-0.01, 1, 1));
  ASSERT_NE(pdf, nullptr);
  EXPECT_TRUE(pf_vector_finite(pdf->sigma));
  for (int i = 0; i < 100; i++) {
    pf_vector_t s = pf_pdf_gaussian_sample(pdf);
    EXPECT_TRUE(pf_vector_finite(s));
    EXPECT_EQ(s.v[0], mean.v[0]);
  }
  pf_pdf_gaussian_free(pdf);

  // A singular covariance with off-diagonal terms: x and y move together.
  pf_matrix_t cov = Diag(1, 1, 0);
  cov.m[0][1] = cov.m[1][0] = 1;
  pdf = pf_pdf_gaussian_alloc(pf_vector_zero(), cov);
  for (int i = 0; i < 100; i++) {
    pf_vector_t s = pf_pdf_gaussian_sample(pdf);
    ASSERT_TRUE(pf_vector_finite(s));
    EXPECT_NEAR(s.v[0], s.v[1], 1e-9);
  }
  pf_pdf_gaussian_free(pdf);
}

TEST(PfPdf, SamplesFollowTheCovariance) {
  pf_matrix_t cov = Diag(0.5, 0.2, 0.1);
  cov.m[0][1] = cov.m[1][0] = 0.15;
  cov.m[0][2] = cov.m[2][0] = -0.05;
  pf_vector_t mean = {{1, 2, 3}};
  pf_pdf_gaussian_t* pdf = pf_pdf_gaussian_alloc(mean, cov);
  const int n = 40000;
  double sum[3] = {}, prod[3][3] = {};
  for (int s = 0; s < n; s++) {
    pf_vector_t x = pf_pdf_gaussian_sample(pdf);
    for (int i = 0; i < 3; i++) {
      sum[i] += x.v[i];
      for (int j = 0; j < 3; j++) prod[i][j] += (x.v[i] - mean.v[i]) * (x.v[j] - mean.v[j]);
    }
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(sum[i] / n, mean.v[i], 0.02);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(prod[i][j] / n, cov.m[i][j], 0.02) << i << "," << j;
  }
  pf_pdf_gaussian_free(pdf);
}

TEST(PfPdf, RanGaussianHasTheGivenDeviation) {
  srand48(42);
  const int n = 40000;
  double sum = 0, sq = 0;
  for (int i = 0; i < n; i++) {
    double x = pf_ran_gaussian(3.0);
    sum += x;
    sq += x * x;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.1);
  EXPECT_NEAR(std::sqrt(sq / n), 3.0, 0.05);
  EXPECT_EQ(pf_ran_gaussian(0.0), 0.0);
}

}  // namespace
