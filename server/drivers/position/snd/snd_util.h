// Small helpers of the smooth nearness-diagram avoidance: numeric clamps and
// angles, and the consistency check of its sector records.
#ifndef DRAVEX_SND_UTIL_H
#define DRAVEX_SND_UTIL_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

// A check that holds by construction (no sensor value or setting reaches
// it); a failed one stops the process with the condition's text, in every
// build type (unlike assert, which NDEBUG removes).
#define SND_CHECK(cond)                                                          \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// x held inside [lo, hi]; a NaN x comes back unchanged.
inline double limit(double x, double lo, double hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

// Radians to degrees.
inline double rtod(double r) { return r * 180.0 / M_PI; }

// The same angle in [-pi, pi].
inline double normalize(double a) { return std::atan2(std::sin(a), std::cos(a)); }

#endif
