/* Gaussian density and normal variates of the particle filter. Every density
 * built restarts the random stream from the next value of a process-wide
 * counter, so that two runs fed the same inputs draw the same numbers. */
#define _DEFAULT_SOURCE /* drand48 */
#include "pf_pdf.h"

#include <math.h>
#include <stdlib.h>

static int pf_pdf_seed;

pf_pdf_gaussian_t* pf_pdf_gaussian_alloc(pf_vector_t mean, pf_matrix_t covariance) {
  pf_pdf_gaussian_t* pdf = calloc(1, sizeof *pdf);
  if (!pdf) return NULL;
  pdf->mean = mean;
  pdf->covariance = covariance;

  pf_matrix_t eigen;
  pf_matrix_unitary(&pdf->rotation, &eigen, covariance);

  /* A singular covariance can come back with an eigenvalue a hair below
   * zero, and a caller may pass a negative variance: either counts as no
   * spread rather than a NaN deviation that would spoil every sample. */
  for (int k = 0; k < 3; k++) {
    double value = eigen.m[k][k];
    pdf->sigma.v[k] = value < 0.0 ? 0.0 : sqrt(value);
  }

  pf_pdf_seed++;
  srand48(pf_pdf_seed);
  return pdf;
}

void pf_pdf_gaussian_free(pf_pdf_gaussian_t* pdf) { free(pdf); }

pf_vector_t pf_pdf_gaussian_sample(pf_pdf_gaussian_t* pdf) {
  pf_vector_t r, x;
  for (int k = 0; k < 3; k++) r.v[k] = pf_ran_gaussian(pdf->sigma.v[k]);
  for (int i = 0; i < 3; i++) {
    x.v[i] = pdf->mean.v[i];
    for (int j = 0; j < 3; j++) x.v[i] += pdf->rotation.m[i][j] * r.v[j];
  }
  return x;
}

/* A uniform draw in (0, 1): exact zeros are drawn again. */
static double nonzero_uniform(void) {
  double u;
  do {
    u = drand48();
  } while (u == 0.0);
  return u;
}

/* The polar method: of the pair of variates it yields, the first is
 * discarded. */
double pf_ran_gaussian(double sigma) {
  double x1, x2, w;
  do {
    x1 = 2.0 * nonzero_uniform() - 1.0;
    x2 = 2.0 * nonzero_uniform() - 1.0;
    w = x1 * x1 + x2 * x2;
  } while (w > 1.0 || w == 0.0);
  return sigma * x2 * sqrt(-2.0 * log(w) / w);
}
