// Smooth nearness-diagram (SND) obstacle avoidance: the loop that drives a
// robot toward a goal pose, one command per laser scan.
//
// Each cycle maps the scan onto the sector circle (gap_and_valley.h), finds
// the gaps and the valleys between them, picks the valley that leads best
// toward the goal, chooses a target sector in it, deflects that direction
// away from nearby obstacles and commands a forward speed and turn rate. The
// cycle itself is SndCycle, a function of its inputs alone; main_algorithm
// feeds it from the driver and sends its commands.
#ifndef DRAVEX_SND_GAP_ND_NAV_H
#define DRAVEX_SND_GAP_ND_NAV_H

#include <sys/time.h>

#include <functional>
#include <vector>

#include "gap_and_valley.h"

// Verbosity of the loop's traces on standard output (initially 5; 0 leaves
// only the three start-up lines). Set it before the loop starts.
extern int gDebug;
void SetSndDebug(int level);

// The loop's thread body; arg is the driver (an snd*). Returns NULL only when
// it ends by itself: on an invalid sector count, or after a std::exception
// ("Error!  " on standard error). Any other exception is passed on. Every end
// after the motors were enabled first commands a stop, best effort.
void* main_algorithm(void* arg);

// False when a reading within a quarter turn beyond the rising gap lies
// nearer than 2.2 robot radii to the gap's corner (the robot would not fit).
bool isRisingGapSafe(Gap* pRisingGap, int iRisingToOther, std::vector<double> ranges,
                     double res, double max_range, double robot_radius);

// True when no reading lies inside the rectangle of the given width and
// length centred on sector's direction (and, with rear_check, none of the
// rear half-circle nearer than width/2).
bool isFilterClear(int sector, double width, double length, bool rear_check,
                   std::vector<double> ranges, double res, bool print);

// x - y in seconds; y is normalised in place first.
double timeval_subtract(timeval* x, timeval* y);

// The driver's settings as one cycle uses them.
struct SndParams {
  double robot_radius = 0;
  double gap_threshold = 0;
  double obstacle_avoid_dist = 0;
  double max_speed = 0;
  double max_turn = 0;
  double pos_tol = 0;
  double angle_tol = 0;
};

struct SndScan {
  std::vector<double> ranges;  // m, per beam, counter-clockwise
  double max_range = 0;        // m
  double res = 0;              // rad between beams
  int num_sectors = 0;         // sectors of the full turn, at least the beams
};

struct SndPose {
  double x = 0, y = 0, yaw = 0;
};

struct SndGoal {
  double x = 0, y = 0, a = 0;
};

struct SndCommand {
  enum Action {
    kGoalReached,  // stop and wait for the next goal
    kTurnToGoal,   // at the goal position: turn in place to its heading
    kDrive,
  };
  Action action = kDrive;
  double v = 0;  // m/s
  double w = 0;  // rad/s
};

// What a cycle worked out on its way, for inspection.
struct SndCycleDetail {
  struct ValleyInfo {
    int rising, other, dir;
  };
  std::vector<double> sector_range;
  std::vector<Gap> gaps;  // after duplicates are removed
  std::vector<ValleyInfo> valleys;
  int best = -1;  // index into valleys
  int goal_sector = -1;
  double dmin = 0, ds = 0;
  int iSSrd = -1, iSMid = -1, iSt = -1;
  double deflection = 0;
  int target = -1;
};

// Sectors of the full turn for a beam spacing: round(2 pi / res + 0.5).
long SndSectorCount(double res);

// One cycle from one scan, the pose and the goal. goal_distance, when set,
// gives the goal's distance again for the speed (the loop re-reads the goal
// there, under its mutex); otherwise the distance to goal is used.
SndCommand SndCycle(const SndParams& params, const SndScan& scan, const SndPose& pose,
                    const SndGoal& goal, const std::function<double()>& goal_distance = {},
                    SndCycleDetail* detail = nullptr);

#endif
