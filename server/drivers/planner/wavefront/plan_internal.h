/* What the planner's sources share and do not publish: the consistency
 * check and the growth of the plan record's cell lists. */
#ifndef DRAVEX_WAVEFRONT_PLAN_INTERNAL_H
#define DRAVEX_WAVEFRONT_PLAN_INTERNAL_H

#include <stdio.h>
#include <stdlib.h>

#include "plan.h"

/* A check that holds by construction; a failed one means the plan record is
 * corrupt or memory ran out, so the process stops with the condition's text,
 * in every build type (unlike assert, which NDEBUG removes). */
#define PLAN_CHECK(cond) PLAN_CHECK_TEXT(cond, #cond)
#define PLAN_CHECK_TEXT(cond, text)                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, text); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

/* Appends cell to a cell list of the plan record, doubling its capacity
 * when it is full: 0, or -1 (list unchanged) when it cannot grow. */
int plan_list_append(plan_grid_cell_t*** list, int* count, int* size,
                     plan_grid_cell_t* cell);

#endif
