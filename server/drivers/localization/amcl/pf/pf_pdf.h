/* A three-dimensional Gaussian density that can be sampled, and a scalar
 * normal-variate generator, both on the process-wide drand48 stream. */
#ifndef PF_PDF_H
#define PF_PDF_H

#include "pf_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  pf_vector_t mean;
  pf_matrix_t covariance;
  /* Eigenvectors of the covariance as columns. */
  pf_matrix_t rotation;
  /* Standard deviation along each eigenvector. */
  pf_vector_t sigma;
} pf_pdf_gaussian_t;

/* Builds a density and reseeds drand48 from the process-wide seed counter
 * (1 for the first density of a process, 2 for the second, ...). Returns
 * NULL, with the counter untouched, when the record cannot be allocated. */
pf_pdf_gaussian_t* pf_pdf_gaussian_alloc(pf_vector_t mean, pf_matrix_t covariance);
void pf_pdf_gaussian_free(pf_pdf_gaussian_t* pdf);
pf_vector_t pf_pdf_gaussian_sample(pf_pdf_gaussian_t* pdf);

/* One normal variate of mean 0 and standard deviation sigma. */
double pf_ran_gaussian(double sigma);

#ifdef __cplusplus
}
#endif

#endif
