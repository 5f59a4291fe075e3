/* The planner core: the plan record's creation and freeing, the search
 * bounds, the reset of a search and the growth of the record's cell lists. */
#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "plan.h"
#include "plan_internal.h"

/* Initial capacity of the path, local path and waypoint lists. */
#define PLAN_LIST_START 64

plan_grid_t* plan_alloc(int size_x, int size_y, double scale, double origin_x,
                        double origin_y) {
  /* Cell indices are stored in 16 bits. */
  if (size_x <= 0 || size_y <= 0 || size_x > 65536 || size_y > 65536) return NULL;
  /* Written as a negation so that NaN, for which every comparison is false, is refused too. */
  if (!(scale > 0)) return NULL;
  /* The zeroed record also gives the list counts, the clearance limits and the penalty their
     starting value; nothing below sets them. */
  plan_grid_t* plan = (plan_grid_t*)calloc(1, sizeof(plan_grid_t));
  if (!plan) return NULL;
  plan->size_x = size_x;
  plan->size_y = size_y;
  plan->scale = scale;
  plan->origin_x = origin_x;
  plan->origin_y = origin_y;
  plan->hysteresis_factor = 1.0;

  /* Widened before the product: 65536 * 65536 is 2^32, too large for an int. */
  size_t ncells = (size_t)size_x * (size_t)size_y;
  plan->cells = (plan_grid_cell_t*)calloc(ncells, sizeof(plan_grid_cell_t));
  /* heap_alloc takes an int, so a larger grid gets no heap and fails the test below; 65536 by
     32768 cells, exactly 2^31, is already one too many. */
  plan->heap = ncells <= (size_t)0x7fffffff ? heap_alloc((int)ncells) : NULL;
  plan->path_size = plan->lpath_size = plan->waypoint_size = PLAN_LIST_START;
  plan->path = (plan_grid_cell_t**)malloc(PLAN_LIST_START * sizeof(plan_grid_cell_t*));
  plan->lpath = (plan_grid_cell_t**)malloc(PLAN_LIST_START * sizeof(plan_grid_cell_t*));
  plan->waypoints =
      (plan_grid_cell_t**)malloc(PLAN_LIST_START * sizeof(plan_grid_cell_t*));
  /* One test serves all five, since plan_free accepts a record in which some of them are NULL. */
  if (!plan->cells || !plan->heap || !plan->path || !plan->lpath || !plan->waypoints) {
    plan_free(plan);
    return NULL;
  }

  for (int j = 0; j < size_y; j++) {
    for (int i = 0; i < size_x; i++) {
      plan_grid_cell_t* cell = plan->cells + PLAN_INDEX(plan, i, j);
      cell->grid_x = (uint16_t)i;
      cell->grid_y = (uint16_t)j;
      cell->map_clearance = FLT_MAX;
      cell->clearance = FLT_MAX;
      cell->plan_cost = PLAN_COST_UNREACHED;
    }
  }

  /* A step costs its length: the cell size, sqrt(2) times it diagonally. */
  float diag = (float)(scale * sqrt(2.0));
  float side = (float)scale;
  /* The step (dx, dy) is at (dy + 1) * 3 + dx + 1: (1, 0) gives 5, a side. With 0.05 m cells a
     side costs 0.05 and a diagonal about 0.0707. */
  float kernel[9] = {diag, side, diag, side, 0.0f, side, diag, side, diag};
  for (int k = 0; k < 9; k++) plan->step_kernel[k] = kernel[k];

  plan_set_bounds(plan, 0, 0, size_x - 1, size_y - 1);
  return plan;
}

void plan_free(plan_grid_t* plan) {
  if (!plan) return;
  free(plan->cells);
  heap_free(plan->heap);
  free(plan->path);
  free(plan->lpath);
  free(plan->waypoints);
  free(plan);
}

static int clamp_index(int v, int size) {
  if (v < 0) return 0;
  if (v > size - 1) return size - 1;
  return v;
}

/* A window wholly off the grid does not become empty: on 100 columns, 120 to 140 clamps to 99 to
   99, which leaves one column. */
void plan_set_bounds(plan_grid_t* plan, int min_x, int min_y, int max_x, int max_y) {
  plan->min_x = clamp_index(min_x, plan->size_x);
  plan->min_y = clamp_index(min_y, plan->size_y);
  plan->max_x = clamp_index(max_x, plan->size_x);
  plan->max_y = clamp_index(max_y, plan->size_y);
}

/* Cells outside the bounds keep the cost and next_cell of earlier searches, and the heap is left
   as it is. */
void plan_reset(plan_grid_t* plan) {
  for (int j = plan->min_y; j <= plan->max_y; j++) {
    plan_grid_cell_t* cell = plan->cells + PLAN_INDEX(plan, plan->min_x, j);
    for (int i = plan->min_x; i <= plan->max_x; i++, cell++) {
      cell->plan_cost = PLAN_COST_UNREACHED;
      cell->next_cell = NULL;
      cell->queued = 0;
    }
  }
}

/* Growing can move the array, so a copy of the list pointer taken before the call may be stale
   after it. */
int plan_list_append(plan_grid_cell_t*** list, int* count, int* size,
                     plan_grid_cell_t* cell) {
  if (*count >= *size) {
    int grown = *size * 2;
    plan_grid_cell_t** bigger =
        (plan_grid_cell_t**)realloc(*list, (size_t)grown * sizeof(plan_grid_cell_t*));
    /* The result is held apart from *list, so on failure the old array, its count and its size all
       stay valid. */
    if (!bigger) return -1;
    *list = bigger;
    *size = grown;
  }
  (*list)[(*count)++] = cell;
  return 0;
}
