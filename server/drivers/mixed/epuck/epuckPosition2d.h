// The e-puck's wheels: wheel speeds from a forward speed and a turn rate,
// stopping, and odometry from the step counters of the two motors, with the
// interval timer that turns pose changes into velocities.
#ifndef DRAVEX_DRIVERS_EPUCK_POSITION2D_H
#define DRAVEX_DRIVERS_EPUCK_POSITION2D_H

#include "epuckInterface.h"

// Seconds between consecutive odometry updates, on the monotonic clock.
class EpuckTimer {
 public:
  // Starts an interval now.
  void resetInterval();
  // Seconds since the interval started; 0 while none runs.
  double intervalDelay();

 private:
  bool intervalRunning = false;
  double startTime = 0;
  double endTime = 0;
};

class EpuckPosition2d : public EpuckInterface {
 public:
  struct Geometry {
    float width;
    float height;
  };

  static const float WHEEL_DIAMETER;  // m
  static const float TRACK;           // m, between the wheels
  static const float r_DIV_L;         // wheel radius / track
  static const float r_DIV_2;         // wheel radius / 2
  static const float STEP_ANG_DISP;   // rad of wheel per motor step

  explicit EpuckPosition2d(const SerialPort* port);

  // v forward m/s, w turn rad/s. Each wheel's speed is held within
  // +-1000 steps/s before it becomes an integer.
  void SetVel(float v, float w) const;
  void StopMotors() const;
  // Reads and drops the counts made so far, then takes the pose.
  void SetOdometry(Triple pose);
  // Pose and velocity zero; sends nothing.
  void ResetOdometry();
  // Adds the steps since the last count request; the pose and velocity
  // after it.
  void UpdateOdometry(Triple* pose, Triple* velocity);
  Geometry GetGeometry() const { return geometry; }

  // The steps/s sent for one wheel's rad/s.
  static int WheelSteps(float wheel_rad_per_s);

 private:
  EpuckTimer timer;
  Triple odometryState{0, 0, 0};
  Triple velocityState{0, 0, 0};
  Geometry geometry{EPUCK_DIAMETER, EPUCK_DIAMETER};
};

#endif
