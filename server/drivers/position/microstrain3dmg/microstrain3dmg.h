// "microstrain3dmg": the orientation of a MicroStrain 3DM-G sensor on a
// serial line, served as a position3d device. The worker asks the sensor
// for its gyro-stabilised Euler angles as fast as it answers and publishes
// them as the orientation of the pose; position and velocities stay zero.
#ifndef DRAVEX_DRIVERS_MICROSTRAIN3DMG_H
#define DRAVEX_DRIVERS_MICROSTRAIN3DMG_H

#include <stddef.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

class MicroStrain3DMG : public ThreadedDriver {
 public:
  MicroStrain3DMG(ConfigFile* cf, int section);
  ~MicroStrain3DMG() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

  // The sensor's queries: 0, or -1 when the exchange failed. Times are the
  // sensor's timer in seconds.
  int GetFirmware(char* firmware, int len);
  int GetStabEuler(double* time, double euler[3]);
  int GetStabQ(double* time, double q[4]);
  int GetStabV(double* time, double accel[3], double angvel[3]);
  int GetStabM(int m[3][3]);

  int OpenPort();
  void ClosePort();

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Writes the command and reads the reply of fixed length; the reply's
  // length, or -1.
  int Transact(const unsigned char* cmd, int cmd_len, unsigned char* reply, int reply_len);

  std::string port_;
  SerialLine line_;
};

Driver* MicroStrain3DMG_Init(ConfigFile* cf, int section);
void microstrain_Register(DriverTable* table);

#endif
