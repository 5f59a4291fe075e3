// "obot": a Botrics Obot mobile base on its serial protocol (one-byte
// requests and ten-byte commands, each acknowledged; replies with an XOR
// checksum; a negative acknowledgement re-initialises the line). It serves
// a position2d device (odometry from the wheel encoders, velocity and
// car-like heading commands, a watchdog that stops the base when commands
// stop) and a power device (the battery voltage). Everything, message
// handling included, runs in the worker thread.
#ifndef DRAVEX_DRIVERS_OBOT_H
#define DRAVEX_DRIVERS_OBOT_H

#include <stddef.h>
#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

#define OBOT_AXLE_LENGTH 0.317
#define OBOT_SPEED_UNIT 0.015089429452948529       // m/s per wheel-speed unit
#define OBOT_METERS_PER_TICK 2.9235769565087776e-05
#define OBOT_MAX_WHEEL_SPEED 5.0                   // m/s
#define OBOT_MAX_COUNT_RATE 171023.37562445446     // counts/s at 5 m/s
#define OBOT_MIN_WHEEL_SPEED 5                     // units
#define OBOT_DELAY 0.05                            // s, after each acknowledgement
#define OBOT_READ_RETRIES 10
#define OBOT_PUBLISH_INTERVAL 0.1
#define OBOT_FULL_VOLTS 48.0

// The wheel speeds (base units) for a forward speed and turn rate: limited
// to max_speed (m/s) and max_turn (rad/s), each wheel to 5 m/s keeping the
// turn's proportion, rounded, and a non-zero speed raised to at least 5
// units.
void obot_wheel_speeds(double vx, double va, double max_speed, double max_turn,
                       int32_t* left, int32_t* right);

// The signed difference a - b of two headings, in [-pi, pi].
double obot_angle_diff(double a, double b);

// Dead reckoning from the two encoder counts.
class ObotOdometry {
 public:
  enum Result { kFirst, kMoved, kZeros, kTooBig };
  void Reset();
  // A reading at time now (seconds): the first one is only stored; one
  // with both counts 0 or a change faster than the wheels can turn is
  // dropped (later changes count from the last accepted reading).
  Result Update(int32_t left, int32_t right, double now);
  double x = 0, y = 0, yaw = 0;

 private:
  bool have_first_ = false;
  int32_t left_ = 0, right_ = 0;
  double time_ = 0;
};

class Obot : public ThreadedDriver {
 public:
  Obot(ConfigFile* cf, int section);
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  int OpenTerm();
  void CloseTerm();
  int InitRobot();
  int WriteBuf(const uint8_t* bytes, size_t len);
  int ReadBuf(uint8_t* bytes, size_t len);
  int SendCommand(uint8_t op, int32_t a, int32_t b);
  int SetVelocity(int32_t left, int32_t right);
  int GetBatteryVoltage(int32_t* tenths);
  int GetOdom(int32_t* left, int32_t* right, int32_t* left_speed, int32_t* right_speed);
  void UpdateOdom(int32_t left, int32_t right);
  // The velocity step; renew_time false for a replay, so that the watchdog
  // still sees when the client's last command came.
  void ProcessCommand(double vx, double va, bool renew_time);
  void ProcessCarCommand(double velocity, double angle, bool renew_time);
  void StopRobot();
  void Pause(double seconds);

  SerialLine line_;
  int fd_ = -1;
  const char* port_ = nullptr;
  bool fd_blocking_ = false;

  ObotOdometry odom_;
  // The speeds of the last odometry reply, for the published velocity.
  int32_t left_speed_ = 0, right_speed_ = 0;

  dravex_devaddr_t position_addr_{};
  dravex_devaddr_t power_addr_{};
  int32_t battery_ = 0;

  double size_[2] = {0.45, 0.45};
  double offset_[3] = {0, 0, 0};
  double max_speed_ = 0.5, max_turn_ = 0.6981317;
  bool motors_swapped_ = false;
  int max_accel_ = 5;
  double car_angle_deadzone_ = 0.0872665;
  double car_angle_p_ = 1.0;
  double watchdog_timeout_ = 1.0;

  dravex_position2d_cmd_car_t last_car_{};
  int32_t last_left_ = 0, last_right_ = 0;
  double last_cmd_time_ = -1;
  bool obeyed_ = false;   // a motion command was obeyed in this cycle
  bool car_mode_ = false;
  bool watchdog_warned_ = false;
  bool quit_ = false;     // the velocity step failed: the worker ends
  int reinit_depth_ = 0;  // NACK re-initialisations under way
  double last_publish_ = 0;
};

Driver* Obot_Init(ConfigFile* cf, int section);
void obot_Register(DriverTable* table);

#endif
