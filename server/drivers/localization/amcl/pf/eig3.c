/* Eigen-decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations:
 * each rotation zeroes one off-diagonal pair, a sweep visits all three, and
 * a few sweeps bring the off-diagonal part down to rounding. The product of
 * the rotations holds the eigenvectors as its columns. */
#include "eig3.h"

#include <math.h>

/* Far more than a symmetric 3x3 matrix needs; only non-finite input runs
 * out of sweeps. */
#define EIG3_MAX_SWEEPS 64

static void rotate(double A[3][3], double V[3][3], int p, int q) {
  double apq = A[p][q];
  if (apq == 0.0) return;
  double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
  /* The smaller root of t^2 + 2 theta t - 1 = 0 keeps the rotation angle
   * below pi/4, which makes the sweep converge. */
  double t;
  if (fabs(theta) > 1e150)
    t = 0.5 / theta;
  else
    t = (theta >= 0.0 ? 1.0 : -1.0) / (fabs(theta) + sqrt(theta * theta + 1.0));
  double c = 1.0 / sqrt(t * t + 1.0);
  double s = t * c;

  /* A <- J^T A J and V <- V J, with J the rotation in the (p, q) plane. */
  for (int k = 0; k < 3; k++) {
    double akp = A[k][p], akq = A[k][q];
    A[k][p] = c * akp - s * akq;
    A[k][q] = s * akp + c * akq;
  }
  for (int k = 0; k < 3; k++) {
    double apk = A[p][k], aqk = A[q][k];
    A[p][k] = c * apk - s * aqk;
    A[q][k] = s * apk + c * aqk;
  }
  A[p][q] = A[q][p] = 0.0;
  for (int k = 0; k < 3; k++) {
    double vkp = V[k][p], vkq = V[k][q];
    V[k][p] = c * vkp - s * vkq;
    V[k][q] = s * vkp + c * vkq;
  }
}

void eigen_decomposition(double A[3][3], double V[3][3], double d[3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) V[i][j] = (i == j) ? 1.0 : 0.0;

  double scale = 0.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) scale += A[i][j] * A[i][j];

  for (int sweep = 0; sweep < EIG3_MAX_SWEEPS; sweep++) {
    double off = A[0][1] * A[0][1] + A[0][2] * A[0][2] + A[1][2] * A[1][2];
    if (!(off > 1e-36 * scale)) break;
    rotate(A, V, 0, 1);
    rotate(A, V, 0, 2);
    rotate(A, V, 1, 2);
  }

  for (int k = 0; k < 3; k++) d[k] = A[k][k];
}
