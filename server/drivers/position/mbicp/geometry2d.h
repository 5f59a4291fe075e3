/* Planar geometry of the scan matcher: polar conversion, frame transforms
 * and pose composition. */
#ifndef MBICP_GEOMETRY2D_H
#define MBICP_GEOMETRY2D_H

#include "mbicp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Range sqrt(x^2 + y^2) and bearing atan2(y, x) of a point. */
void car2pol(Tpxy* in, Tpfp* out);
/* The point (x, y), given in frame, expressed in frame's outer frame. */
void transfor_directa_p(float x, float y, Tsc* frame, Tpxy* out);
/* a (+) b; the heading is brought into (-pi, pi]. out may be a or b. */
void composicion_sis(Tsc* a, Tsc* b, Tsc* out);
/* The inverse pose: in (+) out is the identity. out may be in. */
void inversion_sis(Tsc* in, Tsc* out);

#ifdef __cplusplus
}
#endif

#endif
