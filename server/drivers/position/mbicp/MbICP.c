/* Metric-based ICP. Each iteration associates every new point with the
 * closest point of the reference scan under a metric that weighs rotation
 * against translation through the length L (points far from the sensor move
 * more under a rotation), then solves the linearised least-squares problem
 * of that metric for a correction and composes it onto the estimate. */
#include "MbICP.h"

#include <math.h>
#include <pthread.h>

#include "geometry2d.h"
#include "heapsort.h"
#include "matrix.h"

/* Both Init_MbICP_ScanMatching and MbICPmatcherWith overwrite these, and MbICPmatcherWith does not
   restore them, so MbICPmatcher runs with whatever was set last. */
TMbICP_params params;
float MAXLASERRANGE;

/* ptosNew stays in its own sensor frame for the whole match; EStep derives ptosNewRef from it
   afresh in each iteration, so rounding does not build up in the points. */
Tpoints ptosRef, ptosNew, ptosNewRef, ptosNoView;
/* Difference of reference points k and k + 1 with its products, worked out once per match. Entries
   from count - 1 on are not refreshed. */
float refdqx[MAXLASERPOINTS], refdqy[MAXLASERPOINTS];
float refdqx2[MAXLASERPOINTS], refdqy2[MAXLASERPOINTS];
float refdqxdqy[MAXLASERPOINTS], distref[MAXLASERPOINTS];
Tpair cp_associations[MAXLASERPOINTS];
int cntAssociationsT;
Tpair cp_associationsTemp[MAXLASERPOINTS];
int cntAssociationsTemp;
Tpair cp_tmp[MAXLASERPOINTS + 1];
Tsc motion2;
float error_k1;
int numConverged;

/* Serialises matches and parameter changes: the state above is shared by
 * the whole process. */
static pthread_mutex_t mbicp_lock = PTHREAD_MUTEX_INITIALIZER;

enum { MSTEP_SINGULAR = -1, MSTEP_CONTINUE = 0, MSTEP_CONVERGED = 1 };

void MbICP_MakeParams(TMbICP_params* p, float angular_window, float radial_window, float L,
                      int laserStep, float MaxDistInter, float filter, int ProjectionFilter,
                      float AsocError, int MaxIter, float errorRatio, float errx_out,
                      float erry_out, float errt_out, int IterSmoothConv) {
  p->angular_window = angular_window;
  /* Squared so that it compares directly with metric_dist, itself a squared distance: 0.3 m
     becomes 0.09. */
  p->radial_window_sq = radial_window * radial_window;
  p->L = L;
  p->laserStep = laserStep;
  p->MaxDistInter = MaxDistInter;
  p->filter = filter;
  p->ProjectionFilter = ProjectionFilter;
  p->AsocError = AsocError;
  p->MaxIter = MaxIter;
  p->errorRatio = errorRatio;
  p->errx_out = errx_out;
  p->erry_out = erry_out;
  p->errt_out = errt_out;
  p->IterSmoothConv = IterSmoothConv;
}

void Init_MbICP_ScanMatching(float max_laser_range, float angular_window, float radial_window,
                             float L, int laserStep, float MaxDistInter, float filter,
                             int ProjectionFilter, float AsocError, int MaxIter,
                             float errorRatio, float errx_out, float erry_out, float errt_out,
                             int IterSmoothConv) {
  pthread_mutex_lock(&mbicp_lock);
  MAXLASERRANGE = max_laser_range;
  MbICP_MakeParams(&params, angular_window, radial_window, L, laserStep, MaxDistInter, filter,
                   ProjectionFilter, AsocError, MaxIter, errorRatio, errx_out, erry_out, errt_out,
                   IterSmoothConv);
  pthread_mutex_unlock(&mbicp_lock);
}

/* The readings in range, in both forms, then every laserStep-th of them. */
static void load_scan(const Tpfp* scan, Tpoints* pts) {
  pts->count = 0;
  for (int i = 0; i < MAXLASERPOINTS; i++) {
    /* A NaN range fails the test and is dropped with the far readings. */
    if (!(scan[i].range < MAXLASERRANGE)) continue;
    int k = pts->count++;
    pts->polar[k] = scan[i];
    pts->cartesian[k].x = (float)(scan[i].range * cos((double)scan[i].bearing));
    pts->cartesian[k].y = (float)(scan[i].range * sin((double)scan[i].bearing));
  }
  /* A step of 0 would never advance the loop. Copying within the same arrays works because kept
     never exceeds i: with step 3 and 10 usable readings, entries 0, 3, 6 and 9 move to 0 to 3. */
  int step = params.laserStep < 1 ? 1 : params.laserStep;
  int kept = 0;
  for (int i = 0; i < pts->count; i += step) {
    pts->cartesian[kept] = pts->cartesian[i];
    pts->polar[kept] = pts->polar[i];
    kept++;
  }
  pts->count = kept;
}

static void preProcessingLib(Tpfp* reference, Tpfp* new_scan, Tsc* initial_motion) {
  motion2 = *initial_motion;
  load_scan(new_scan, &ptosNew);
  load_scan(reference, &ptosRef);

  for (int k = 0; k < ptosRef.count - 1; k++) {
    /* Bearings are recomputed from the Cartesian form so that they lie in atan2's range, like
       those EStep gives the transformed new points; the window search compares the two directly. */
    car2pol(&ptosRef.cartesian[k], &ptosRef.polar[k]);
    float dx = ptosRef.cartesian[k].x - ptosRef.cartesian[k + 1].x;
    float dy = ptosRef.cartesian[k].y - ptosRef.cartesian[k + 1].y;
    refdqx[k] = dx;
    refdqy[k] = dy;
    refdqx2[k] = dx * dx;
    refdqy2[k] = dy * dy;
    refdqxdqy[k] = dx * dy;
    distref[k] = dx * dx + dy * dy;
  }
  if (ptosRef.count > 0) car2pol(&ptosRef.cartesian[ptosRef.count - 1], &ptosRef.polar[ptosRef.count - 1]);

  /* Chosen large so that the first iteration does not pass for a settled error: E = 5 gives |1 -
     0.000005|, about 1. */
  error_k1 = 1000000.0f;
  numConverged = 0;
}

/* Squared metric distance of new point n to reference point p. */
static float metric_dist(float nx, float ny, float px, float py) {
  /* The cross term takes off the part of the offset that a rotation about the sensor would
     explain. With p = (3, 0), n = (3, 1) and L = 3, cross is -3 and the result 1 - 9 / 18 = 0.5;
     the same offset along the beam, n = (4, 0), has cross 0 and costs the full 1. */
  float dx = nx - px, dy = ny - py;
  float cross = dx * py - dy * px;
  return dx * dx + dy * dy - cross * cross / (px * px + py * py + params.L * params.L);
}

static void store_pair(int np, float rx, float ry, float nx, float ny, float d, int lo, int hi) {
  Tpair* p = &cp_associations[np];
  p->ref_x = rx;
  p->ref_y = ry;
  p->new_x = nx;
  p->new_y = ny;
  p->metric_dist = d;
  p->window_first = lo;
  p->window_last = hi;
}

/* The association step; 0 when too few new points found a pair. */
static int EStep(void) {
  /* Nothing in the reference to pair with: fail before reading it. */
  if (ptosRef.count == 0) {
    cntAssociationsT = 0;
    return 0;
  }

  ptosNewRef.count = ptosNew.count;
  for (int i = 0; i < ptosNew.count; i++) {
    transfor_directa_p(ptosNew.cartesian[i].x, ptosNew.cartesian[i].y, &motion2,
                       &ptosNewRef.cartesian[i]);
    car2pol(&ptosNewRef.cartesian[i], &ptosNewRef.polar[i]);
  }

  if (params.ProjectionFilter == 1) {
    ptosNoView.count = 0;
    /* The comparison is with the last kept point, not the previous one read: bearings 0.1, 0.3,
       0.2, 0.25, 0.4 lose both 0.2 and 0.25. The surviving bearings never decrease, which the
       window search depends on. */
    int kept = ptosNewRef.count > 0 ? 1 : 0;
    for (int i = 1; i < ptosNewRef.count; i++) {
      if (ptosNewRef.polar[i].bearing >= ptosNewRef.polar[kept - 1].bearing) {
        ptosNewRef.polar[kept] = ptosNewRef.polar[i];
        ptosNewRef.cartesian[kept] = ptosNewRef.cartesian[i];
        kept++;
      } else {
        ptosNoView.polar[ptosNoView.count] = ptosNewRef.polar[i];
        ptosNoView.cartesian[ptosNoView.count] = ptosNewRef.cartesian[i];
        ptosNoView.count++;
      }
    }
    ptosNewRef.count = kept;
  }

  const int nR = ptosRef.count, nN = ptosNewRef.count;
  const float Bw = params.angular_window;
  const Tpfp* ref = ptosRef.polar;
  const Tpfp* t = ptosNewRef.polar;
  int np = 0;

  if (nN > 0) {
    /* lo and hi follow the window of Bw to either side of the new point's bearing. Both only move
       forward, so the search is linear, but it needs both scans in rising bearing order. Stopping
       at nR - 1 keeps the indexes valid. */
    int lo = 0, hi = 0, i = 0;
    if (ref[0].bearing > t[0].bearing) {
      if (ref[0].bearing > t[0].bearing + Bw) {
        while (i < nN - 1 && ref[0].bearing > t[i].bearing + Bw) i++;
      } else {
        while (hi < nR - 1 && t[0].bearing + Bw > ref[hi + 1].bearing) hi++;
      }
    } else {
      while (lo < nR - 1 && t[0].bearing - Bw > ref[lo].bearing) lo++;
      hi = lo;
      while (hi < nR - 1 && t[0].bearing + Bw > ref[hi + 1].bearing) hi++;
    }

    for (int j = i; j < nN; j++) {
      while (lo < nR - 1 && t[j].bearing - Bw > ref[lo].bearing) lo++;
      while (hi < nR - 1 && t[j].bearing + Bw > ref[hi + 1].bearing) hi++;

      const float nx = ptosNewRef.cartesian[j].x, ny = ptosNewRef.cartesian[j].y;

      if (lo > hi) {
        /* No reference point inside the window. */
        store_pair(np++, 0.0f, 0.0f, nx, ny, params.radial_window_sq, lo, hi);
        continue;
      }

      if (lo == hi) {
        float px = ptosRef.cartesian[hi].x, py = ptosRef.cartesian[hi].y;
        float d = metric_dist(nx, ny, px, py);
        if (d < params.radial_window_sq) store_pair(np++, px, py, nx, ny, d, lo, hi);
        continue;
      }

      /* The closest point of each segment in the window, under the metric
       * taken at the new point. */
      float s = 1.0f / (nx * nx + ny * ny + params.L * params.L);
      /* The metric of an offset (x, y), expanded to a*x^2 + b*y^2 + 2*w*x*y. For n = (3, 0) and L
         = 3, s is 1/18, a = 1, b = 0.5 and w = 0: an offset across the beam costs half of one
         along it. */
      float a = 1.0f - s * ny * ny, b = 1.0f - s * nx * nx, w = s * nx * ny;
      float best = 100000.0f, best_x = 0.0f, best_y = 0.0f;
      for (int k = lo + 1; k <= hi; k++) {
        float p1x = ptosRef.cartesian[k - 1].x, p1y = ptosRef.cartesian[k - 1].y;
        float p2x = ptosRef.cartesian[k].x, p2y = ptosRef.cartesian[k].y;
        float dx = p1x - nx, dy = p1y - ny;
        float qx = refdqx[k - 1], qy = refdqy[k - 1];
        /* tau minimises that quadratic form along p1 + tau * (p2 - p1), and den is the form of the
           segment itself. With the same n and L, p1 = (3, -0.2) and p2 = (3, 0.2) give den = 0.08,
           a numerator of 0.04 and tau = 0.5, hence the point (3, 0). */
        float den = a * refdqx2[k - 1] + b * refdqy2[k - 1] + 2.0f * w * refdqxdqy[k - 1];
        /* Two reference points at one place make a segment of no length:
         * its only point is p1. */
        float tau = den != 0.0f ? (w * (qx * dy + qy * dx) + a * qx * dx + b * qy * dy) / den : 0.0f;
        float cx, cy;
        if (tau < 0.0f) {
          cx = p1x;
          cy = p1y;
        } else if (tau > 1.0f) {
          cx = p2x;
          cy = p2y;
        } else if (distref[k - 1] < params.MaxDistInter) {
          /* distref is a squared length, so a MaxDistInter of 0.5 interpolates on segments shorter
             than about 0.71 m. Longer ones may bridge two separate objects, and the branches below
             take an end point instead. */
          cx = (1.0f - tau) * p1x + tau * p2x;
          cy = (1.0f - tau) * p1y + tau * p2y;
        } else if (tau < 0.5f) {
          cx = p1x;
          cy = p1y;
        } else {
          cx = p2x;
          cy = p2y;
        }
        float d = metric_dist(nx, ny, cx, cy);
        if (d < best) {
          best = d;
          best_x = cx;
          best_y = cy;
        }
      }
      if (best < params.radial_window_sq) store_pair(np++, best_x, best_y, nx, ny, best, lo, hi);
    }
  }

  cntAssociationsT = np;
  /* With 200 points and AsocError 0.25, 50 pairs pass and 49 fail. With no new points the step
     succeeds, and MStep then meets an all-zero matrix and reports it as singular. */
  return !((float)nN * params.AsocError > (float)np);
}

/* Accumulates the least-squares system of the kept pairs and solves it for
 * the correction q; -1 when it is singular. */
static int computeMatrixLMSOpt(Tsc* q) {
  MATRIX M, Minv;
  VECTOR g, sol;
  initialize_matrix(&M, 3, 3);
  initialize_vector(&g, 3);
  for (int i = 0; i < 3; i++) {
    g.data[i] = 0.0f;
    for (int j = 0; j < 3; j++) M.data[i][j] = 0.0f;
  }

  const float L2 = params.L * params.L;
  for (int i = 0; i < cntAssociationsTemp; i++) {
    const Tpair* p = &cp_associationsTemp[i];
    float rx = p->ref_x, ry = p->ref_y, nx = p->new_x, ny = p->new_y;
    /* Rotation enters linearised, as theta * (-ny, nx), which holds for small corrections; the
       iterations make up for the rest. Setting the derivatives of the summed metric to zero gives
       M q = -g, hence the minus signs on the solution. */
    float k = rx * rx + ry * ry + L2;
    float B = nx * rx + ny * ry;
    float F = nx * ry - ny * rx;
    float u = B / k;
    M.data[0][0] += 1.0f - ry * ry / k;
    M.data[0][1] += rx * ry / k;
    M.data[0][2] += ry * u - ny;
    M.data[1][1] += 1.0f - rx * rx / k;
    M.data[1][2] += nx - rx * u;
    M.data[2][2] += nx * nx + ny * ny - B * B / k;
    g.data[0] += (nx - rx) - ry * F / k;
    g.data[1] += (ny - ry) + rx * F / k;
    g.data[2] += F * (u - 1.0f);
  }
  /* The sums above fill only the upper triangle of the symmetric M, but the elimination reads the
     full matrix. */
  M.data[1][0] = M.data[0][1];
  M.data[2][0] = M.data[0][2];
  M.data[2][1] = M.data[1][2];

  if (inverse_matrix(&M, &Minv) != 0) return -1;
  multiply_matrix_vector(&Minv, &g, &sol);
  q->x = -sol.data[0];
  q->y = -sol.data[1];
  q->theta = -sol.data[2];
  return 0;
}

/* The minimisation step. */
static int MStep(Tsc* solution) {
  const int np = cntAssociationsT;
  if (params.filter < 1.0f) {
    for (int i = 0; i < np; i++) cp_tmp[i + 1] = cp_associations[i];
    cp_tmp[0].metric_dist = -1.0f;
    heapsort(cp_tmp, np);
    /* Integer division rounds down: 181 pairs at 0.85 give 15385 / 100 = 153, and the ascending
       sort makes them the closest ones. */
    int m = ((int)((float)(np * 100) * params.filter)) / 100;
    for (int i = 0; i < m; i++) cp_associationsTemp[i] = cp_tmp[i + 1];
    cntAssociationsTemp = m;
  } else {
    int m = 0;
    for (int i = 0; i < np; i++)
      if (cp_associations[i].metric_dist < params.radial_window_sq) cp_associationsTemp[m++] = cp_associations[i];
    cntAssociationsTemp = m;
  }

  Tsc q;
  if (computeMatrixLMSOpt(&q) != 0) return MSTEP_SINGULAR;

  /* E takes the exact rotation and plain Euclidean residuals, not the metric just minimised; it
     serves only the convergence test. */
  float c = (float)cos(q.theta), s = (float)sin(q.theta);
  float E = 0.0f;
  for (int i = 0; i < cntAssociationsTemp; i++) {
    const Tpair* p = &cp_associationsTemp[i];
    float ex = p->new_x * c - p->new_y * s + q.x - p->ref_x;
    float ey = p->new_x * s + p->new_y * c + q.y - p->ref_y;
    E += ex * ex + ey * ey;
  }

  /* Either a nearly constant error or a tiny correction counts: E going from 2.0 to 1.9999 changes
     by 0.00005, within an errorRatio of 0.0001. If both errors are 0 the ratio is NaN, and the
     size of q decides. */
  if (params.errorRatio >= fabsf(1.0f - E / error_k1) ||
      (fabsf(q.x) < params.errx_out && fabsf(q.y) < params.erry_out && fabsf(q.theta) < params.errt_out))
    numConverged++;
  else
    numConverged = 0;

  /* The paired new points are already in the reference frame, so q goes on the left of motion2;
     the reverse order would apply it in the scan's own frame. The next EStep starts from this
     motion2. */
  composicion_sis(&q, &motion2, solution);
  motion2 = *solution;
  error_k1 = E;

  /* The count must exceed IterSmoothConv: with 2, three settled iterations in a row are needed. */
  return numConverged > params.IterSmoothConv ? MSTEP_CONVERGED : MSTEP_CONTINUE;
}

/* One match with the parameters in force; the caller holds the lock. */
static int match_locked(Tpfp* reference, Tpfp* new_scan, Tsc* initial_motion, Tsc* solution) {
  preProcessingLib(reference, new_scan, initial_motion);
  int result = 2;
  for (int iter = 0; iter < params.MaxIter; iter++) {
    if (!EStep()) {
      /* A failure after the first iteration leaves the previous iteration's estimate in solution. */
      result = -1;
      break;
    }
    int m = MStep(solution);
    if (m == MSTEP_CONVERGED) {
      result = 1;
      break;
    }
    if (m == MSTEP_SINGULAR) {
      result = -2;
      break;
    }
  }
  return result;
}

int MbICPmatcher(Tpfp* reference, Tpfp* new_scan, Tsc* initial_motion, Tsc* solution) {
  pthread_mutex_lock(&mbicp_lock);
  int result = match_locked(reference, new_scan, initial_motion, solution);
  pthread_mutex_unlock(&mbicp_lock);
  return result;
}

int MbICPmatcherWith(const TMbICP_params* p, float max_laser_range, Tpfp* reference,
                     Tpfp* new_scan, Tsc* initial_motion, Tsc* solution) {
  pthread_mutex_lock(&mbicp_lock);
  params = *p;
  MAXLASERRANGE = max_laser_range;
  int result = match_locked(reference, new_scan, initial_motion, solution);
  pthread_mutex_unlock(&mbicp_lock);
  return result;
}
