/* Steering along a plan: the goal test, the look-ahead point (carrot) that
 * the robot can reach in a straight line, and the speeds of a
 * differential-drive base toward it. */
#include <math.h>
#include <stdlib.h>

#include "plan.h"

double _angle_diff(double a, double b) {
  a = atan2(sin(a), cos(a));
  b = atan2(sin(b), cos(b));
  double d1 = a - b;
  double d2 = 2 * M_PI - fabs(d1);
  if (d1 > 0) d2 *= -1.0;
  return fabs(d1) < fabs(d2) ? d1 : d2;
}

int plan_check_done(plan_grid_t* plan, double rx, double ry, double ra, double gx,
                    double gy, double ga, double dist_tol, double angle_tol) {
  (void)plan;
  double dist = sqrt((gx - rx) * (gx - rx) + (gy - ry) * (gy - ry));
  double angle = fabs(_angle_diff(ga, ra));
  return (dist_tol > dist && angle_tol > angle) ? 1 : 0;
}

/* d / look_ahead brought into [0, 1]: a carrot found along diagonal steps
 * lies up to sqrt(2) times farther than the look-ahead, and the speed and
 * heading bounds must not be exceeded. */
static double reach_ratio(double d, double look_ahead) {
  double r = d / look_ahead;
  if (r > 1.0) return 1.0;
  if (r < 0.0) return 0.0;
  return r;
}

int plan_compute_diffdrive_cmds(plan_grid_t* plan, double* v, double* w, int* turn_dir,
                                double rx, double ry, double ra, double gx, double gy,
                                double ga, double dist_tol, double angle_tol,
                                double look_ahead, double dist_weight, double v_min,
                                double v_max, double w_min, double w_max,
                                double angle_min, double angle_max) {
  if (plan_check_done(plan, rx, ry, ra, gx, gy, ga, dist_tol, angle_tol)) {
    *v = 0.0;
    *w = 0.0;
    return 0;
  }

  double goal_dist = sqrt((gx - rx) * (gx - rx) + (gy - ry) * (gy - ry));
  if (dist_tol > goal_dist) {
    /* At the goal position: turn in place to its heading, keeping the
     * direction first chosen so the robot does not dither around +-pi. */
    double e = _angle_diff(ga, ra);
    if (*turn_dir == 0) *turn_dir = e < 0 ? -1 : 1;
    *v = 0.0;
    *w = *turn_dir * (w_min + (fabs(e) / M_PI) * (w_max - w_min));
    return 0;
  }

  *turn_dir = 0;
  double cx, cy;
  if (plan_get_carrot(plan, &cx, &cy, rx, ry, look_ahead, dist_weight) < 0) return -1;

  double d = sqrt((cx - rx) * (cx - rx) + (cy - ry) * (cy - ry));
  double ratio = reach_ratio(d, look_ahead);
  double allowed = angle_min + ratio * (angle_max - angle_min);
  double e = _angle_diff(atan2(cy - ry, cx - rx), ra);

  /* Far off the carrot's bearing the robot turns in place first. */
  if (fabs(e) > allowed)
    *v = 0.0;
  else
    *v = v_min + ratio * (v_max - v_min);
  *w = w_min + (fabs(e) / M_PI) * (w_max - w_min);
  if (e < 0) *w = -*w;
  return 0;
}

double plan_get_carrot(plan_grid_t* plan, double* cx, double* cy, double rx, double ry,
                       double look_ahead, double dist_weight) {
  int li = PLAN_GXWX(plan, rx), lj = PLAN_GYWY(plan, ry);
  if (!PLAN_VALID(plan, li, lj)) return -1.0;

  /* Lines from the robot's own cell start clear and without penalty. */
  plan_grid_cell_t* robot = plan->cells + PLAN_INDEX(plan, li, lj);
  float robot_clearance = robot->clearance;
  robot->clearance = (float)plan->max_clearance;

  double best = -1.0;
  for (double L = look_ahead; L >= plan->scale; L -= plan->scale) {
    plan_grid_cell_t* cell = robot;
    double walked = plan->scale;
    while (cell->next_cell && walked < L) {
      cell = cell->next_cell;
      walked += plan->scale;
    }
    double cost = _plan_check_path(plan, robot, cell);
    if (cost < 0) continue;
    /* Shorter look-aheads pay more, so the farthest clear carrot wins ties. */
    cost += dist_weight / (L * L);
    if (best < 0 || best > cost) {
      best = cost;
      *cx = PLAN_WXGX(plan, cell->grid_x);
      *cy = PLAN_WYGY(plan, cell->grid_y);
    }
  }

  robot->clearance = robot_clearance;
  return best;
}

/* The cost of entering one cell of a line: -1 when it is blocked. */
static int line_cell_cost(const plan_grid_t* plan, int x, int y) {
  const plan_grid_cell_t* cell = plan->cells + PLAN_INDEX(plan, x, y);
  if (plan->min_clearance > cell->clearance) return -1;
  if (plan->max_clearance > cell->clearance)
    return (int)(plan->clearance_penalty * (plan->max_clearance - cell->clearance));
  return 0;
}

double _plan_check_path(plan_grid_t* plan, plan_grid_cell_t* a, plan_grid_cell_t* b) {
  /* Bresenham along the major axis; both ends included. */
  int x0 = a->grid_x, y0 = a->grid_y, x1 = b->grid_x, y1 = b->grid_y;
  int steep = abs(y1 - y0) > abs(x1 - x0);
  int major0 = steep ? y0 : x0, major1 = steep ? y1 : x1;
  int minor0 = steep ? x0 : y0, minor1 = steep ? x1 : y1;
  int dmajor = abs(major1 - major0), dminor = abs(minor1 - minor0);
  int major_step = major0 < major1 ? 1 : -1;
  int minor_step = minor0 < minor1 ? 1 : -1;

  int major = major0, minor = minor0, error = 0, total = 0;
  for (;;) {
    int c = steep ? line_cell_cost(plan, minor, major) : line_cell_cost(plan, major, minor);
    if (c < 0) return -1.0;
    total += c;
    if (major == major1) break;
    major += major_step;
    error += dminor;
    if (2 * error >= dmajor) {
      minor += minor_step;
      error -= dmajor;
    }
  }
  return (double)total;
}
