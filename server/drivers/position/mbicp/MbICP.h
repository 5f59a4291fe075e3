/* Metric-based iterative closest point matching of two laser scans: the
 * planar motion of a new scan relative to a reference scan. The matcher
 * works on module-level storage of fixed size and allocates nothing; one
 * match runs at a time in the process (a second caller waits). */
#ifndef MBICP_H
#define MBICP_H

#include "mbicp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float angular_window;   /* Bw, rad */
  float radial_window_sq; /* Br^2, m^2 */
  float L;                /* metric length, m */
  int laserStep;          /* keep every laserStep-th usable reading (below 1: 1) */
  int ProjectionFilter;   /* 1: drop new points hidden behind earlier ones */
  float MaxDistInter;     /* segments of a smaller squared length are interpolated */
  float filter;           /* below 1: fraction of closest pairs kept */
  float AsocError;        /* smallest fraction of points with a pair */
  int MaxIter;
  float errorRatio;
  float errx_out, erry_out; /* m */
  float errt_out;           /* rad */
  int IterSmoothConv;
} TMbICP_params;

extern TMbICP_params params;
/* Readings at or beyond it are not used (m). */
extern float MAXLASERRANGE;

/* State of the latest match, for inspection. */
extern Tpoints ptosRef, ptosNew, ptosNewRef, ptosNoView;
extern float refdqx[MAXLASERPOINTS], refdqy[MAXLASERPOINTS];
extern float refdqx2[MAXLASERPOINTS], refdqy2[MAXLASERPOINTS];
extern float refdqxdqy[MAXLASERPOINTS], distref[MAXLASERPOINTS];
extern Tpair cp_associations[MAXLASERPOINTS];
extern int cntAssociationsT;
extern Tpair cp_associationsTemp[MAXLASERPOINTS];
extern int cntAssociationsTemp;
extern Tpair cp_tmp[MAXLASERPOINTS + 1];
extern Tsc motion2;
extern float error_k1;
extern int numConverged;

/* Sets the parameters of every later match. */
void Init_MbICP_ScanMatching(float max_laser_range, float angular_window, float radial_window,
                             float L, int laserStep, float MaxDistInter, float filter,
                             int ProjectionFilter, float AsocError, int MaxIter,
                             float errorRatio, float errx_out, float erry_out, float errt_out,
                             int IterSmoothConv);

/* The record Init_MbICP_ScanMatching makes of its arguments (the radial
 * window squared), for a caller that keeps parameters of its own. */
void MbICP_MakeParams(TMbICP_params* p, float angular_window, float radial_window, float L,
                      int laserStep, float MaxDistInter, float filter, int ProjectionFilter,
                      float AsocError, int MaxIter, float errorRatio, float errx_out,
                      float erry_out, float errt_out, int IterSmoothConv);

/* Matches new_scan against reference (361 readings each, in increasing
 * bearing order, each in its own sensor frame) from initial_motion, the
 * estimate of the new scan's pose in the reference frame. Returns 1
 * (converged; solution holds the pose), 2 (MaxIter reached; solution holds
 * the last estimate, untouched when MaxIter <= 0), -1 (too few
 * associations, or a reference with no reading in range) or -2 (singular
 * least-squares system). */
int MbICPmatcher(Tpfp* reference, Tpfp* new_scan, Tsc* initial_motion, Tsc* solution);

/* The same match after setting p and max_laser_range as the parameters in
 * force, both under the one lock: matchers with parameters of their own
 * never run with another's. */
int MbICPmatcherWith(const TMbICP_params* p, float max_laser_range, Tpfp* reference,
                     Tpfp* new_scan, Tsc* initial_motion, Tsc* solution);

#ifdef __cplusplus
}
#endif

#endif
