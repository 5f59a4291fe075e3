// Robots played on a pseudo-terminal peer in responder mode: each emulator
// takes the driver's requests one whole request at a time, answers them as
// the robot would and records the commands, so that driver tests can say
// what the robot was told and feed it sensor readings.
//
//   dravex_test::PtyPeer dev;
//   dravex_test::SciEmulator robot(dev);
//   robot.QueuePacket(packet);            // the next answer to 142 0
//   ... "port = " + dev.SlavePath() ...
//   ASSERT_TRUE(robot.WaitCommand({137, 0, 0, 0x80, 0}));
#ifndef DRAVEX_TEST_ROBOT_EMULATORS_H
#define DRAVEX_TEST_ROBOT_EMULATORS_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "dravex_test/byte_peer.h"

namespace dravex_test {

// What the emulators share: the log of commands and waiting on it.
class CommandLog {
 public:
  // Every command taken (sensor polls excepted), in order, whole.
  std::vector<Bytes> Commands() const;
  void ClearCommands();
  // True once the command was taken at least count times in all.
  bool WaitCommand(const Bytes& command, int count = 1, double timeout = 5.0) const;
  int CountCommand(const Bytes& command) const;

 protected:
  void Record(const Bytes& command);
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  std::vector<Bytes> commands_;  // guarded by mutex_
};

// An iRobot Roomba or Create on its serial command interface. It answers
// the sensor request 142 0 with the next queued 26-byte packet (the last
// one again when none is queued; zeros before the first) and records every
// other command, sized by its opcode. Unknown bytes are recorded one by one.
class SciEmulator : public CommandLog {
 public:
  explicit SciEmulator(BytePeer& peer);
  ~SciEmulator();
  void QueuePacket(const Bytes& packet);
  // Takes requests but answers nothing.
  void SetSilent(bool silent);
  // Sensor requests answered so far.
  int Polls() const;
  bool WaitPolls(int n, double timeout = 5.0) const;

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  std::deque<Bytes> packets_;  // guarded by mutex_
  Bytes last_ = Bytes(26, 0);
  bool silent_ = false;
  int polls_ = 0;
};

// A Botrics Obot base. Every host write is answered with 0x06 (or 0x15 when
// a NACK is owed to it); 'o' and 'b' are followed by the odometry and
// battery replies, with their XOR checksums. Commands 'a' and 'v' are taken
// as ten-byte frames, the initialisation as FD FC FB.
class ObotEmulator : public CommandLog {
 public:
  explicit ObotEmulator(BytePeer& peer);
  ~ObotEmulator();
  // The counts and speeds of the next odometry replies.
  void SetOdometry(int32_t left, int32_t right, int32_t left_speed = 0,
                   int32_t right_speed = 0, uint8_t error = 0);
  void SetBattery(int32_t tenths_of_volts);
  // The next count writes beginning with opcode get 0x15 (count < 0: all).
  void NackNext(uint8_t opcode, int count = 1) { AnswerNext(opcode, 0x15, count); }
  // ... or another byte in place of their acknowledgement, and nothing
  // more.
  void AnswerNext(uint8_t opcode, uint8_t answer, int count = 1);
  // Takes writes but answers nothing.
  void SetSilent(bool silent);
  // Replaces the checksum of the next odometry reply with a wrong one.
  void CorruptNextOdometry();
  // The speeds of the 'v' frames taken, left first as sent.
  std::vector<std::pair<int32_t, int32_t>> Speeds() const;
  bool WaitSpeeds(size_t n, double timeout = 5.0) const;

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  int32_t left_ = 0, right_ = 0, left_speed_ = 0, right_speed_ = 0;
  uint8_t error_ = 0;
  int32_t battery_ = 0;
  std::map<uint8_t, std::pair<uint8_t, int>> answers_;  // opcode: byte, count
  bool silent_ = false;
  bool corrupt_ = false;
};

// A GRASP servo and encoder board. Packets both ways: 0xFF, command, data
// count, data, then the low byte of the sum of the bytes after 0xFF. The
// limit enquiries 0x41, 0x42, 0x43 get 8 bytes, the encoder request 0x71
// gets 10 (left and right 24-bit, timer 32-bit, big-endian); other commands
// get no reply and are recorded.
class GraspEmulator : public CommandLog {
 public:
  explicit GraspEmulator(BytePeer& peer);
  ~GraspEmulator();
  void SetLimits(uint8_t max, uint8_t min, uint8_t centre);
  // The next encoder replies, in order (the last one again when none).
  void QueueEncoders(int32_t left, int32_t right, uint32_t timer);
  // Gives the next encoder reply a wrong checksum.
  void CorruptNextEncoders();
  int EncoderReads() const;
  bool WaitEncoderReads(int n, double timeout = 5.0) const;
  // The positions sent to a servo channel, in order.
  std::vector<uint8_t> Servo(uint8_t channel) const;
  bool WaitServo(uint8_t channel, size_t n, double timeout = 5.0) const;

  static Bytes Packet(uint8_t command, const Bytes& data);

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  uint8_t max_ = 255, min_ = 0, centre_ = 128;
  std::deque<Bytes> encoders_;
  Bytes last_encoders_ = Bytes(10, 0);
  bool corrupt_ = false;
  int encoder_reads_ = 0;
};

}  // namespace dravex_test

#endif
