/* Eigen-decomposition of a symmetric 3x3 matrix. */
#ifndef PF_EIG3_H
#define PF_EIG3_H

#ifdef __cplusplus
extern "C" {
#endif

/* For a symmetric A: column k of V is a unit eigenvector and d[k] its
 * eigenvalue (in no particular order). A is overwritten. */
void eigen_decomposition(double A[3][3], double V[3][3], double d[3]);

#ifdef __cplusplus
}
#endif

#endif
