// "motionmind": a MotionMind motor controller served as a position1d
// device. The driver owns no port: its packets go out as commands of an
// opaque byte-stream device and the controller's answers come back as that
// device's data, collected in a receive buffer. Every cycle the worker
// reads the motor position and the status word and publishes them; a
// position command moves the motor, a set-odometry request writes the
// position register. Packets are spaced at least 20 ms apart, and a reply
// not found within 250 ms is given up.
#ifndef DRAVEX_DRIVERS_MOTIONMIND_H
#define DRAVEX_DRIVERS_MOTIONMIND_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "streambuffer.h"

class ConfigFile;
class DriverTable;

class MotionMind : public ThreadedDriver {
 public:
  MotionMind(ConfigFile* cf, int section);
  ~MotionMind() override;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  void makeAbsolutePositionCommand(uint8_t* buffer, uint8_t address, int32_t position);
  void makeReadPositionCommand(uint8_t* buffer, uint8_t address);
  void makeReadStatusCommand(uint8_t* buffer, uint8_t address);
  void makeSetOdomReq(uint8_t* buffer, uint8_t address, double position);
  int32_t robot2abspos(double position);

 private:
  void FindCurrentPos();
  void FindCurrentStatus();
  // Waits until 20 ms have passed since the last packet went out.
  void MsgWait();
  // One packet to the controller; notes when it went.
  void Send(uint8_t* packet, int size);
  // Waits for a reply of length bytes, at most 250 ms from requested_at;
  // true when one was found (in reply).
  bool AwaitReply(int length, double requested_at, uint8_t* reply, const char* timeout_text);
  // Sends a read packet (spaced, noting the request) and waits for its
  // reply; true when one was found.
  bool Read(const uint8_t* packet, bool* pending, double* requested_at, int length,
            uint8_t* reply, const char* timeout_text);

  bool pos_request_pending;
  bool status_request_pending;
  // Monotonic seconds.
  double last_send;
  double last_pos_request;
  double last_status_request;
  Device* opaque;
  dravex_devaddr_t opaque_id;
  uint8_t address;
  StreamBuffer rx;
  dravex_position1d_data_t data;
  int cpr;
  double gear_ratio;
};

Driver* MotionMind_Init(ConfigFile* cf, int section);
void motionmind_Register(DriverTable* table);

#endif
