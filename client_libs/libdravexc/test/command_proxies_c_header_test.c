/* Compiled as C with -Wpedantic -Werror: the headers of the command and
 * request proxies must be valid C, and each record must begin with the
 * device record. */
#include <stddef.h>

#include "dravex/dravexc_graphics2d.h"
#include "dravex/dravexc_graphics3d.h"
#include "dravex/dravexc_limb.h"
#include "dravex/dravexc_planner.h"
#include "dravex/dravexc_ptz.h"
#include "dravex/dravexc_simulation.h"

int dravexc_command_proxies_c_header_check(void) {
  return (offsetof(dravexc_ptz_t, info) != 0) + (offsetof(dravexc_limb_t, info) != 0) +
         (offsetof(dravexc_planner_t, info) != 0) +
         (offsetof(dravexc_simulation_t, info) != 0) +
         (offsetof(dravexc_graphics2d_t, info) != 0) +
         (offsetof(dravexc_graphics3d_t, info) != 0);
}
