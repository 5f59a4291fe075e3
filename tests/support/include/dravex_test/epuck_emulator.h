// An e-puck's robot-side program played on a byte peer's responder mode. It
// answers the version handshake and the camera set-up, serves the step
// counts, infrared readings and images the test sets, logs every request
// whole (with its arguments) and can fall silent.
//
//   dravex_test::PtyPeer dev;
//   dravex_test::EpuckEmulator robot(dev);
//   robot.QueueSteps(100, 100);          // the next answer to request 20
//   ... "port = " + dev.SlavePath() ...
//   ASSERT_TRUE(robot.WaitCommand({19, 0x04, 0x03, 0, 0, 0x04, 0x03, 0, 0}));
#ifndef DRAVEX_TEST_EPUCK_EMULATOR_H
#define DRAVEX_TEST_EPUCK_EMULATOR_H

#include <stdint.h>

#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "dravex_test/byte_peer.h"
#include "dravex_test/robot_emulators.h"

namespace dravex_test {

class EpuckEmulator : public CommandLog {
 public:
  explicit EpuckEmulator(BytePeer& peer);
  ~EpuckEmulator();

  // The answer to the handshake (300 by default).
  void SetVersion(uint32_t version);
  // The sensor version of the camera set-up (0x6030 by default).
  void SetCameraVersion(uint32_t version);
  // The next answers to the step request, in order; (0, 0) when none.
  void QueueSteps(int32_t right, int32_t left);
  void SetIR(const std::array<int32_t, 8>& readings);
  // The image bytes sent for each image request; without one, zeros of
  // the size the camera set-up asked for.
  void SetImage(const Bytes& image);
  // Takes requests but answers nothing.
  void SetSilent(bool silent);

  // The seven integers of the last camera set-up; empty before one.
  std::vector<int32_t> CameraSettings() const;
  // Requests of that code taken so far.
  int Count(uint8_t code) const;
  bool WaitCount(uint8_t code, int n, double timeout = 5.0) const;
  // Bytes that were no request (each logged alone as well).
  int Unknown() const;

  static Bytes Int(int32_t v);

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  uint32_t version_ = 300, camera_version_ = 0x6030;
  std::deque<std::pair<int32_t, int32_t>> steps_;
  std::array<int32_t, 8> ir_{};
  Bytes image_;
  bool have_image_ = false;
  bool silent_ = false;
  bool camera_pending_ = false;  // the seven integers of a set-up are due
  std::vector<int32_t> camera_settings_;
  int counts_[256] = {};
  int unknown_ = 0;
};

}  // namespace dravex_test

#endif
