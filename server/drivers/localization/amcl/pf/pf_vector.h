/* Pose vectors and 3x3 matrices of the particle filter: small value types
 * passed and returned by value. */
#ifndef PF_VECTOR_H
#define PF_VECTOR_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* x (m), y (m), heading (rad). */
typedef struct {
  double v[3];
} pf_vector_t;

/* Row-major, m[row][column]. */
typedef struct {
  double m[3][3];
} pf_matrix_t;

pf_vector_t pf_vector_zero(void);
/* 1 when every element is finite (NaN and the infinities fail). */
int pf_vector_finite(pf_vector_t a);
/* Each element with fmt and one blank, then a newline. */
void pf_vector_fprintf(pf_vector_t a, FILE* file, const char* fmt);
/* Element-wise; headings are not normalised. */
pf_vector_t pf_vector_add(pf_vector_t a, pf_vector_t b);
pf_vector_t pf_vector_sub(pf_vector_t a, pf_vector_t b);
/* Pose a, given in the frame of pose b, expressed in b's parent frame. */
pf_vector_t pf_vector_coord_add(pf_vector_t a, pf_vector_t b);
/* Pose a expressed in the frame of pose b. */
pf_vector_t pf_vector_coord_sub(pf_vector_t a, pf_vector_t b);

pf_matrix_t pf_matrix_zero(void);
int pf_matrix_finite(pf_matrix_t a);
/* Row by row, each element with fmt and one blank, a newline per row. */
void pf_matrix_fprintf(pf_matrix_t a, FILE* file, const char* fmt);
/* Diagonalises the symmetric matrix a: r receives the eigenvectors (as
 * columns), d the diagonal matrix of the matching eigenvalues. */
void pf_matrix_unitary(pf_matrix_t* r, pf_matrix_t* d, pf_matrix_t a);

#ifdef __cplusplus
}
#endif

#endif
