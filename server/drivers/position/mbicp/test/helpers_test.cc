// The matcher's geometry, sort and matrix helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry2d.h"
#include "heapsort.h"
#include "matrix.h"

namespace {

// Composition is not commutative, so the inverse is checked on both sides of a. The fixed seed
// repeats the same 200 poses on each run.
TEST(Geometry2d, CompositionWithTheInverseIsTheIdentity) {
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> pos(-10, 10), ang(-3.1f, 3.1f);
  for (int i = 0; i < 200; i++) {
    Tsc a = {pos(gen), pos(gen), ang(gen)}, inv, id;
    inversion_sis(&a, &inv);
    composicion_sis(&a, &inv, &id);
    EXPECT_NEAR(id.x, 0, 1e-5);  // |a| up to 14 m in single precision
    EXPECT_NEAR(id.y, 0, 1e-5);
    EXPECT_NEAR(id.theta, 0, 1e-6);
    composicion_sis(&inv, &a, &id);
    EXPECT_NEAR(id.x, 0, 1e-5);
    EXPECT_NEAR(id.y, 0, 1e-5);
    EXPECT_NEAR(id.theta, 0, 1e-6);
  }
  // Smaller coordinates round less in single precision, so this pose is held to 1e-6 where the
  // large ones get 1e-5.
  Tsc small = {0.1f, -0.2f, 0.3f}, inv, id;
  inversion_sis(&small, &inv);
  composicion_sis(&small, &inv, &id);
  EXPECT_NEAR(id.x, 0, 1e-6);
  EXPECT_NEAR(id.y, 0, 1e-6);
  EXPECT_NEAR(id.theta, 0, 1e-6);
}

TEST(Geometry2d, CompositionAndTransforms) {
  // b's offset (1, 0) turned by a's quarter turn is (0, 1), and added to (1, 2) it gives (1, 3).
  Tsc a = {1, 2, (float)(M_PI / 2)}, b = {1, 0, (float)M_PI}, c;
  composicion_sis(&a, &b, &c);
  EXPECT_NEAR(c.x, 1, 1e-6);
  EXPECT_NEAR(c.y, 3, 1e-6);
  EXPECT_NEAR(c.theta, -M_PI / 2, 1e-6);  // 3 pi / 2 brought into (-pi, pi]
  // The output may be one of the inputs: the result must come from a's old values although it is
  // written over them.
  composicion_sis(&a, &b, &a);            // in place
  EXPECT_NEAR(a.y, 3, 1e-6);

  Tpxy p;
  Tsc frame = {1, 1, (float)(M_PI / 2)};
  // The point (2, 0) turned by the frame's quarter turn is (0, 2), and the frame's origin (1, 1)
  // moves it to (1, 3).
  transfor_directa_p(2, 0, &frame, &p);
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, 3, 1e-6);

  Tpfp pol;
  // A point with negative x needs the two-argument arctangent: its bearing is about 2.21 rad,
  // while atan(4 / -3) would give about -0.93.
  Tpxy q = {-3, 4};
  car2pol(&q, &pol);
  EXPECT_FLOAT_EQ(pol.range, 5);
  EXPECT_FLOAT_EQ(pol.bearing, atan2f(4, -3));
}

TEST(Heapsort, SortsOneBasedRecordsAroundTheSentinel) {
  std::mt19937 gen(2);
  std::uniform_int_distribution<int> val(0, 20);
  for (int n : {0, 1, 2, 3, 10, 361}) {
    // Records occupy entries 1 to n, so the array has one more; entry 0 lies outside the sort and
    // must come back untouched. With keys from 0 to 20, the 361 records necessarily contain
    // duplicates.
    std::vector<Tpair> r(n + 1);
    r[0].metric_dist = -1;
    for (int i = 1; i <= n; i++) {
      r[i].metric_dist = (float)val(gen);
      r[i].window_first = i;
    }
    std::vector<float> expected;
    for (int i = 1; i <= n; i++) expected.push_back(r[i].metric_dist);
    std::sort(expected.begin(), expected.end());
    heapsort(r.data(), n);
    EXPECT_EQ(r[0].metric_dist, -1);
    for (int i = 1; i <= n; i++) {
      EXPECT_EQ(r[i].metric_dist, expected[i - 1]) << n << " " << i;
      // Each record moved whole.
      EXPECT_GE(r[i].window_first, 1);
    }
  }
}

// Builds a matrix from its rows. The first row sets the column count, so there must be at least
// one row and none may be longer than the first.
MATRIX Mat(std::initializer_list<std::initializer_list<float>> rows) {
  MATRIX m;
  initialize_matrix(&m, (int)rows.size(), (int)rows.begin()->size());
  int i = 0;
  for (auto row : rows) {
    int j = 0;
    for (float v : row) m.data[i][j++] = v;
    i++;
  }
  return m;
}

TEST(Matrix, InverseOfRegularMatrices) {
  std::mt19937 gen(8);
  std::uniform_real_distribution<float> u(-3, 3);
  for (int n = 1; n <= 7; n++) {
    for (int round = 0; round < 10; round++) {
      MATRIX a, inv;
      initialize_matrix(&a, n, n);
      // Adding 8 puts the diagonal between 5 and 11 while the other entries stay within 3 of zero,
      // which favours matrices far from singular.
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) a.data[i][j] = u(gen) + (i == j ? 8.0f : 0.0f);
      ASSERT_EQ(inverse_matrix(&a, &inv), 0);
      EXPECT_EQ(inv.rows, n);
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          double s = 0;
          // The product is summed in double, so the tolerance measures the error of the inverse
          // rather than that of this check.
          for (int k = 0; k < n; k++) s += (double)a.data[i][k] * inv.data[k][j];
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5);
        }
    }
  }
  // A zero on the diagonal needs the row exchange.
  MATRIX p = Mat({{0, 1, 0}, {1, 0, 0}, {0, 0, 2}}), inv;
  ASSERT_EQ(inverse_matrix(&p, &inv), 0);
  // The exchange of two rows is its own inverse and 1/2 is exact in binary, so exact comparison
  // holds here.
  EXPECT_EQ(inv.data[0][1], 1);
  EXPECT_EQ(inv.data[2][2], 0.5f);
}

TEST(Matrix, SingularOrNonFiniteMatricesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // In the second and third cases one row is twice another, which shows only once elimination has
  // cancelled it. A NaN compares false with everything, so a test for a zero pivot alone would not
  // catch it.
  MATRIX cases[] = {
      Mat({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
      Mat({{1, 2, 0}, {2, 4, 0}, {0, 0, 1}}),
      Mat({{1, 2, 3}, {0, 1, 1}, {2, 4, 6}}),
      Mat({{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
      Mat({{inf, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
      Mat({{1, 2}, {3, 4}, {5, 6}}),  // not square
  };
  for (MATRIX& m : cases) {
    MATRIX out;
    EXPECT_EQ(inverse_matrix(&m, &out), -1);
  }
}

TEST(Matrix, MultiplyByVector) {
  MATRIX m = Mat({{1, 2, 3}, {0, 1, 0}, {-1, 0, 2}});
  VECTOR v, out;
  initialize_vector(&v, 3);
  v.data[0] = 1;
  v.data[1] = 2;
  v.data[2] = 3;
  // Row by row: 1 + 4 + 9 = 14, then 2, then -1 + 6 = 5.
  ASSERT_EQ(multiply_matrix_vector(&m, &v, &out), 0);
  EXPECT_EQ(out.elements, 3);
  EXPECT_EQ(out.data[0], 14);
  EXPECT_EQ(out.data[1], 2);
  EXPECT_EQ(out.data[2], 5);
  multiply_matrix_vector(&m, &v, &v);  // in place
  EXPECT_EQ(v.data[0], 14);
}

}  // namespace
