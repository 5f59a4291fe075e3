/* Compiled as C: the matcher's headers must be valid C. */
#include "MbICP.h"
#include "geometry2d.h"
#include "heapsort.h"
#include "matrix.h"
#include "mbicp_types.h"

int mbicp_c_headers_identity(void) {
  Tsc a = {1.0f, 2.0f, 0.5f}, inv, id;
  inversion_sis(&a, &inv);
  composicion_sis(&a, &inv, &id);
  return id.x * id.x + id.y * id.y < 1e-10f;
}
