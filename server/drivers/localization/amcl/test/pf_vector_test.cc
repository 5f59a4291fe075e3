// Pose algebra, matrices and the eigen-decomposition under them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "pf/eig3.h"
#include "pf/pf_vector.h"

namespace {

// Checks pose composition and its inverse, the finite tests, the printed formats and the
// eigen-decomposition of symmetric 3 x 3 matrices. The coord functions bring the heading back to
// within pi of zero, while plain add and sub leave it as it comes out. The decomposition tests
// feed random matrices, or matrices built from chosen eigenvalues, to one checker that rebuilds
// the input, so they depend on no order or sign of the eigenvectors.
pf_vector_t V(double x, double y, double t) {
  pf_vector_t v = {{x, y, t}};
  return v;
}

std::string Printed(void (*print)(FILE*)) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  print(f);
  // open_memstream brings buf and len up to date only on a flush or close, so the stream is closed
  // before they are read. The buffer is then ours to free.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(PfVector, CoordAddRotatesIntoTheParentFrame) {
  // The second pose is the frame and the first lies in it: one unit ahead, turned by 90 degrees,
  // ends at (0, 1).
  pf_vector_t c = pf_vector_coord_add(V(1, 0, 0), V(0, 0, M_PI / 2));
  EXPECT_NEAR(c.v[0], 0.0, 1e-12);
  EXPECT_NEAR(c.v[1], 1.0, 1e-12);
  EXPECT_NEAR(c.v[2], M_PI / 2, 1e-12);

  // Half a turn takes (2, -1) to (-2, 1), and adding (1, 1) gives (-1, 2). The heading 0.5 + pi is
  // past pi, so it comes back as 0.5 - pi.
  pf_vector_t d = pf_vector_coord_add(V(2, -1, 0.5), V(1, 1, M_PI));
  EXPECT_NEAR(d.v[0], -1.0, 1e-12);
  EXPECT_NEAR(d.v[1], 2.0, 1e-12);
  EXPECT_NEAR(d.v[2], 0.5 - M_PI, 1e-12);
}

TEST(PfVector, CoordSubUndoesCoordAdd) {
  std::mt19937 gen(7);
  // Headings reach well beyond pi, so that many inputs need wrapping.
  std::uniform_real_distribution<double> pos(-20, 20), ang(-10, 10);
  for (int i = 0; i < 100; i++) {
    pf_vector_t a = V(pos(gen), pos(gen), ang(gen));
    pf_vector_t b = V(pos(gen), pos(gen), ang(gen));
    pf_vector_t back = pf_vector_coord_add(pf_vector_coord_sub(a, b), b);
    EXPECT_NEAR(back.v[0], a.v[0], 1e-9);
    EXPECT_NEAR(back.v[1], a.v[1], 1e-9);
    EXPECT_GE(back.v[2], -M_PI);
    EXPECT_LE(back.v[2], M_PI);
    // The result is wrapped and the input is not, so they may differ by whole turns: 4.0 comes
    // back as about -2.283, exactly one turn less, and the remainder is 0.
    EXPECT_NEAR(std::remainder(back.v[2] - a.v[2], 2 * M_PI), 0.0, 1e-9);
  }
}

TEST(PfVector, ComposingWithTheOriginNormalisesTheHeading) {
  pf_vector_t a = V(1.5, -2, 4.0);
  for (pf_vector_t c : {pf_vector_coord_add(a, pf_vector_zero()), pf_vector_coord_sub(a, pf_vector_zero())}) {
    EXPECT_DOUBLE_EQ(c.v[0], 1.5);
    EXPECT_DOUBLE_EQ(c.v[1], -2.0);
    EXPECT_NEAR(c.v[2], 4.0 - 2 * M_PI, 1e-12);
  }
}

TEST(PfVector, AddAndSubLeaveHeadingsAlone) {
  // 3 + 3 stays 6, although that is past pi.
  EXPECT_EQ(pf_vector_add(V(0, 0, 3), V(0, 0, 3)).v[2], 6.0);
  pf_vector_t d = pf_vector_sub(V(1, 2, -3), V(0.5, 4, 4));
  EXPECT_EQ(d.v[0], 0.5);
  EXPECT_EQ(d.v[1], -2.0);
  EXPECT_EQ(d.v[2], -7.0);
}

TEST(PfVector, FiniteTests) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int finite;
  } cases[] = {{0.0, 1}, {DBL_MAX, 1}, {-DBL_MAX, 1}, {nan, 0}, {inf, 0}, {-inf, 0}};
  for (const Case& c : cases) {
    // Puts the value in one component at a time, so a test that skipped a component would fail.
    for (int i = 0; i < 3; i++) {
      pf_vector_t v = pf_vector_zero();
      v.v[i] = c.value;
      EXPECT_EQ(pf_vector_finite(v), c.finite) << c.value << " at " << i;
    }
    for (int i = 0; i < 9; i++) {
      pf_matrix_t m = pf_matrix_zero();
      m.m[i / 3][i % 3] = c.value;
      EXPECT_EQ(pf_matrix_finite(m), c.finite) << c.value << " at " << i;
    }
  }
}

TEST(PfVector, PrintFormats) {
  // Printed takes a plain function pointer, so these lambdas cannot capture anything. Each number
  // is followed by a space, also the last one before the newline.
  EXPECT_EQ(Printed([](FILE* f) { pf_vector_fprintf(V(1, 2.5, -3), f, "%g"); }), "1 2.5 -3 \n");
  EXPECT_EQ(Printed([](FILE* f) {
              pf_matrix_t m;
              for (int i = 0; i < 9; i++) m.m[i / 3][i % 3] = i + 1;
              pf_matrix_fprintf(m, f, "%g");
            }),
            "1 2 3 \n4 5 6 \n7 8 9 \n");
}

// Checks V diag(d) V^T = A and V^T V = I.
void ExpectDecomposes(const double a[3][3]) {
  // The decomposition gets its own copy, so the comparison below uses the input as it was given.
  double work[3][3], v[3][3], d[3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) work[i][j] = a[i][j];
  eigen_decomposition(work, v, d);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double back = 0, gram = 0;
      // Eigenvectors are the columns of v: back sums over columns to rebuild a[i][j], gram is the
      // dot product of columns i and j.
      for (int k = 0; k < 3; k++) {
        back += v[i][k] * d[k] * v[j][k];
        gram += v[k][i] * v[k][j];
      }
      EXPECT_NEAR(back, a[i][j], 1e-9) << i << "," << j;
      EXPECT_NEAR(gram, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
    }
  }
}

// Q diag(e) Q^T for a random rotation Q.
void Rotated(std::mt19937& gen, const double e[3], double out[3][3]) {
  std::uniform_real_distribution<double> ang(-M_PI, M_PI);
  // Any three angles do, since a product of rotations about the axes is again a rotation.
  double r = ang(gen), p = ang(gen), y = ang(gen);
  double rx[3][3] = {{1, 0, 0}, {0, cos(r), -sin(r)}, {0, sin(r), cos(r)}};
  double ry[3][3] = {{cos(p), 0, sin(p)}, {0, 1, 0}, {-sin(p), 0, cos(p)}};
  double rz[3][3] = {{cos(y), -sin(y), 0}, {sin(y), cos(y), 0}, {0, 0, 1}};
  double t[3][3] = {}, q[3][3] = {};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) t[i][j] += rz[i][k] * ry[k][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) q[i][j] += t[i][k] * rx[k][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0;
      // The result is symmetric and has the values e as its eigenvalues, with the columns of q as
      // eigenvectors.
      for (int k = 0; k < 3; k++) out[i][j] += q[i][k] * e[k] * q[j][k];
    }
}

TEST(EigenDecomposition, RandomSymmetricMatrices) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int n = 0; n < 200; n++) {
    double a[3][3];
    // Fills the upper triangle and mirrors it, as the decomposition is meant for symmetric input.
    for (int i = 0; i < 3; i++)
      for (int j = i; j < 3; j++) a[i][j] = a[j][i] = u(gen);
    ExpectDecomposes(a);
  }
}

TEST(EigenDecomposition, RepeatedAndZeroEigenvalues) {
  std::mt19937 gen(5);
  // With repeated eigenvalues the eigenvectors are not unique, so only the rebuilt matrix and the
  // orthonormal columns can be checked. The rotation spreads each spectrum over all the entries.
  const double spectra[][3] = {{2, 2, 5}, {3, 3, 3}, {0, 0, 1}, {0, 0, 0}, {1e-8, 1, 1}, {-1, 4, -1}};
  for (const auto& e : spectra) {
    for (int n = 0; n < 20; n++) {
      double a[3][3];
      Rotated(gen, e, a);
      ExpectDecomposes(a);
    }
  }
}

TEST(EigenDecomposition, UnitaryGivesDiagonalAndColumns) {
  pf_matrix_t a = pf_matrix_zero();
  a.m[0][0] = 2;
  a.m[1][1] = 2;
  a.m[0][1] = a.m[1][0] = 1;
  // The upper block {2, 1; 1, 2} has eigenvalues 1 and 3, so the three are 1, 3 and 7, in
  // whichever order they come.
  a.m[2][2] = 7;
  pf_matrix_t r, d;
  pf_matrix_unitary(&r, &d, a);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      if (i != j) {
        // Compared exactly: these entries must be zero, not merely small.
        EXPECT_EQ(d.m[i][j], 0.0);
      }
    }
  }
  // Each column of r is an eigenvector of a for the matching diagonal entry.
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) {
      double av = 0;
      for (int j = 0; j < 3; j++) av += a.m[i][j] * r.m[j][k];
      EXPECT_NEAR(av, d.m[k][k] * r.m[i][k], 1e-9);
    }
}

}  // namespace
