// "lasersafe": a position2d device in front of a base that stops the base
// short of obstacles seen by a laser. While a reading lies in the safety
// zone (a radius, or a box ahead of the robot), every scan sends the base a
// stop and the motion commands that would drive toward the obstacle are
// dropped; everything else passes through. No thread: the driver runs in
// the server's main loop.
#ifndef DRAVEX_DRIVERS_LASERSAFE_H
#define DRAVEX_DRIVERS_LASERSAFE_H

#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "passthrough.h"

class ConfigFile;
class DriverTable;

class LaserSafe : public Driver {
 public:
  LaserSafe(ConfigFile* cf, int section);
  ~LaserSafe() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up a request the base leaves unanswered, then runs the messages.
  void Update() override;

  // Whether a reading at range (m) and bearing (rad) lies in the zone.
  bool ScanInRange(double range, double angle);

  bool Blocked() const { return blocked; }
  double BoxHalfWidth() const { return box_half_width; }

 private:
  int SetupPosition();
  int ShutdownPosition();
  int SetupLaser();
  int ShutdownLaser();
  // The scan's verdict: true when a tested reading is in the zone.
  bool Evaluate(const dravex_laser_data_t& s);
  // Slots of history_length - 1 scans of count beams, zeroed; false after
  // the warning when they cannot be had (no history from then on).
  bool SizeHistory(uint32_t count);
  // An answer of the base; the one to the driver's own geometry request is
  // taken here.
  void TakeAnswer(dravex_msghdr_t* hdr, void* data);
  // A motion command with forward offset x passes the gate.
  bool Passes(double x) const;

  PassThrough position;
  bool blocked;
  std::vector<std::vector<float>> history_slots;
  unsigned history_index;
  double last_scan_time;
  WatchedDevice laser;
  double safe_distance;
  int step;
  unsigned history_length;
  bool forward_laser;
  bool box_mode;
  double box_half_width;
  double box_safety;
  bool need_geometry;
  bool have_geometry;
  // The base's latest pose, against which position targets are judged.
  bool have_pose;
  dravex_pose2d_t pose;
};

Driver* LaserSafe_Init(ConfigFile* cf, int section);
void lasersafe_Register(DriverTable* table);

#endif
