// "flockofbirds": a Flock of Birds magnetic motion tracker on a serial line,
// served as a position3d device. The tracker streams records of six words
// (position in millimetres, three angles); the worker decodes them, resolves
// the tracker's hemisphere ambiguity by watching for sign jumps and
// publishes the pose in metres and radians.
#ifndef DRAVEX_DRIVERS_FLOCKOFBIRDS_H
#define DRAVEX_DRIVERS_FLOCKOFBIRDS_H

#include <stdint.h>
#include <termios.h>

#include <mutex>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

// The tracker's serial protocol. Every wait for the tracker lasts at most a
// second and is a stopping point of the worker that calls it.
class FlockOfBirdsSerial {
 public:
  // Opens the port at the speed code and prepares the tracker; a failure
  // leaves the port closed (Open false).
  FlockOfBirdsSerial(const char* port, speed_t speed);
  ~FlockOfBirdsSerial();
  FlockOfBirdsSerial(const FlockOfBirdsSerial&) = delete;
  FlockOfBirdsSerial& operator=(const FlockOfBirdsSerial&) = delete;

  bool Open() const { return line_.IsOpen(); }
  // 0, or -1 (a command while streaming is refused; a failed write gives
  // the port up).
  int WriteCommand(unsigned char command, int count = 0, const unsigned char* extra = nullptr);
  // count words, each byte awaited at most a second; 0 or -1.
  int ReadShorts(int count, short* words);
  // Decodes what is waiting on the port: the words completed, or -1 when
  // the port is not open.
  int ProcessData();
  // The last complete record: x, y, z in millimetres, three angles in
  // degrees.
  const double* GetPosition();
  // The full scale of the position words in millimetres, or -1 when the
  // tracker did not say.
  double GetRange();
  double Range() const { return range_; }
  int StartStream();
  int StopStream();
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  // Puts the settings back, closes the port; -1.
  int GiveUp();
  void Decode(unsigned char b, int* words);

  SerialLine line_;
  double values_[6] = {};
  double snapshot_[6] = {};
  bool streaming_ = false;
  unsigned char last_command_ = 0;
  int data_mode_ = 0;
  double range_ = -1;
  std::mutex mutex_;
  bool done_ = true;
  bool first_byte_ = true;
  int next_value_ = 0;
  int16_t data_[6] = {};
};

class FlockOfBirds_Device : public ThreadedDriver {
 public:
  FlockOfBirds_Device(ConfigFile* cf, int section);
  ~FlockOfBirds_Device() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  unsigned voidsize_;
  FlockOfBirdsSerial* serial_ = nullptr;
  std::string port_;
  int baudrate_;
};

Driver* FlockOfBirds_Init(ConfigFile* cf, int section);
void flockofbirds_Register(DriverTable* table);

#endif
