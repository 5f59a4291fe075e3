/* Compiled as C with -Wpedantic -Werror: each data proxy's header must be
 * valid C on its own, and each record must begin with the device record. */
#include <stddef.h>

#include "dravex/dravexc_joystick.h"

int dravexc_data_proxies_c_header_check(void) {
  int bad = 0;
  bad += offsetof(dravexc_joystick_t, info) != 0;
  return bad;
}
