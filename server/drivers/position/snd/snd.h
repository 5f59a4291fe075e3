// What the avoidance loop (main_algorithm, gap_nd_nav.h) needs of the driver
// that runs it: the latest scan and odometric pose, the goal, and the
// velocity output. The driver starts main_algorithm in a thread of its own
// with itself as the argument; from then on that thread calls every
// operation below, while the driver's other threads may only write the goal
// (under goal_mutex).
#ifndef DRAVEX_SND_SND_H
#define DRAVEX_SND_SND_H

#include <pthread.h>

class snd {
 public:
  snd() { pthread_mutex_init(&goal_mutex, nullptr); }
  virtual ~snd() { pthread_mutex_destroy(&goal_mutex); }
  snd(const snd&) = delete;
  snd& operator=(const snd&) = delete;

  // Blocks until a new scan and pose are available. May throw to end the
  // loop (a stop of the driver's thread passes through the loop unchanged).
  virtual void Read() = 0;
  // Blocks until a new goal has been set.
  virtual void WaitForNextGoal() = 0;

  // The latest scan: beam count, maximum range (m), radians between beams,
  // and beam j's range (m); beams counter-clockwise, the middle one straight
  // ahead.
  virtual int GetCount() = 0;
  virtual double GetMaxRange() = 0;
  virtual double GetScanRes() = 0;
  virtual double range(int j) = 0;

  // The latest odometric pose (m, m, rad).
  virtual double GetXPos() = 0;
  virtual double GetYPos() = 0;
  virtual double GetYaw() = 0;

  // Called once before the loop and once in every cycle.
  virtual void RequestGeom() = 0;
  virtual void SetMotorEnable(int on) = 0;
  virtual void SetOdometry(double x, double y, double a) = 0;
  // Forward speed (m/s) and turn rate (rad/s).
  virtual void SetSpeed(double v, double w) = 0;

  // Read once when the loop starts.
  double robot_radius = 0;         // m
  double gap_threshold = 0;        // m: nearness jump that makes a gap
  double obstacle_avoid_dist = 0;  // m: obstacles nearer deflect and slow
  double max_speed = 0;            // m/s
  double max_turn = 0;             // rad/s
  // Read at each use.
  double pos_tol = 0;    // m
  double angle_tol = 0;  // rad
  // The goal pose in odometric coordinates; guarded by goal_mutex.
  double goal_x = 0, goal_y = 0, goal_a = 0;
  pthread_mutex_t goal_mutex;
};

#endif
