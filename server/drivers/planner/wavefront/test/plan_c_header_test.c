/* Compiled as C with -Wpedantic -Werror: the planner's headers must be valid
 * C on their own. */
#include "plan.h"

int plan_c_header_check(void) {
  plan_grid_t plan = {0};
  plan_grid_cell_t cell = {0};
  plan.size_x = 1;
  cell.grid_x = 0;
  return PLAN_VALID(&plan, cell.grid_x, 0) ? 0 : 1;
}
