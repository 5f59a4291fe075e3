/* Compiled as C with -Wpedantic -Werror: the public header must be valid C.
 * It also checks that the viewer's names reach the device record's fields. */
#include <stddef.h>

#include "dravex/dravexc.h"

int dravexc_c_header_check(void) {
  dravexc_device_t d = {0};
  d.data_time = 2.5;
  if (d.datatime != 2.5) return 1;
  if (offsetof(dravexc_device_t, fresh_geom) <= offsetof(dravexc_device_t, fresh))
    return 2;
  if (offsetof(dravexc_device_t, id) != 0) return 3;
  dravexc_client_t* c = dravexc_client_create(NULL, "127.0.0.1", 1);
  if (!c) return 4;
  int r = c->sock == -1 && c->id == (void*)c ? 0 : 5;
  dravexc_client_destroy(c);
  return r;
}
