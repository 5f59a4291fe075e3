// The smooth nearness-diagram avoidance loop (see gap_nd_nav.h).
#include "gap_nd_nav.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "dllist.h"
#include "dravex/error.h"
#include "snd.h"
#include "snd_util.h"

// Turns laser scans into speed and turn commands that take a robot to a goal pose around
// obstacles. main_algorithm is the thread body around RunLoop, which waits for a usable beam count
// and spacing, enables the motors, and then on each pass reads scan, pose and goal, calls SndCycle
// and sends its command. SndCycle lays the beams on the sector circle, pairs gaps into valleys,
// picks a target sector and derives the command from that. Both RunLoop and the distance callback
// it hands to SndCycle read the goal under the driver's mutex.
int gDebug = 5;

void SetSndDebug(int level) { gDebug = level; }

// Seconds are moved between the fields of y until the microsecond difference is not negative; y
// still means the same instant. For x = 5 s 200000 us and y = 3 s 900000 us, y becomes 4 s -100000
// us and the result is 1 + 0.3 = 1.3.
double timeval_subtract(timeval* x, timeval* y) {
  if (x->tv_usec < y->tv_usec) {
    long k = (y->tv_usec - x->tv_usec) / 1000000 + 1;
    y->tv_usec -= 1000000 * k;
    y->tv_sec += k;
  }
  if (x->tv_usec - y->tv_usec > 1000000) {
    long k = (x->tv_usec - y->tv_usec) / 1000000;
    y->tv_usec += 1000000 * k;
    y->tv_sec -= k;
  }
  return (double)(x->tv_sec - y->tv_sec) + (double)(x->tv_usec - y->tv_usec) / 1e6;
}

// Places the corner at the gap's own sector with the near side's range, then measures from there
// to each reading on the free side. The result depends on the direction, because only sectors
// stepped through in iRisingToOther are looked at.
bool isRisingGapSafe(Gap* pRisingGap, int iRisingToOther, std::vector<double> ranges,
                     double res, double max_range, double robot_radius) {
  const int n = (int)ranges.size();
  const int sector = pRisingGap->m_iSector;
  double a = (sector - n / 2) * res;
  double cx = std::cos(a) * pRisingGap->m_dDistance;
  double cy = std::sin(a) * pRisingGap->m_dDistance;
  for (int k = 1; k < n / 4; k++) {
    int j = getIndex(sector + iRisingToOther * k, n);
    // Readings within 1 cm of max_range count as nothing seen; the negated test also skips a NaN.
    if (!(ranges[j] < max_range - 0.01)) continue;
    double b = (j - n / 2) * res;
    double dist = std::hypot(std::cos(b) * ranges[j] - cx, std::sin(b) * ranges[j] - cy);
    if (gDebug > 1)
      std::cout << "  Distance to gap at " << sector << ": " << dist << ", "
                << ranges[getIndex(sector, n)] << std::endl;
    if (2.2 * robot_radius > dist) {
      if (gDebug > 1)
        std::cout << "Gap at " << sector << " ruled out by proximity to obstacle at sector "
                  << j << std::endl;
      return false;
    }
  }
  return true;
}

// Compares each front reading with the distance at which its beam leaves the rectangle, through
// the far end or through a side. For width 0.6, length 2 and a beam 30 degrees off the axis, these
// are 2.31 and 0.6, so a reading below 0.6 blocks.
bool isFilterClear(int sector, double width, double length, bool rear_check,
                   std::vector<double> ranges, double res, bool print) {
  const int n = (int)ranges.size();
  for (int i = 0; i < n; i++) {
    int d = std::abs(getSectorsBetween(i, sector, n));
    if (d > n / 4) {
      if (rear_check && width / 2 > ranges[i]) {
        if (print && gDebug >= 0)
          std::cout << "  Filter:  obstacle at sector " << i << " in rear semi-circle"
                    << std::endl;
        return false;
      }
    } else {
      double angle = d * res;
      double edge = length / std::cos(angle);
      // The beam along the axis never meets a side, and sin(0) would divide by zero.
      if (d != 0) edge = std::min((width / 2) / std::sin(angle), edge);
      if (edge > ranges[i]) {
        if (print && gDebug >= 0)
          std::cout << "  Filter: obstacle at sector " << i << " in front rectangle"
                    << std::endl;
        return false;
      }
    }
  }
  return true;
}

// Adding a half before rounding takes the count up, so the sectors cover at least a full turn: a
// spacing of 0.5 gives 12.57 + 0.5, hence 13.
long SndSectorCount(double res) { return std::lround(2 * M_PI / res + 0.5); }

namespace {

// The gap and valley records of one cycle: released when it ends, however.
struct CycleLists {
  DLList<Gap*> gaps;
  DLList<Valley*> valleys;
  // The lists free only their nodes, so the records are deleted here, while the nodes can still be
  // walked; the list destructors run after this body. This covers early returns and exceptions in
  // SndCycle alike.
  ~CycleLists() {
    for (DLLNode<Gap*>* n = gaps.head(); n; n = n->m_pNext) delete n->m_data;
    for (DLLNode<Valley*>* n = valleys.head(); n; n = n->m_pNext) delete n->m_data;
  }
};

// The neighbour of a gap in the walk: the next one, the head after the last.
template <typename T>
DLLNode<T>* Partner(const DLList<T>& list, DLLNode<T>* node) {
  return node->m_pNext ? node->m_pNext : list.head();
}

}  // namespace

// Goal tests come first and may return before any sector work. After that each stage feeds the
// next: ranges, gaps, valleys, best valley, target sector, command. The target is chosen even when
// no valley is found, so the command at the end needs no special case.
SndCommand SndCycle(const SndParams& params, const SndScan& scan, const SndPose& pose,
                    const SndGoal& goal, const std::function<double()>& goal_distance,
                    SndCycleDetail* detail) {
  const int iNumSectors = scan.num_sectors;
  const int N = iNumSectors;
  const int count = (int)scan.ranges.size();
  const double res = scan.res, max_range = scan.max_range;
  const double R = params.robot_radius;
  const double x = pose.x, y = pose.y, yaw = pose.yaw;
  const double gx = goal.x, gy = goal.y, ga = normalize(goal.a);
  SndCommand cmd;

  if (gDebug > 0)
    std::cerr << std::endl << "Robot at " << x << ", " << y << std::endl << std::endl;
  if (gDebug > 4) std::cout << "Goal at: " << gx << "," << gy << std::endl;

  // Goal direction and sector.
  double d = std::max(0.01, std::sqrt((gx - x) * (gx - x) + (gy - y) * (gy - y)));
  // The 0.01 floor on d keeps these divisions defined when the robot stands on the goal. The
  // direction is relative to the heading; with N = 360 and sectors of one degree, 90 degrees to
  // the left becomes sector 180 + 90 = 270.
  double goal_dir = normalize(std::atan2((gy - y) / d, (gx - x) / d) - yaw);
  if (gDebug > 6) std::cout << "Goal " << d << "m away at " << rtod(goal_dir) << std::endl;
  // For a goal this far off, the goal angle itself is the direction to drive. It is used without
  // subtracting yaw, so it counts from the robot's heading.
  if (d >= 1000) {
    if (gDebug > 4) std::cout << "Using direction mode" << std::endl;
    goal_dir = ga;
  }
  // In 0..N: a goal straight behind may round to N, which the sector
  // functions take as sector 0.
  int goal_sector = (int)std::lround(N / 2.0 + goal_dir / res);
  if (gDebug > 4)
    std::cout << "Goal sector = " << goal_sector << "  angle "
              << rtod(M_PI - 2 * M_PI * goal_sector / N) << std::endl;
  if (detail) detail->goal_sector = goal_sector;

  // Within the position tolerance only the heading matters, so obstacles are not looked at. The
  // turn rate is a third of the remaining angle, so it eases off: 0.9 rad left gives 0.3 rad/s if
  // max_turn allows it.
  if (params.pos_tol > d) {
    if (params.angle_tol > std::fabs(normalize(yaw - ga))) {
      if (gDebug > 4) std::cout << "Reached goal location" << std::endl;
      cmd.action = SndCommand::kGoalReached;
      return cmd;
    }
    double turn = limit(normalize(ga - yaw) / 3, -params.max_turn, params.max_turn);
    if (gDebug > 4)
      std::cout << "Spinning to goal angle " << ga << " from " << yaw << ", tolerance "
                << params.angle_tol << ", turn rate " << turn << std::endl;
    cmd.action = SndCommand::kTurnToGoal;
    cmd.w = turn;
    return cmd;
  }

  // Sector ranges and nearness; the scan fills the sectors around straight
  // ahead, the others see nothing.
  std::vector<double> range(N), nearness(N);
  double dmin = max_range;
  // The middle beam lands on sector N/2: with N = 360 and 181 beams, beam 0 goes to sector 90 and
  // beam 90 to sector 180. An empty sector has nearness 0, while a reading just under max_range
  // already has about 2 * R, so an obstacle's edge against open space shows as a step even at long
  // range.
  for (int i = 0; i < N; i++) {
    int j = i - N / 2 + count / 2;
    range[i] = (j >= 0 && j < count) ? scan.ranges[j] : max_range;
    nearness[i] = range[i] >= max_range ? 0 : 2 * R + max_range - range[i];
    if (range[i] < dmin) dmin = range[i];
  }
  // The distance at which obstacles start to deflect grows with the clearance, five times as fast:
  // with R = 0.3 and dmin = 0.4 it is 0.5, unless obstacle_avoid_dist is smaller.
  double ds = limit(5 * (dmin - R), 0, params.obstacle_avoid_dist);
  if (detail) {
    detail->sector_range = range;
    detail->dmin = dmin;
    detail->ds = ds;
  }

  CycleLists lists;
  DLList<Gap*>& gaps = lists.gaps;
  DLList<Valley*>& valleys = lists.valleys;

  // Gaps, with forced ones at the edges of a scan narrower than the circle.
  if (count < N) {
    // The unseen part is treated as free, so the gap sits one sector outside the scan with the
    // edge beam as its corner. With N = 360 and 181 beams the forced gaps are at 89 and, at the
    // other edge, 271.
    int s = N / 2 - count / 2;
    if (gDebug > 5) std::cout << "Forcing left gap at right edge of laser scan: " << s << std::endl;
    gaps.insertAtEnd(new Gap(getIndex(s - 1, N), range[getIndex(s, N)], 1));
  }
  for (int i = 1; i < count; i++) {
    int s = getIndex(N / 2 + i - count / 2, N);
    int p = getIndex(s - 1, N);
    double di = nearness[s] - nearness[p];
    // Nearness rising from p to s means the obstacle starts at s, so the gap is put at p with the
    // range of s as its corner. With R = 0.3, max_range = 8 and ranges 5 then 2, nearness goes
    // from 3.6 to 6.6 and di is 3.
    if (di > params.gap_threshold) {
      if (gDebug > 5)
        std::cout << "Left gap before " << s << ", di " << di << ", pairs " << range[p] << ", "
                  << nearness[p] << "; " << range[s] << ", " << nearness[s] << std::endl;
      gaps.insertAtEnd(new Gap(p, range[s], 1));
    } else if (di < -params.gap_threshold) {
      if (gDebug > 5)
        std::cout << "Right gap at " << s << ", di " << di << ", pairs " << range[p] << ", "
                  << nearness[p] << "; " << range[s] << ", " << nearness[s] << std::endl;
      gaps.insertAtEnd(new Gap(s, range[p], -1));
    }
  }
  if (count < N) {
    int s = N / 2 - count / 2 + count;
    if (gDebug > 5) std::cout << "Forcing right gap at left edge of laser scan: " << s << std::endl;
    gaps.insertAtEnd(new Gap(getIndex(s, N), range[getIndex(s - 1, N)], -1));
  }

  // Neighbouring gaps of one direction: keep the one nearer the free side.
  for (DLLNode<Gap*>* node = gaps.head(); node; node = node->m_pNext) {
    DLLNode<Gap*>* partner = Partner(gaps, node);
    // A lone gap is its own partner; it must not be merged away while the loop stands on its node.
    if (partner == node) continue;
    Gap* g = node->m_data;
    Gap* pg = partner->m_data;
    if (getIndex(pg->m_iSector - 1, N) != g->m_iSector || g->m_iDirection != pg->m_iDirection)
      continue;
    // With direction 1 the free side is toward lower sectors, so g already has the right place.
    // With -1 it is toward higher ones, so g moves to the partner's sector. In both cases g keeps
    // its own corner distance.
    if (g->m_iDirection == 1) {
      if (gDebug > 1) std::cout << "Removed duplicate left gap at " << g->m_iSector << std::endl;
    } else {
      if (gDebug > 1)
        std::cout << "Removed duplicate right gap at " << pg->m_iSector << std::endl;
      g->m_iSector = pg->m_iSector;
    }
    // deleteNode frees only the node, so the gap is released separately. The walk can go on
    // because its own node stays and its m_pNext is read after the unlinking.
    delete pg;
    gaps.deleteNode(partner);
  }
  if (detail)
    for (DLLNode<Gap*>* n = gaps.head(); n; n = n->m_pNext) detail->gaps.push_back(*n->m_data);

  // Valleys between neighbouring gaps, entered at a rising gap.
  if (gDebug > 0) std::cout << "Searching for valleys" << std::endl;
  // The last gap pairs with the first, so the region across sector 0 is examined too.
  for (DLLNode<Gap*>* node = gaps.head(); node; node = node->m_pNext) {
    Gap* g = node->m_data;
    Gap* pg = Partner(gaps, node)->m_data;
    if (gDebug > 0)
      std::cout << "Considering valley between " << g->m_iSector << ", " << pg->m_iSector
                << std::endl;
    Gap* rising = nullptr;
    Gap* other = nullptr;
    int dir = 0;
    // A gap of direction -1 opens toward its partner, and a partner of direction 1 opens back
    // toward it. If both do, the one nearer the goal is entered: for gaps at 100 and 200 and a
    // goal at 180 the distances are 80 and 20, so the valley starts at 200 with dir -1. If neither
    // does, an obstacle lies between them and there is no valley.
    if (g->m_iDirection == -1 && pg->m_iDirection == 1) {
      if (gDebug > 4) std::cout << "Both disc. are rising" << std::endl;
      if (std::abs(getSectorsBetween(g->m_iSector, goal_sector, N)) <=
          std::abs(getSectorsBetween(pg->m_iSector, goal_sector, N))) {
        rising = g, other = pg, dir = 1;
      } else {
        rising = pg, other = g, dir = -1;
      }
    } else if (g->m_iDirection == -1) {
      if (gDebug > 4) std::cout << "Right is rising" << std::endl;
      rising = g, other = pg, dir = 1;
    } else if (pg->m_iDirection == 1) {
      if (gDebug > 4) std::cout << "Left is rising" << std::endl;
      rising = pg, other = g, dir = -1;
    }
    if (rising && isRisingGapSafe(rising, dir, range, res, max_range, R)) {
      // The valley copies both gaps, since one gap can serve two valleys and the originals are
      // released with the gap list.
      valleys.insertAtEnd(new Valley(rising, other, dir));
      if (gDebug > 0)
        std::cout << "Found valley between " << g->m_iSector << ", " << pg->m_iSector
                  << " with rising gap at " << rising->m_iSector << " dir " << dir << std::endl;
    }
  }

  // The best valley: its rising gap nearest the goal sector. A narrow scan
  // leaves the unseen rear to a second pass, taken only when nothing seen
  // comes within a quarter turn of the goal.
  Valley* best = nullptr;
  // No two sectors are N steps apart, so the first valley considered always beats this start
  // value.
  int best_dist = N;
  int best_index = -1;
  auto consider = [&](int pass, int index, Valley* v) {
    if (gDebug > 5)
      std::cout << "  Pass " << pass << ": considering valley " << v->m_pRisingGap->m_iSector
                << ", " << v->m_pOtherGap->m_iSector << std::endl;
    int dist = std::abs(getSectorsBetween(v->m_pRisingGap->m_iSector, goal_sector, N));
    // The strict comparison keeps the earlier valley on a tie, and lets the second pass meet
    // valleys of the first again without changing the choice.
    if (dist < best_dist) {
      best = v;
      best_dist = dist;
      best_index = index;
    }
  };
  int index = 0;
  for (DLLNode<Valley*>* n = valleys.head(); n; n = n->m_pNext, index++) {
    // Sector 0 is straight behind, so a valley holding it reaches into the part a narrow scan does
    // not see.
    if (count < N && n->m_data->isSectorInValley(0, N)) continue;
    consider(1, index, n->m_data);
  }
  if (count < N) {
    index = 0;
    for (DLLNode<Valley*>* n = valleys.head(); n; n = n->m_pNext, index++) {
      // Tested before each valley, so the pass does nothing if the first one found a good match,
      // and ends as soon as a rear valley is close enough. With N = 360 the limit is 91 sectors.
      if (best && best_dist <= N / 4 + 1) break;
      consider(2, index, n->m_data);
    }
  }
  if (detail) {
    for (DLLNode<Valley*>* n = valleys.head(); n; n = n->m_pNext)
      detail->valleys.push_back({n->m_data->m_pRisingGap->m_iSector,
                                 n->m_data->m_pOtherGap->m_iSector, n->m_data->m_iRisingToOther});
    detail->best = best_index;
  }

  double D = goal_distance ? goal_distance()
                           : std::sqrt((gx - x) * (gx - x) + (gy - y) * (gy - y));
  // The path check looks no farther than the goal or the scanner's reach, each less R. The length
  // is negative when the goal is closer than R.
  double corridor = std::min(D - R, max_range - R);

  // Target sector.
  int T;
  // N/2 is straight ahead, and the clearance factor in the speed below is 0 whenever dmin is under
  // R, so the robot does not drive forward.
  if (R > dmin) {
    if (gDebug > 0) std::cout << "!!! Obstacle inside robot radius !!!" << std::endl << "    Stopping.";
    T = N / 2;
  } else if (!best) {
    bool clear = isFilterClear(goal_sector, 2 * R, corridor, false, range, res, false);
    if (gDebug > 0)
      std::cout << "No gaps to follow ... " << (clear ? "clear path to goal" : "spinning in place")
                << std::endl;
    // Sector 0 is half a turn off the heading: the turn comes out at -max_turn and the speed at 0,
    // which spins the robot on the spot.
    T = clear ? goal_sector : 0;
  } else {
    const int r = best->m_pRisingGap->m_iSector;
    const int dir = best->m_iRisingToOther;
    const double c = best->m_pRisingGap->m_dDistance;
    if (gDebug > 0)
      std::cout << "Best valley: " << r << " to " << best->m_pOtherGap->m_iSector << ", dir "
                << dir << std::endl;
    int width = best->getValleyWidth(range);
    if (gDebug > 0)
      std::cout << "Adjusted width of valley is " << width << ", with corner dist " << c
                << std::endl;

    // Past the rising gap's corner by the safety angle, or to the middle of
    // a narrow valley, whichever is nearer the gap.
    const double keep = params.obstacle_avoid_dist + R;
    // (Written so that a corner of no number takes the quarter turn.)
    long safety = !(c >= keep) ? N / 4 : std::lround(std::asin(limit(keep / c, -1, 1)) / res);
    // The cap keeps the safety angle within a third of the beams. With keep = 0.5, c = 1 and
    // sectors of one degree, asin(0.5) gives 30 sectors, under the cap of 60 for 181 beams; from r
    // = 100 with dir 1, iSSrd is then 130. A width of 40 puts iSMid at 119, which is nearer the
    // gap and is taken.
    safety = std::min(safety, (long)(count / 3));
    int iSSrd = getIndex((int)safety * dir + r, N);
    int iSMid = getIndex((width / 2 - 1) * dir + r, N);

    int iSt;
    // The goal is steered for directly only if it lies well inside the forward view; elsewhere the
    // path check could rest on sectors that hold no reading.
    if (std::abs(getSectorsBetween(goal_sector, N / 2, N)) < std::min(N / 4, count / 2) &&
        isFilterClear(goal_sector, 2 * R, corridor, false, range, res, false)) {
      if (gDebug > 1) std::cout << "Clear path to goal" << std::endl;
      iSt = goal_sector;
    } else if (std::abs(getSectorsBetween(r, iSMid, N)) < std::abs(getSectorsBetween(r, iSSrd, N))) {
      iSt = iSMid;
    } else {
      iSt = iSSrd;
    }
    if (gDebug > 0)
      std::cout << "Best valley has rising disc. at " << r << " with iSSrd " << iSSrd
                << ", iSMid " << iSMid << ", iSt " << iSt << std::endl;
    // Holds on each branch: getIndex yields 0..N-1, and a goal sector of N is straight behind,
    // which the test above excludes.
    SND_CHECK(iSt >= 0 && iSt < iNumSectors);

    // Every obstacle within ds + R pulls the heading toward the direction
    // opposite itself, weighted by how near it is.
    double area = 0, sum = 0;
    // S runs from 0 at range ds + R to 1 at R: with ds = 0.5 and R = 0.3, a range of 0.55 gives
    // 0.5. Dividing the cubes by the squares scales the pull by S as well as averaging it, so that
    // one obstacle, whose opposite is 60 sectors from iSt, deflects by 30. No obstacle in reach
    // leaves area at 0 and the heading unchanged.
    for (int i = 0; i < N; i++) {
      double S = limit((ds + R - range[i]) / ds, 0, 1);
      int opposite = getIndex(N / 2 + i, N);
      area += S * S;
      sum += S * S * S * getSectorsBetween(iSt, opposite, N);
    }
    double deflection = area > 0 ? sum / area : 0;
    if (gDebug > 0)
      std::cout << "Sao " << (int)deflection << ", mod area sum " << area << std::endl;

    double t = std::round(iSt + deflection);
    // Limited rather than wrapped, so a strong deflection keeps its turning side: with N = 360,
    // 350 + 20 stays at 359, a left turn, instead of becoming 10, a right turn.
    T = t < 0 ? 0 : t > N - 1 ? N - 1 : (int)t;
    if (detail) {
      detail->iSSrd = iSSrd;
      detail->iSMid = iSMid;
      detail->iSt = iSt;
      detail->deflection = deflection;
    }
  }
  if (detail) detail->target = T;

  // Command: turn toward the target, slower when near the goal, near an
  // obstacle or far off the heading.
  double theta = limit((T - N / 2.0) * res, -M_PI / 2, M_PI / 2);
  // Proportional to the angle, with the full rate from a quarter turn on: a target 45 degrees off
  // gives half of max_turn.
  double turn = theta * 2 / M_PI * params.max_turn;
  double theta_v = limit(theta, -M_PI / 4, M_PI / 4);
  // The factors multiply, so each can stop the robot alone: goal distance under 0.5 m, clearance
  // under obstacle_avoid_dist, and angle, which reaches 0 at 30 degrees. With D = 0.25, ample
  // clearance and 15 degrees off, v is a quarter of max_speed.
  double v = params.max_speed * limit(2 * D, 0, 1) *
             limit((dmin - R) / params.obstacle_avoid_dist, 0, 1) *
             limit((M_PI / 6 - std::fabs(theta_v)) / (M_PI / 6), 0, 1);
  if (gDebug > 0)
    std::cout << "Theta: " << theta_v << " (" << T << ")" << ",  Vel:  " << v
              << ",  Turn: " << turn << std::endl;
  cmd.action = SndCommand::kDrive;
  cmd.v = v;
  cmd.w = turn;
  return cmd;
}

namespace {

class GoalLock {
 public:
  // Ties the mutex to a scope, so an exception thrown while the goal is being read does not leave
  // it locked.
  explicit GoalLock(snd* robot) : mutex_(&robot->goal_mutex) { pthread_mutex_lock(mutex_); }
  ~GoalLock() { pthread_mutex_unlock(mutex_); }
  GoalLock(const GoalLock&) = delete;
  GoalLock& operator=(const GoalLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// Leaves the base still on the way out; a failure to do so changes nothing
// about how the loop ends.
void StopBase(snd* robot) {
  // Only a std::exception is dropped here; anything else, such as the unwinding of a cancelled
  // thread, has to pass through.
  try {
    robot->SetSpeed(0, 0);
  } catch (const std::exception&) {
  }
}

// The loop proper; *started is set once the motors may be running.
void* RunLoop(snd* robot, bool* started) {
  if (gDebug >= 0) {
    std::cout << "Starting SND driver" << std::endl;
    std::cout << "Robot radius: " << robot->robot_radius << "; obstacle_avoid_dist "
              << robot->obstacle_avoid_dist << std::endl;
    std::cout << "Pos tol: " << robot->pos_tol << "; angle tol " << robot->angle_tol
              << std::endl;
  }
  SndParams params;
  // These settings are read once, before the loop; pos_tol and angle_tol are fetched again on each
  // pass.
  params.robot_radius = robot->robot_radius;
  params.gap_threshold = robot->gap_threshold;
  params.obstacle_avoid_dist = robot->obstacle_avoid_dist;
  params.max_speed = robot->max_speed;
  params.max_turn = robot->max_turn;

  // Wait for a scan of a sane beam count and spacing.
  SndScan scan;
  int count;
  for (;;) {
    scan.max_range = robot->GetMaxRange();
    scan.res = robot->GetScanRes();
    count = robot->GetCount();
    // A NaN spacing fails these comparisons too. The limits keep the later division by res
    // defined, and the accepted count and spacing stay in force for the whole run.
    if (count >= 1 && count <= 100000 && scan.res > 0 && scan.res <= 1) break;
    if (gDebug > 0) std::cout << "Waiting for real data" << std::endl;
    robot->Read();
  }

  // A cancellation already pending takes effect here, while the motors are still untouched and no
  // stop is needed. The flag is set before the motors are enabled, so a failure in that very call
  // also leads to a stop.
  pthread_testcancel();
  *started = true;
  robot->SetMotorEnable(1);
  robot->SetOdometry(0, 0, 0);

  long sectors = SndSectorCount(scan.res);
  if (gDebug > 0) std::cout << "iNumLPs: " << count << ", iNumSectors: " << sectors << std::endl;
  // Each beam needs a sector of its own; with fewer sectors than beams the mapping in SndCycle
  // would leave some beams out. The upper limit also makes the cast to int below exact.
  if (sectors < 1 || sectors > 100000 || sectors < count) {
    std::cerr << "ERROR: Invalid number of sectors " << std::endl;
    StopBase(robot);
    return nullptr;
  }
  scan.num_sectors = (int)sectors;
  scan.ranges.assign(count, 0.0);

  robot->RequestGeom();
  timeval end;
  gettimeofday(&end, nullptr);

  for (;;) {
    if (gDebug > 0)
      ErrorPrint(DRAVEX_MSG_KIND, 1, __FILE__, __LINE__, "LOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOP\n");
    robot->Read();
    timeval data_time;
    gettimeofday(&data_time, nullptr);
    if (gDebug > 2) printf("Waited %.4f for data\n", timeval_subtract(&data_time, &end));

    robot->RequestGeom();
    SndGoal goal;
    {
      // The lock ends with this block, before SndCycle calls goal_distance, which takes the same
      // mutex.
      GoalLock lock(robot);
      goal.x = robot->goal_x;
      goal.y = robot->goal_y;
      goal.a = robot->goal_a;
    }
    SndPose pose;
    pose.x = robot->GetXPos();
    pose.y = robot->GetYPos();
    pose.yaw = robot->GetYaw();
    for (int j = 0; j < count; j++) scan.ranges[j] = robot->range(j);
    params.pos_tol = robot->pos_tol;
    params.angle_tol = robot->angle_tol;

    // The goal may change while a cycle runs, so speed and path length use its position at the
    // time of the call, while the direction comes from the copy above.
    auto goal_distance = [robot]() {
      GoalLock lock(robot);
      double dx = robot->goal_x - robot->GetXPos();
      double dy = robot->goal_y - robot->GetYPos();
      return std::sqrt(dx * dx + dy * dy);
    };
    SndCommand cmd = SndCycle(params, scan, pose, goal, goal_distance);
    if (cmd.action == SndCommand::kGoalReached) {
      // The stop has to come before the wait, since this thread sends no further command until the
      // wait is over.
      robot->SetSpeed(0, 0);
      robot->WaitForNextGoal();
      continue;
    }
    robot->SetSpeed(cmd.v, cmd.w);
    // Skips the update of end, so the next waiting time traced counts from an earlier pass.
    if (cmd.action == SndCommand::kTurnToGoal) continue;

    gettimeofday(&end, nullptr);
    if (gDebug > 2) printf("Execution time: %.5f\n", timeval_subtract(&end, &data_time));
    if (gDebug > 0) std::cout << std::endl;
  }
}

}  // namespace

void* main_algorithm(void* arg) {
  snd* robot = static_cast<snd*>(arg);
  bool started = false;
  try {
    return RunLoop(robot, &started);
  } catch (const std::exception&) {
    std::cerr << "Error!  " << std::endl;
    // Before the flag is set the motors have not been enabled by this thread, so no command is
    // sent.
    if (started) StopBase(robot);
    return nullptr;
  } catch (...) {
    // Not ours to handle (such as the stop of the driver's thread): stop the
    // base and pass it on.
    if (started) StopBase(robot);
    // Thread cancellation can arrive as an exception that must not be swallowed, so it goes on
    // after the stop.
    throw;
  }
}
