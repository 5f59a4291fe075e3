/* Waypoints: the cell path thinned into legs joined by clear straight lines,
 * judged against the map's obstacles only. */
#include <math.h>

#include "plan.h"
#include "plan_internal.h"

/* The first stretch of every leg is taken without a sight test. */
#define WAYPOINT_FREE_LEG 0.5

void plan_convert_waypoint(plan_grid_t* plan, plan_grid_cell_t* cell, double* x,
                           double* y) {
  *x = PLAN_WXGX(plan, cell->grid_x);
  *y = PLAN_WYGY(plan, cell->grid_y);
}

int plan_get_waypoint(plan_grid_t* plan, int i, double* x, double* y) {
  if (i < 0 || i >= plan->waypoint_count) return 0;
  plan_convert_waypoint(plan, plan->waypoints[i], x, y);
  return 1;
}

int plan_test_reachable(plan_grid_t* plan, plan_grid_cell_t* from, plan_grid_cell_t* to) {
  double theta = atan2((double)to->grid_y - from->grid_y, (double)to->grid_x - from->grid_x);
  double step_x = cos(theta), step_y = sin(theta);
  double x = from->grid_x, y = from->grid_y;
  int last_x = -1, last_y = -1;

  /* Each coordinate advances at most one cell per step toward its target and
   * stops once there, so the walk ends on the target cell. */
  while (last_x != to->grid_x || last_y != to->grid_y) {
    int cx = (int)floor(x), cy = (int)floor(y);
    if (cx != last_x || cy != last_y) {
      last_x = cx;
      last_y = cy;
      if (!PLAN_VALID(plan, cx, cy)) return 0;
      if (plan->min_clearance > plan->cells[PLAN_INDEX(plan, cx, cy)].map_clearance)
        return 0;
    }
    if (cx != to->grid_x) x += step_x;
    if (cy != to->grid_y) y += step_y;
  }
  return 1;
}

void plan_update_waypoints(plan_grid_t* plan, double px, double py) {
  plan->waypoint_count = 0;
  int ni = PLAN_GXWX(plan, px), nj = PLAN_GYWY(plan, py);
  if (!PLAN_VALID(plan, ni, nj)) return;

  plan_grid_cell_t* cell = plan->cells + PLAN_INDEX(plan, ni, nj);
  for (;;) {
    int grown = plan_list_append(&plan->waypoints, &plan->waypoint_count,
                                 &plan->waypoint_size, cell) == 0;
    PLAN_CHECK_TEXT(grown, "plan->waypoints");
    if (!cell->next_cell) break;

    /* The next waypoint: the farthest cell along the plan still visible from
     * this one. */
    plan_grid_cell_t* ncell = cell;
    double walked = 0.0;
    while (ncell->next_cell) {
      if (walked > WAYPOINT_FREE_LEG && !plan_test_reachable(plan, cell, ncell->next_cell))
        break;
      walked += plan->scale;
      ncell = ncell->next_cell;
    }
    cell = ncell;
  }

  /* A plan that does not reach the goal gives no waypoints. */
  if (plan->waypoints[plan->waypoint_count - 1]->plan_cost > 0) plan->waypoint_count = 0;
}
