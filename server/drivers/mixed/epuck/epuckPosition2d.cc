// Wheel speeds and step-counter odometry of the e-puck.
#include "epuckPosition2d.h"

#include <math.h>
#include <time.h>

#include "serialport.h"

// Turns speeds into motor steps and step counts into a pose and velocity. The robot's counts are
// taken as increments, so each GET_STEPS answer must be used once or dropped on purpose. The
// constants depend on each other: a new wheel diameter also changes both r_DIV values.
const float EpuckPosition2d::WHEEL_DIAMETER = 0.0412f;
const float EpuckPosition2d::TRACK = 0.05255f;
const float EpuckPosition2d::r_DIV_L = 0.39200762f;
const float EpuckPosition2d::r_DIV_2 = 0.0103f;
const float EpuckPosition2d::STEP_ANG_DISP = 0.0062831855f;

void EpuckTimer::resetInterval() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  startTime = ts.tv_sec + ts.tv_nsec / 1e9;
  intervalRunning = true;
}

double EpuckTimer::intervalDelay() {
  if (!intervalRunning) return 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  endTime = ts.tv_sec + ts.tv_nsec / 1e9;
  return endTime - startTime;
}

EpuckPosition2d::EpuckPosition2d(const SerialPort* port) : EpuckInterface(port) {}

int EpuckPosition2d::WheelSteps(float wheel_rad_per_s) {
  float steps = wheel_rad_per_s * 1000.0f / 6.283185308f;
  // Held within range before the conversion: a larger value has no int.
  if (isnan(steps)) return 0;
  return (int)fmaxf(-1000.0f, fminf(1000.0f, steps));
}

// At v = 0.1 and w = 0 each wheel turns at 4.85 rad/s, sent as 772 steps/s. The right wheel goes
// first.
void EpuckPosition2d::SetVel(float v, float w) const {
  float right = (2 * v + w * TRACK) / WHEEL_DIAMETER;
  float left = (2 * v - w * TRACK) / WHEEL_DIAMETER;
  SendRequest(SET_MOTORS_SPEED);
  serialPort->sendInt(WheelSteps(right));
  serialPort->sendInt(WheelSteps(left));
  serialPort->recvChar();
}

void EpuckPosition2d::StopMotors() const {
  SendRequest(STOP_MOTORS);
  serialPort->recvChar();
}

// Without dropping these counts, the next update would add old motion to the new pose.
void EpuckPosition2d::SetOdometry(Triple pose) {
  SendRequest(GET_STEPS);
  serialPort->recvInt();
  serialPort->recvInt();
  odometryState = pose;
}

void EpuckPosition2d::ResetOdometry() {
  odometryState = Triple{0, 0, 0};
  velocityState = Triple{0, 0, 0};
}

// Moves along the heading held before this step. With 100 steps on each wheel, d is 0.0129 m. The
// first call has no interval yet and reports zero velocity.
void EpuckPosition2d::UpdateOdometry(Triple* pose, Triple* velocity) {
  SendRequest(GET_STEPS);
  int steps_right = serialPort->recvInt();
  int steps_left = serialPort->recvInt();

  float dtheta = (float)(steps_right - steps_left) * (STEP_ANG_DISP * r_DIV_L);
  float d = (float)(steps_right + steps_left) * (STEP_ANG_DISP * r_DIV_2);
  double dx = d * cos((double)odometryState.theta);
  double dy = d * sin((double)odometryState.theta);

  double dt = timer.intervalDelay();
  timer.resetInterval();
  if (dt > 0) {
    velocityState.x = (float)(dx / dt);
    velocityState.y = (float)(dy / dt);
    velocityState.theta = (float)(dtheta / dt);
  } else {
    velocityState = Triple{0, 0, 0};
  }

  odometryState.x += (float)dx;
  odometryState.y += (float)dy;
  odometryState.theta += dtheta;
  // Takes off one turn: 3.2 becomes -3.083.
  if (odometryState.theta > 3.141592654f)
    odometryState.theta -= 6.283185308f;
  else if (odometryState.theta < -3.141592654f)
    odometryState.theta += 6.283185308f;

  *pose = odometryState;
  *velocity = velocityState;
}
