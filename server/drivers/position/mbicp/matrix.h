/* Small dense matrices and vectors of the matcher's least-squares step. */
#ifndef MBICP_MATRIX_H
#define MBICP_MATRIX_H

#ifdef __cplusplus
extern "C" {
#endif

#define MBICP_MATRIX_MAX 7

typedef struct {
  int rows, cols;
  float data[MBICP_MATRIX_MAX][MBICP_MATRIX_MAX];
} MATRIX;

typedef struct {
  int elements;
  float data[MBICP_MATRIX_MAX];
} VECTOR;

/* Set the dimensions (at most 7); the elements are left as they are. */
void initialize_matrix(MATRIX* m, int rows, int cols);
void initialize_vector(VECTOR* v, int n);
/* out = the inverse of the square matrix in, by Gauss-Jordan elimination
 * with partial pivoting. Returns 0, or -1 (out unspecified) when a pivot is
 * 0 or not finite, which covers every singular matrix. */
int inverse_matrix(MATRIX* in, MATRIX* out);
/* out = m v; returns 0, or -1 when the dimensions do not match. */
int multiply_matrix_vector(MATRIX* m, VECTOR* v, VECTOR* out);

#ifdef __cplusplus
}
#endif

#endif
