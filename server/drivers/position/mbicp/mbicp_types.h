/* Record types of the scan matcher: polar readings, poses, cartesian points,
 * point sets and associations. */
#ifndef MBICP_TYPES_H
#define MBICP_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Readings per scan the matcher holds. */
#define MAXLASERPOINTS 361

/* One polar reading. */
typedef struct {
  float range;   /* m */
  float bearing; /* rad */
} Tpfp;

/* A planar pose or motion. */
typedef struct {
  float x, y;  /* m */
  float theta; /* rad */
} Tsc;

/* One cartesian point (m). */
typedef struct {
  float x, y;
} Tpxy;

/* A point set; entry i of both arrays is the same point where both are in
 * use. */
typedef struct {
  int count;
  Tpxy cartesian[MAXLASERPOINTS];
  Tpfp polar[MAXLASERPOINTS];
} Tpoints;

/* One association of a new point (in the reference frame) with a point of
 * the reference scan. */
typedef struct {
  float ref_x, ref_y;
  float new_x, new_y;
  float metric_dist; /* squared metric distance between the two */
  int window_first, window_last; /* reference indices bounding the window */
} Tpair;

#ifdef __cplusplus
}
#endif

#endif
