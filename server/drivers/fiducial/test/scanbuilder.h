// Synthetic laser scans for the fiducial finders' tests: a laser at the
// origin, a matt background at a fixed range, flat striped beacons and round
// posts. Every reading is the nearest hit of its ray, flagged reflective (1)
// or matt (0) by what it hits.
#ifndef DRAVEX_FIDUCIAL_SCANBUILDER_H
#define DRAVEX_FIDUCIAL_SCANBUILDER_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/message.h"

namespace fiducial_test {

// A flat strip from (x0, y0) along direction dir, one stripe per character
// of pattern ('1' reflective, anything else matt), each stripe wide.
struct Beacon {
  double x0, y0, dir;
  double stripe;
  std::string pattern;
};

struct Post {
  double x, y, radius;
  bool reflective;
};

class ScanBuilder {
 public:
  ScanBuilder(double min_angle, double resolution, uint32_t count, double background = 8.0)
      : min_angle_(min_angle), resolution_(resolution), count_(count), background_(background) {}

  ScanBuilder& Add(const Beacon& b) {
    beacons_.push_back(b);
    return *this;
  }
  ScanBuilder& Add(const Post& p) {
    posts_.push_back(p);
    return *this;
  }

  double Bearing(uint32_t i) const { return min_angle_ + i * resolution_; }

  // The first reading whose ray meets the plane x = depth at y or beyond.
  uint32_t FirstReadingAt(double depth, double y) const {
    for (uint32_t i = 0; i < count_; i++)
      if (depth * tan(Bearing(i)) >= y) return i;
    return count_;
  }

  // A beacon facing the laser at x = depth, its line running to +y, whose
  // start lies just before the ray of the first reading at y or beyond (so
  // that the first reflective reading lies at the start of its first stripe).
  Beacon Facing(double depth, double y, double stripe, const std::string& pattern) const {
    double start = depth * tan(Bearing(FirstReadingAt(depth, y))) - 0.0005;
    return Beacon{depth, start, M_PI / 2, stripe, pattern};
  }

  // Ranges and flags of every reading.
  void Build() {
    ranges.assign(count_, (float)background_);
    intensity.assign(count_, 0);
    for (uint32_t i = 0; i < count_; i++) {
      double b = Bearing(i), ux = cos(b), uy = sin(b);
      double best = background_;
      bool bright = false;
      for (const Beacon& k : beacons_) {
        double vx = cos(k.dir), vy = sin(k.dir);
        double den = ux * vy - uy * vx;
        if (fabs(den) < 1e-12) continue;
        double t = (k.x0 * vy - k.y0 * vx) / den;
        double s = (k.x0 * uy - k.y0 * ux) / den;
        double len = k.stripe * k.pattern.size();
        if (t <= 0 || t >= best || s < 0 || s >= len) continue;
        best = t;
        bright = k.pattern[(size_t)(s / k.stripe)] == '1';
      }
      for (const Post& p : posts_) {
        double along = ux * p.x + uy * p.y;
        double disc = along * along - (p.x * p.x + p.y * p.y) + p.radius * p.radius;
        if (disc < 0) continue;
        double t = along - sqrt(disc);
        if (t <= 0 || t >= best) continue;
        best = t;
        bright = p.reflective;
      }
      ranges[i] = (float)best;
      intensity[i] = bright ? 1 : 0;
    }
  }

  // The scan as a laser publishes it; it points into ranges and intensity.
  dravex_laser_data_t Data() {
    dravex_laser_data_t d;
    memset(&d, 0, sizeof d);
    d.min_angle = (float)min_angle_;
    d.resolution = (float)resolution_;
    d.max_angle = (float)Bearing(count_ ? count_ - 1 : 0);
    d.max_range = (float)background_;
    d.ranges_count = (uint32_t)ranges.size();
    d.ranges = ranges.data();
    d.intensity_count = (uint32_t)intensity.size();
    d.intensity = intensity.data();
    return d;
  }

  // The point of reading i.
  double X(uint32_t i) const { return ranges[i] * cos(Bearing(i)); }
  double Y(uint32_t i) const { return ranges[i] * sin(Bearing(i)); }

  // The first and last reflective readings (count when there are none).
  uint32_t FirstReflective() const {
    for (uint32_t i = 0; i < intensity.size(); i++)
      if (intensity[i]) return i;
    return count_;
  }
  uint32_t LastReflective() const {
    for (uint32_t i = (uint32_t)intensity.size(); i-- > 0;)
      if (intensity[i]) return i;
    return count_;
  }

  std::vector<float> ranges;
  std::vector<uint8_t> intensity;

 private:
  double min_angle_, resolution_;
  uint32_t count_;
  double background_;
  std::vector<Beacon> beacons_;
  std::vector<Post> posts_;
};

// Builds the scan and puts it into driver's queue as if from had published
// it; false without a driver or when the queue refuses it.
inline bool Deliver(Driver* driver, dravex_devaddr_t from, ScanBuilder& b) {
  if (!driver) return false;
  b.Build();
  dravex_laser_data_t scan = b.Data();
  dravex_msghdr_t hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.addr = from;
  hdr.type = DRAVEX_MSGTYPE_DATA;
  hdr.subtype = DRAVEX_LASER_DATA_SCAN;
  hdr.size = sizeof scan;
  QueuePointer nobody;
  Message msg(hdr, &scan, nobody, true);
  return driver->incoming_queue->Push(msg);
}

}  // namespace fiducial_test

#endif
