// "clodbuster": a car-like ClodBuster base on a GRASP servo and encoder
// board. The worker reads the wheel encoders five times a second,
// integrates odometry, publishes the pose, and either runs two discrete
// PID loops (speed and turn rate) that set the speed and steering servos,
// or passes the commanded values straight to the servos. Message handling
// runs in the worker too.
#ifndef DRAVEX_DRIVERS_CLODBUSTER_H
#define DRAVEX_DRIVERS_CLODBUSTER_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

// Gains of a discrete PID loop in velocity form.
class PIDGains {
 public:
  PIDGains(float kp, float ki, float kd, float frequency);
  float K1() const { return k1; }
  float K2() const { return k2; }
  float K3() const { return k3; }

 private:
  void findK();
  float kp, ki, kd, frequency;
  float k1, k2, k3;
};

struct EncoderSample {
  uint32_t timer;  // board ticks of 1.6 us
  int left;        // counts
  int right;
};

class ClodBuster : public ThreadedDriver {
 public:
  ClodBuster(ConfigFile* cf, int section);
  ~ClodBuster() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // False when the board's reply did not come whole and good.
  bool ReadEncoders(EncoderSample* out);
  void ResetRawPositions();
  void GetGraspBoardParams();
  unsigned char SetServo(unsigned char channel, int value);
  void SetServo(unsigned char channel, unsigned char position);
  // The interval between the readings of this cycle and the last, s.
  double DifferenceEncoders();
  void IntegrateEncoders();
  void Command(unsigned char command, unsigned char argument);

  dravex_position2d_data_t position_data{};
  SerialLine line_;
  int fd = -1;
  char port_name[4096];
  EncoderSample reset_reading{}, current_reading{}, previous_reading{};
  float measured_speed = 0, measured_turn_rate = 0;
  bool closed_loop = true;
  unsigned char servo_max[8] = {}, servo_centre[8] = {}, servo_min[8] = {};
  float wheel_radius = 0.076f, wheelbase = 0.2921f, wheel_separation = 0.275f;
  unsigned int counts_per_rev = 408;
  float metres_per_count;
  float loop_frequency = 5.0f;
  PIDGains* speed_gains = nullptr;
  PIDGains* turn_gains = nullptr;
  short speed_demand = 0;      // mm/s
  short turn_rate_demand = 0;  // degrees per second
  bool encoders_missing = false;  // the last encoder exchange failed
};

Driver* ClodBuster_Init(ConfigFile* cf, int section);
void clodbuster_Register(DriverTable* table);

#endif
