/* Pose vectors and 3x3 matrices of the particle filter. */
#include "pf_vector.h"

#include <float.h>
#include <math.h>

#include "eig3.h"

/* NaN compares false, so it fails as the infinities do. */
static int finite_element(double x) { return fabs(x) <= DBL_MAX; }

pf_vector_t pf_vector_zero(void) {
  pf_vector_t c = {{0.0, 0.0, 0.0}};
  return c;
}

int pf_vector_finite(pf_vector_t a) {
  for (int i = 0; i < 3; i++)
    if (!finite_element(a.v[i])) return 0;
  return 1;
}

void pf_vector_fprintf(pf_vector_t a, FILE* file, const char* fmt) {
  for (int i = 0; i < 3; i++) {
    fprintf(file, fmt, a.v[i]);
    fprintf(file, " ");
  }
  fprintf(file, "\n");
}

pf_vector_t pf_vector_add(pf_vector_t a, pf_vector_t b) {
  pf_vector_t c;
  for (int i = 0; i < 3; i++) c.v[i] = a.v[i] + b.v[i];
  return c;
}

pf_vector_t pf_vector_sub(pf_vector_t a, pf_vector_t b) {
  pf_vector_t c;
  for (int i = 0; i < 3; i++) c.v[i] = a.v[i] - b.v[i];
  return c;
}

/* Turns a's offset by b's heading and then shifts it by b's position. With a = (1, 0, 0) and b =
   (5, 5, pi/2) the step forward becomes a step along y, giving (5, 6, pi/2). */
pf_vector_t pf_vector_coord_add(pf_vector_t a, pf_vector_t b) {
  double c = cos(b.v[2]), s = sin(b.v[2]);
  pf_vector_t r;
  r.v[0] = b.v[0] + a.v[0] * c - a.v[1] * s;
  r.v[1] = b.v[1] + a.v[0] * s + a.v[1] * c;
  /* Taking the angle back from its sine and cosine wraps the sum into -pi..pi: headings of 3 and 3
     give about -0.283, not 6. */
  r.v[2] = atan2(sin(a.v[2] + b.v[2]), cos(a.v[2] + b.v[2]));
  return r;
}

/* The inverse of pf_vector_coord_add: the difference is turned by minus b's heading, hence the
   swapped signs on s. From b = (5, 5, pi/2) to a = (5, 6, pi/2) the result is (1, 0, 0), one metre
   forward. */
pf_vector_t pf_vector_coord_sub(pf_vector_t a, pf_vector_t b) {
  double c = cos(b.v[2]), s = sin(b.v[2]);
  double dx = a.v[0] - b.v[0], dy = a.v[1] - b.v[1];
  pf_vector_t r;
  r.v[0] = dx * c + dy * s;
  r.v[1] = -dx * s + dy * c;
  r.v[2] = atan2(sin(a.v[2] - b.v[2]), cos(a.v[2] - b.v[2]));
  return r;
}

pf_matrix_t pf_matrix_zero(void) {
  pf_matrix_t c;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) c.m[i][j] = 0.0;
  return c;
}

int pf_matrix_finite(pf_matrix_t a) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (!finite_element(a.m[i][j])) return 0;
  return 1;
}

void pf_matrix_fprintf(pf_matrix_t a, FILE* file, const char* fmt) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      fprintf(file, fmt, a.m[i][j]);
      fprintf(file, " ");
    }
    fprintf(file, "\n");
  }
}

void pf_matrix_unitary(pf_matrix_t* r, pf_matrix_t* d, pf_matrix_t a) {
  double aa[3][3], vv[3][3], values[3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) aa[i][j] = a.m[i][j];

  eigen_decomposition(aa, vv, values);

  *d = pf_matrix_zero();
  /* Entry k on the diagonal must stay paired with column k of r, because pf_pdf_gaussian_alloc
     takes the deviation along eigenvector k from d->m[k][k]. */
  for (int k = 0; k < 3; k++) d->m[k][k] = values[k];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r->m[i][j] = vv[i][j];
}
