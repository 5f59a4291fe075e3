/*
 * Fixed-size dense linear algebra: dimensions are clamped to the static storage, and both the
 * inverse and the product are worked out in local arrays before out is written, so out may be the
 * same object as an input.
 */
#include "matrix.h"

#include <math.h>

static int clamp_dim(int n) {
  if (n < 0) return 0;
  return n > MBICP_MATRIX_MAX ? MBICP_MATRIX_MAX : n;
}

void initialize_matrix(MATRIX* m, int rows, int cols) {
  m->rows = clamp_dim(rows);
  m->cols = clamp_dim(cols);
}

void initialize_vector(VECTOR* v, int n) { v->elements = clamp_dim(n); }

int inverse_matrix(MATRIX* in, MATRIX* out) {
  int n = in->rows;
  if (n != in->cols || n < 1 || n > MBICP_MATRIX_MAX) return -1;

  /* [A | I] reduced to [I | A^-1], in double precision. */
  double a[MBICP_MATRIX_MAX][2 * MBICP_MATRIX_MAX];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      a[i][j] = in->data[i][j];
      a[i][n + j] = (i == j) ? 1.0 : 0.0;
    }

  for (int col = 0; col < n; col++) {
    int pivot = col;
    /* Taking the largest remaining entry limits rounding and gets past a zero on the diagonal:
       [[0, 1], [1, 0]] is invertible but cannot start without a row swap. */
    for (int r = col + 1; r < n; r++)
      if (fabs(a[r][col]) > fabs(a[pivot][col])) pivot = r;
    /* p keeps the pivot's value through the swap and the division; dividing by a[col][col] itself
       would change the divisor to 1 partway along the row. */
    double p = a[pivot][col];
    if (p == 0.0 || !isfinite(p)) return -1;
    if (pivot != col)
      for (int j = 0; j < 2 * n; j++) {
        double t = a[col][j];
        a[col][j] = a[pivot][j];
        a[pivot][j] = t;
      }
    for (int j = 0; j < 2 * n; j++) a[col][j] /= p;
    for (int r = 0; r < n; r++) {
      if (r == col) continue;
      double f = a[r][col];
      if (f == 0.0) continue;
      for (int j = 0; j < 2 * n; j++) a[r][j] -= f * a[col][j];
    }
  }

  initialize_matrix(out, n, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) out->data[i][j] = (float)a[i][n + j];
  return 0;
}

int multiply_matrix_vector(MATRIX* m, VECTOR* v, VECTOR* out) {
  if (m->cols != v->elements) return -1;
  float r[MBICP_MATRIX_MAX];
  for (int i = 0; i < m->rows; i++) {
    r[i] = 0.0f;
    for (int j = 0; j < m->cols; j++) r[i] += m->data[i][j] * v->data[j];
  }
  initialize_vector(out, m->rows);
  for (int i = 0; i < m->rows; i++) out->data[i] = r[i];
  return 0;
}
