/* The wavefront search: cost propagation from the goal cell, the global plan
 * over the whole grid and the local plan in a window around the robot.
 *
 * The local plan is searched after its marks of the previous local plan are
 * read: a step into a cell of the previous local path costs
 * hysteresis_factor times the usual, so a factor below 1 keeps the robot on
 * the path it already follows and a factor above 1 pushes it off. */
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include "plan.h"
#include "plan_internal.h"

double get_time(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

void plan_push(plan_grid_t* plan, plan_grid_cell_t* cell) {
  /* The heap yields the largest key first: the cheapest cell. */
  double key = 1e9 - cell->plan_cost;
  PLAN_CHECK(1e9-cell->plan_cost > 0);
  cell->queued = 1;
  /* Every cell is pushed at most once per search and the heap has room for
   * every cell. */
  int pushed = heap_insert(plan->heap, key, cell) == 0;
  PLAN_CHECK_TEXT(pushed, "heap has room for every cell");
}

plan_grid_cell_t* plan_pop(plan_grid_t* plan) {
  if (heap_empty(plan->heap)) return NULL;
  return (plan_grid_cell_t*)heap_extract_max(plan->heap);
}

/* The cell of a robot that a search has just reached (so it lies inside the
 * bounds). */
static plan_grid_cell_t* robot_cell(plan_grid_t* plan, double lx, double ly) {
  return plan->cells + PLAN_INDEX(plan, PLAN_GXWX(plan, lx), PLAN_GYWY(plan, ly));
}

int _plan_update_plan(plan_grid_t* plan, double lx, double ly, double gx, double gy) {
  heap_reset(plan->heap);

  int gi = PLAN_GXWX(plan, gx), gj = PLAN_GYWY(plan, gy);
  int li = PLAN_GXWX(plan, lx), lj = PLAN_GYWY(plan, ly);
  if (!PLAN_VALID_BOUNDS(plan, gi, gj)) {
    puts("goal out of bounds");
    return -1;
  }
  if (!PLAN_VALID_BOUNDS(plan, li, lj)) {
    puts("start out of bounds");
    return -1;
  }

  /* The robot's own cell can always be entered and costs no penalty, even
   * when the robot stands closer to an obstacle than min_clearance. */
  plan_grid_cell_t* robot = plan->cells + PLAN_INDEX(plan, li, lj);
  float robot_clearance = robot->clearance;
  robot->clearance = (float)plan->max_clearance;

  plan_grid_cell_t* goal = plan->cells + PLAN_INDEX(plan, gi, gj);
  goal->plan_cost = 0;
  if (robot == goal) {
    robot->clearance = robot_clearance;
    return 0;
  }

  /* Neighbour offsets in the kernel's order, so cells away from the edge of
   * the bounds need no bounds test per neighbour. */
  const int sx = plan->size_x;
  const long offsets[9] = {-sx - 1, -sx, -sx + 1, -1, 0, 1, sx - 1, sx, sx + 1};
  const double min_clearance = plan->min_clearance;
  const double max_clearance = plan->max_clearance;
  const double penalty = plan->clearance_penalty;
  /* Step costs into a cell of the previous local path. */
  float local_kernel[9];
  for (int k = 0; k < 9; k++)
    local_kernel[k] = (float)(plan->step_kernel[k] * plan->hysteresis_factor);

  plan_push(plan, goal);
  plan_grid_cell_t* cell;
  while ((cell = plan_pop(plan)) != NULL) {
    int ci = cell->grid_x, cj = cell->grid_y;
    int interior = ci > plan->min_x && ci < plan->max_x && cj > plan->min_y && cj < plan->max_y;
    for (int k = 0; k < 9; k++) {
      if (k == 4) continue;
      if (!interior && !PLAN_VALID_BOUNDS(plan, ci + k % 3 - 1, cj + k / 3 - 1)) continue;
      plan_grid_cell_t* next = cell + offsets[k];
      /* The cost is worked out before the tests, so that they make one
       * branch: most neighbours are already queued, unpredictably so. */
      float clearance = next->clearance;
      float cost = cell->plan_cost +
                   (next->on_local_path ? local_kernel[k] : plan->step_kernel[k]);
      float extra = max_clearance > clearance
                        ? (float)(penalty * (max_clearance - clearance))
                        : 0.0f;
      cost += extra;
      int enter = !next->queued & !(min_clearance > clearance) & (next->plan_cost > cost);
      if (enter) {
        next->plan_cost = cost;
        next->next_cell = cell;
        plan_push(plan, next);
      }
    }
  }

  robot->clearance = robot_clearance;
  return robot->next_cell ? 0 : -1;
}

int plan_do_global(plan_grid_t* plan, double lx, double ly, double gx, double gy) {
  plan_set_bounds(plan, 0, 0, plan->size_x - 1, plan->size_y - 1);
  plan_reset(plan);
  plan->path_count = 0;
  if (_plan_update_plan(plan, lx, ly, gx, gy) < 0) return -1;

  for (plan_grid_cell_t* cell = robot_cell(plan, lx, ly); cell; cell = cell->next_cell) {
    int grown = plan_list_append(&plan->path, &plan->path_count, &plan->path_size,
                                 cell) == 0;
    PLAN_CHECK_TEXT(grown, "plan->path");
  }
  return 0;
}

int plan_do_local(plan_grid_t* plan, double lx, double ly, double half_width) {
  plan_set_bounds(plan, PLAN_GXWX(plan, lx - half_width), PLAN_GYWY(plan, ly - half_width),
                  PLAN_GXWX(plan, lx + half_width), PLAN_GYWY(plan, ly + half_width));
  plan_reset(plan);

  double gx, gy;
  if (_plan_find_local_goal(plan, &gx, &gy, lx, ly) != 0) return -1;

  plan->lpath_count = 0;
  if (_plan_update_plan(plan, lx, ly, gx, gy) != 0) {
    puts("local plan update failed");
    return -1;
  }

  /* The marks of the previous local path were read by the search above; only
   * now are they replaced. */
  size_t ncells = (size_t)plan->size_x * (size_t)plan->size_y;
  for (size_t k = 0; k < ncells; k++) plan->cells[k].on_local_path = 0;
  for (plan_grid_cell_t* cell = robot_cell(plan, lx, ly); cell; cell = cell->next_cell) {
    int grown = plan_list_append(&plan->lpath, &plan->lpath_count, &plan->lpath_size,
                                 cell) == 0;
    PLAN_CHECK_TEXT(grown, "plan->lpath");
    cell->on_local_path = 1;
  }
  return 0;
}

int _plan_find_local_goal(plan_grid_t* plan, double* gx, double* gy, double lx,
                          double ly) {
  if (plan->path_count == 0) return -1;

  /* A robot outside the window (off the grid, as the window is clamped onto
   * it) has no local goal. */
  int li = PLAN_GXWX(plan, lx), lj = PLAN_GYWY(plan, ly);
  if (!PLAN_VALID_BOUNDS(plan, li, lj)) return -1;

  /* The path cell nearest the robot; the first of equals. */
  int c_min = -1;
  long d_min = 0;
  for (int c = 0; c < plan->path_count; c++) {
    const plan_grid_cell_t* cell = plan->path[c];
    long dx = (long)cell->grid_x - li, dy = (long)cell->grid_y - lj;
    long d = dx * dx + dy * dy;
    if (c_min < 0 || d < d_min) {
      c_min = c;
      d_min = d;
    }
  }
  PLAN_CHECK(c_min > -1);

  /* Walk on from there while the path stays inside the window. */
  int c;
  for (c = c_min; c < plan->path_count; c++) {
    const plan_grid_cell_t* cell = plan->path[c];
    if (!PLAN_VALID_BOUNDS(plan, cell->grid_x, cell->grid_y)) break;
  }
  if (c == c_min) {
    puts("global path not in local region");
    return -1;
  }
  PLAN_CHECK(c > c_min);

  *gx = PLAN_WXGX(plan, plan->path[c - 1]->grid_x);
  *gy = PLAN_WYGY(plan, plan->path[c - 1]->grid_y);
  return 0;
}
