/* The wavefront planner's grid: the plan record, its cells and the functions
 * that plan over them.
 *
 * A plan is computed by propagating costs outward from the goal cell (the
 * search of plan_plan.c); every reached cell then points, through next_cell,
 * at its neighbour one step closer to the goal. plan_control.c steers a
 * differential-drive base along that plan and plan_waypoint.c thins it into
 * waypoints. The record and its cells belong to one caller, which serialises
 * every call on it; nothing here is thread-safe or shared.
 *
 * World and cell coordinates: the cell of a world coordinate x is
 * (int)((x - origin_x) / scale + 0.5), the conversion truncating toward zero
 * (so a point up to 1.5 cells below the origin still falls in cell 0); the
 * world coordinate of cell i is origin_x + i * scale. */
#ifndef DRAVEX_WAVEFRONT_PLAN_H
#define DRAVEX_WAVEFRONT_PLAN_H

#include <stdint.h>

#include "heap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plan_grid_cell {
  uint16_t grid_x, grid_y;   /* the cell's column and row */
  float map_clearance;       /* m to the nearest obstacle of the map */
  float clearance;           /* m to the nearest obstacle, sensor obstacles too */
  float plan_cost;           /* cost of the best known path to the goal */
  unsigned char queued;      /* pushed in the current search */
  unsigned char on_local_path;  /* on the latest local path */
  struct plan_grid_cell* next_cell;  /* one step closer to the goal, or NULL */
} plan_grid_cell_t;

typedef struct plan_grid {
  int size_x, size_y;              /* grid width and height in cells */
  int min_x, min_y, max_x, max_y;  /* search bounds, inclusive cell indices */
  double origin_x, origin_y;       /* m: world position of cell (0, 0) */
  double scale;                    /* m: cell size */
  double min_clearance;     /* m: a cell with less clearance is never entered */
  double max_clearance;     /* m: a cell with less clearance costs a penalty */
  double clearance_penalty; /* cost per m of clearance below max_clearance */
  double hysteresis_factor; /* factor on a step into the previous local path */
  plan_grid_cell_t* cells;  /* size_x * size_y cells, (x, y) at x + y * size_x */
  float step_kernel[9];     /* step cost to each neighbour, rows dy = -1, 0, +1,
                               columns dx = -1, 0, +1 (centre unused) */
  heap_t* heap;             /* priority queue of the search, one entry per cell */
  int path_count, path_size;          /* global path: robot cell to goal cell */
  plan_grid_cell_t** path;
  int lpath_count, lpath_size;        /* local path, same form */
  plan_grid_cell_t** lpath;
  int waypoint_count, waypoint_size;  /* waypoints, same form */
  plan_grid_cell_t** waypoints;
} plan_grid_t;

/* Cost given to a cell that no search has reached; every path costs less. */
#define PLAN_COST_UNREACHED 1e9f

/* Cell of a world coordinate, world coordinate of a cell, and cell index. */
#define PLAN_GXWX(plan, x) ((int)(((x) - (plan)->origin_x) / (plan)->scale + 0.5))
#define PLAN_GYWY(plan, y) ((int)(((y) - (plan)->origin_y) / (plan)->scale + 0.5))
#define PLAN_WXGX(plan, i) ((plan)->origin_x + (i) * (plan)->scale)
#define PLAN_WYGY(plan, j) ((plan)->origin_y + (j) * (plan)->scale)
#define PLAN_INDEX(plan, i, j) ((i) + (j) * (plan)->size_x)
/* Cell (i, j) lies on the grid / inside the current search bounds. */
#define PLAN_VALID(plan, i, j) \
  ((i) >= 0 && (i) < (plan)->size_x && (j) >= 0 && (j) < (plan)->size_y)
#define PLAN_VALID_BOUNDS(plan, i, j) \
  ((i) >= (plan)->min_x && (i) <= (plan)->max_x && (j) >= (plan)->min_y && (j) <= (plan)->max_y)

/* --- Planner core (plan.c) --- */

/* A plan over a size_x by size_y grid (both positive, at most 65536) of cells
 * scale metres wide (positive), cell (0, 0) at (origin_x, origin_y). Every
 * cell starts free (clearances FLT_MAX) and unreached; the bounds cover the
 * grid; min_clearance, max_clearance and clearance_penalty are 0 and
 * hysteresis_factor is 1. NULL on bad sizes or when memory runs out. */
plan_grid_t* plan_alloc(int size_x, int size_y, double scale, double origin_x,
                        double origin_y);
void plan_free(plan_grid_t* plan);

/* Sets the search bounds, each clamped onto the grid. */
void plan_set_bounds(plan_grid_t* plan, int min_x, int min_y, int max_x, int max_y);

/* Makes every cell inside the bounds unreached: cost PLAN_COST_UNREACHED, no
 * next_cell, not queued. */
void plan_reset(plan_grid_t* plan);

/* --- Search (plan_plan.c) --- */

/* Global plan over the whole grid from the robot at (lx, ly) to the goal
 * (gx, gy): 0 with path holding the cells from the robot's to the goal's, or
 * -1 with path empty. */
int plan_do_global(plan_grid_t* plan, double lx, double ly, double gx, double gy);

/* Local plan inside the window of half_width metres around the robot, toward
 * the goal taken from the global path: 0 with lpath holding it (its cells
 * marked on_local_path), or -1. */
int plan_do_local(plan_grid_t* plan, double lx, double ly, double half_width);

/* The cost propagation from the goal cell inside the bounds: 0 when the
 * robot's cell is reached, -1 otherwise. */
int _plan_update_plan(plan_grid_t* plan, double lx, double ly, double gx, double gy);

/* The local goal: the last cell of the global path inside the bounds, walking
 * on from the path cell nearest the robot. 0 with (*gx, *gy) written, -1 when
 * there is none or the robot lies outside the bounds. */
int _plan_find_local_goal(plan_grid_t* plan, double* gx, double* gy, double lx,
                          double ly);

/* Queues a cell (marking it queued); pops the cheapest queued cell (NULL when
 * none is left). */
void plan_push(plan_grid_t* plan, plan_grid_cell_t* cell);
plan_grid_cell_t* plan_pop(plan_grid_t* plan);

/* Wall-clock time in seconds. */
double get_time(void);

/* --- Control (plan_control.c) --- */

/* 1 when the robot (rx, ry, ra) is strictly within dist_tol and angle_tol of
 * the goal (gx, gy, ga), else 0. */
int plan_check_done(plan_grid_t* plan, double rx, double ry, double ra, double gx,
                    double gy, double ga, double dist_tol, double angle_tol);

/* Forward speed *v and turn rate *w toward the plan's look-ahead point, or
 * turning in place at the goal position. *turn_dir is the caller's memory of
 * the turn direction at the goal (start it at 0). 0, or -1 with *v and *w
 * untouched when no look-ahead point exists. */
int plan_compute_diffdrive_cmds(plan_grid_t* plan, double* v, double* w, int* turn_dir,
                                double rx, double ry, double ra, double gx, double gy,
                                double ga, double dist_tol, double angle_tol,
                                double look_ahead, double dist_weight, double v_min,
                                double v_max, double w_min, double w_max,
                                double angle_min, double angle_max);

/* The look-ahead point on the plan reachable in a straight line from the
 * robot: its cost (>= 0) with (*cx, *cy) written, or -1 when there is none
 * (the robot off the grid included). */
double plan_get_carrot(plan_grid_t* plan, double* cx, double* cy, double rx, double ry,
                       double look_ahead, double dist_weight);

/* Cost of the straight cell line from a to b (both on the grid), or -1 when
 * a cell on it is below min_clearance. */
double _plan_check_path(plan_grid_t* plan, plan_grid_cell_t* a, plan_grid_cell_t* b);

/* a - b brought into [-pi, pi]. */
double _angle_diff(double a, double b);

/* --- Waypoints (plan_waypoint.c) --- */

/* Rebuilds the waypoints from the plan, starting at (px, py). None when the
 * point lies off the grid or the plan from it does not reach the goal. */
void plan_update_waypoints(plan_grid_t* plan, double px, double py);

/* 1 with waypoint i's world coordinates written, 0 when i is out of range. */
int plan_get_waypoint(plan_grid_t* plan, int i, double* x, double* y);

/* World coordinates of a cell. */
void plan_convert_waypoint(plan_grid_t* plan, plan_grid_cell_t* cell, double* x,
                           double* y);

/* 1 when the straight line from one cell to the other stays on the grid and
 * clear of the map's obstacles (map_clearance), else 0. */
int plan_test_reachable(plan_grid_t* plan, plan_grid_cell_t* from, plan_grid_cell_t* to);

#ifdef __cplusplus
}
#endif

#endif
