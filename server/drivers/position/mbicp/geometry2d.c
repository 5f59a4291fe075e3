/* Planar geometry of the scan matcher. */
#include "geometry2d.h"

#include <math.h>

/* Headings of composed poses stay in (-pi, pi], so that a pose accumulated
 * over many matches keeps its single-precision resolution. */
static float normalise_angle(double a) {
  if (a > M_PI || a <= -M_PI) {
    a = fmod(a + M_PI, 2.0 * M_PI);
    if (a <= 0.0) a += 2.0 * M_PI;
    a -= M_PI;
  }
  return (float)a;
}

void car2pol(Tpxy* in, Tpfp* out) {
  float x = in->x, y = in->y;
  out->range = sqrtf(x * x + y * y);
  out->bearing = atan2f(y, x);
}

void transfor_directa_p(float x, float y, Tsc* frame, Tpxy* out) {
  float c = (float)cos(frame->theta), s = (float)sin(frame->theta);
  float ox = frame->x + x * c - y * s;
  float oy = frame->y + x * s + y * c;
  out->x = ox;
  out->y = oy;
}

void composicion_sis(Tsc* a, Tsc* b, Tsc* out) {
  float c = (float)cos(a->theta), s = (float)sin(a->theta);
  Tsc r;
  r.x = a->x + b->x * c - b->y * s;
  r.y = a->y + b->x * s + b->y * c;
  r.theta = normalise_angle((double)a->theta + (double)b->theta);
  *out = r;
}

void inversion_sis(Tsc* in, Tsc* out) {
  float c = (float)cos(in->theta), s = (float)sin(in->theta);
  Tsc r;
  r.x = -in->x * c - in->y * s;
  r.y = in->x * s - in->y * c;
  r.theta = normalise_angle(-(double)in->theta);
  *out = r;
}
