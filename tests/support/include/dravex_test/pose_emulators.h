// Pose sensors and a camera head played on a pseudo-terminal peer in
// responder mode, for the tests of their drivers: an inertial unit with
// fixed-length replies, a magnetic tracker that streams records, and a
// pan-tilt-zoom head that answers framed packets with a status.
#ifndef DRAVEX_TEST_POSE_EMULATORS_H
#define DRAVEX_TEST_POSE_EMULATORS_H

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "dravex_test/byte_peer.h"

namespace dravex_test {

// A 3DM-G: each command byte of the table gets its reply (firmware 1234 and
// Euler angles of 0 to start with).
class ImuSensor {
 public:
  explicit ImuSensor(PtyPeer& dev);
  ~ImuSensor();
  // The 11-byte reply to 0x0E with the three angle words.
  static Bytes Euler(uint16_t roll, uint16_t pitch, uint16_t yaw);
  void Reply(uint8_t cmd, const Bytes& reply);
  void Silent(bool silent);

 private:
  PtyPeer& dev_;
  std::mutex m_;
  std::map<uint8_t, Bytes> replies_;
  bool silent_ = false;
};

// A Flock of Birds: "B" is answered with one record, "O" 3 with the scaling
// word, "Y" with nothing, and 0x40 starts the stream, whose records the test
// sends (Record builds them).
class BirdTracker {
 public:
  explicit BirdTracker(PtyPeer& dev);
  ~BirdTracker();
  // The 12 bytes of a record of six words (the low two bits of each are
  // lost); only the first byte has bit 7 set.
  static Bytes Record(const int16_t words[6]);
  // A record of x, y, z in millimetres at the range (914.4 or 1828.8) and
  // three angles in degrees.
  static Bytes Record(double range, double x, double y, double z, double a1, double a2, double a3);
  void Scaling(const Bytes& answer);  // the two bytes of the scaling word
  void Silent(bool silent);
  bool Streaming();
  // The commands received, one byte each (with the 3 after "O").
  Bytes Commands();

 private:
  PtyPeer& dev_;
  std::mutex m_;
  Bytes scaling_ = {0x00, 0x00};
  bool silent_ = false, streaming_ = false;
  Bytes commands_;
};

// A VC-C4 head: packets FF ... EF are answered FE 30 30 <status> ... EF,
// commands with 6 bytes, the pan-tilt (63) and zoom (A4) queries with 14
// bytes carrying the counts the test set. The status is "0" unless the
// test made a command code busy ("1") for its next answers.
class CanonHead {
 public:
  explicit CanonHead(PtyPeer& dev);
  ~CanonHead();
  void SetPanTilt(uint16_t pan_count, uint16_t tilt_count);
  void SetZoom(uint16_t count);
  // The next n answers to code report busy (-1: every one).
  void Busy(uint8_t code, int n);
  // Command answers get this many bytes (6 is right).
  void CommandAnswerLength(size_t n);
  void Silent(bool silent);
  // The packets received, whole.
  std::vector<Bytes> Packets();

 private:
  size_t Respond(const Bytes& p, Bytes* a);
  PtyPeer& dev_;
  std::mutex m_;
  uint16_t pan_ = 0x8000, tilt_ = 0x8000, zoom_ = 0;
  std::map<uint8_t, int> busy_;
  size_t command_length_ = 6;
  bool silent_ = false;
  std::vector<Bytes> packets_;
};

}  // namespace dravex_test

#endif
