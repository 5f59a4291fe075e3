// A laser in a polygon room: 361 readings over 180 degrees, ray-cast from a
// pose. A ray that hits nothing within the limit reads the limit.
#ifndef MBICP_TEST_ROOM_SCAN_H
#define MBICP_TEST_ROOM_SCAN_H

#include <cmath>
#include <utility>
#include <vector>

#include "mbicp_types.h"

namespace mbicp_test {

using Polygon = std::vector<std::pair<double, double>>;

// An irregular room, so that every motion of the laser changes the scan.
inline Polygon Room() {
  return {{-2.0, -3.0}, {5.0, -3.0}, {5.0, 1.0}, {3.0, 1.0}, {3.0, 2.5}, {-2.0, 2.5}};
}

inline float Bearing(int i) { return (float)(-M_PI / 2 + i * (M_PI / 360)); }

// The range along direction a from (x, y) to the nearest wall, or limit.
inline double RoomRange(double x, double y, double a, const Polygon& room = Room(),
                        double limit = 7.9) {
  double dx = std::cos(a), dy = std::sin(a);
  double best = limit;
  for (size_t e = 0; e < room.size(); e++) {
    auto [x1, y1] = room[e];
    auto [x2, y2] = room[(e + 1) % room.size()];
    double ex = x2 - x1, ey = y2 - y1;
    double den = dx * ey - dy * ex;
    if (std::fabs(den) < 1e-12) continue;
    // Ray (x, y) + t d meets the edge at (x1, y1) + u e.
    double t = ((x1 - x) * ey - (y1 - y) * ex) / den;
    double u = ((x1 - x) * dy - (y1 - y) * dx) / den;
    if (t > 0 && u >= 0 && u <= 1 && t < best) best = t;
  }
  return best;
}

inline std::vector<Tpfp> RoomScan(double x, double y, double th, const Polygon& room = Room(),
                                  double limit = 7.9) {
  std::vector<Tpfp> scan(MAXLASERPOINTS);
  for (int i = 0; i < MAXLASERPOINTS; i++) {
    scan[i].range = (float)RoomRange(x, y, th + Bearing(i), room, limit);
    scan[i].bearing = Bearing(i);
  }
  return scan;
}

}  // namespace mbicp_test

#endif
