// A MotionMind motor controller played on a byte peer in responder mode:
// it takes the driver's packets whole (move, read, write position register),
// logs each with its arrival time, and answers the reads of position and
// status with the counts and status word the test set. It can corrupt the
// checksum of its next reply, put garbage before it, split its replies into
// small chunks, or fall silent.
//
//   dravex_test::PtyPeer dev;
//   dravex_test::MotionMindEmulator mm(dev);
//   mm.SetCounts(1000);
//   ... serialstream with "port = " + dev.SlavePath() ...
//   ASSERT_TRUE(mm.WaitPacket({0x15, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x01}));
#ifndef DRAVEX_TEST_MOTIONMIND_EMULATOR_H
#define DRAVEX_TEST_MOTIONMIND_EMULATOR_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "dravex_test/byte_peer.h"

namespace dravex_test {

class MotionMindEmulator {
 public:
  explicit MotionMindEmulator(BytePeer& peer, uint8_t address = 1);
  ~MotionMindEmulator();
  MotionMindEmulator(const MotionMindEmulator&) = delete;
  MotionMindEmulator& operator=(const MotionMindEmulator&) = delete;

  void SetCounts(int32_t counts);
  void SetStatus(uint16_t word);
  // Takes packets but answers nothing.
  void SetSilent(bool silent);
  void CorruptNextChecksum();
  void PrefixNextReply(const Bytes& garbage);
  // Replies go out in chunks of this many bytes, 2 ms apart (0: whole).
  void SplitReplies(size_t chunk);

  struct Packet {
    Bytes bytes;
    double at;  // monotonic seconds
  };
  // Every packet taken, in order.
  std::vector<Packet> Packets() const;
  bool WaitPacket(const Bytes& packet, double timeout = 5.0) const;

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  uint8_t address_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  // Guarded by mutex_.
  int32_t counts_ = 0;
  uint16_t status_ = 0;
  bool silent_ = false;
  bool corrupt_ = false;
  Bytes prefix_;
  size_t split_ = 0;
  std::vector<Packet> packets_;
};

}  // namespace dravex_test

#endif
