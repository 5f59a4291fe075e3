/* The eigen decomposition of a symmetric 2x2 matrix, in closed form, with
 * which the localize module turns a pose covariance into the axes of its
 * uncertainty ellipse. Pure: no state, any thread. */
#ifndef RORUDUD_DV_EIGEN_H
#define RORUDUD_DV_EIGEN_H

#ifdef __cplusplus
extern "C" {
#endif

/* For m = [[a, b], [b, d]] (m[1][0] is not read): values[0] >= values[1]
 * are the eigenvalues, and column j of vectors an eigenvector of
 * values[j]; the vectors are not normalised. */
void eigen(const double m[2][2], double values[2], double vectors[2][2]);

#ifdef __cplusplus
}
#endif

#endif
