/* Compiled as C with -Wpedantic -Werror: the ranger proxy's header must be
 * valid C, and its record must begin with the device record. */
#include <stddef.h>

#include "dravex/dravexc_ranger.h"

int dravexc_ranger_c_header_check(void) {
  dravexc_ranger_t r = {0};
  if (offsetof(dravexc_ranger_t, info) != 0) return 1;
  r.element_count = 1;
  return (int)r.element_count - 1;
}
