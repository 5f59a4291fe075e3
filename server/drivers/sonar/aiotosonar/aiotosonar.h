// "AioToSonar": analog range sensors read through an aio device, served as
// a sonar device. Each sensor names an aio port and its pose on the robot;
// every reading becomes one range by a fixed voltage-to-metres factor. The
// worker runs the messages at a fixed sampling period, correcting its pause
// for the time each cycle really took.
#ifndef DRAVEX_DRIVERS_AIOTOSONAR_H
#define DRAVEX_DRIVERS_AIOTOSONAR_H

#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class AioToSonar : public ThreadedDriver {
 public:
  struct SensorConfiguration {
    int port;
    dravex_pose3d_t pose;
  };
  struct Pause {
    int64_t sec, nsec;  // both negative for a cycle that ran late
  };

  AioToSonar(ConfigFile* cf, int section);
  ~AioToSonar() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // The pause before the next cycle, from the start of the previous cycle,
  // the start of this one and now (seconds of one clock); updates the
  // smoothed cycle-time error.
  Pause ComputeSleepDuration(double previous_start, double this_start, double now);

  const std::vector<SensorConfiguration>& Sensors() const { return sensors; }
  int SamplingPeriod() const { return sampling_period; }
  double SleepCorrection() const { return sleep_correction; }
  void SetSleepCorrection(double us) { sleep_correction = us; }

 private:
  dravex_devaddr_t aio_addr;
  Device* aio_device;
  std::vector<SensorConfiguration> sensors;
  int sampling_period;  // microseconds
  float voltage_factor;  // metres per volt
  double sleep_correction;  // microseconds
};

Driver* AioToSonar_Init(ConfigFile* cf, int section);
void AioToSonar_Register(DriverTable* table);

#endif
