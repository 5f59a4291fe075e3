// A CMUcam2 camera played on a byte peer's responder mode, speaking the
// camera library's line protocol (server/drivers/mixed/cmucam2/README.md).
// It answers tracking per colour box as the test scripts it (a packet, or 0
// pixels), holds the servo positions, serves frames of a given size, logs
// every command line and can fall silent or answer badly.
//
//   dravex_test::PtyPeer dev;
//   dravex_test::Cmucam2Emulator cam(dev);
//   cam.SetTracking({100, 200, 0, 50, 10, 30}, {40, 60, 10, 50, 70, 80, 50, 9});
//   ... "devicepath = " + dev.SlavePath() ...
//   ASSERT_TRUE(cam.WaitCommand(dravex_test::BytesOf("SV 0 -30")));
#ifndef DRAVEX_TEST_CMUCAM2_EMULATOR_H
#define DRAVEX_TEST_CMUCAM2_EMULATOR_H

#include <array>
#include <map>
#include <string>

#include "dravex_test/byte_peer.h"
#include "dravex_test/robot_emulators.h"

namespace dravex_test {

class Cmucam2Emulator : public CommandLog {
 public:
  using Colour = std::array<int, 6>;  // rmin, rmax, gmin, gmax, bmin, bmax
  using Packet = std::array<int, 8>;  // as the "T" line carries it

  explicit Cmucam2Emulator(BytePeer& peer);
  ~Cmucam2Emulator();

  // The packet sent after tracking of that box starts; others get 0 pixels.
  void SetTracking(const Colour& colour, const Packet& packet);
  // Tracking packets become lines that are no packet.
  void SetMalformedTracking(bool malformed);
  void SetServo(int servo, int position);
  int Servo(int servo) const;
  // Frames of that size: pixel (column j, row i) is j, i, j + i (low bytes).
  // The peer writes an answer whole before it reads on, so a test that
  // stops the driver while it reads a large frame should end on a small
  // one.
  void SetFrame(int width, int height);
  // The imager settings are refused.
  void SetRefuseImager(bool refuse);
  // Takes commands but answers nothing.
  void SetSilent(bool silent);

  // Every command line, without its '\r'.
  std::vector<std::string> Lines() const;
  bool WaitLine(const std::string& line, int count = 1, double timeout = 5.0) const;
  int CountLine(const std::string& line) const;

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  BytePeer& peer_;
  std::map<Colour, Packet> tracking_;
  bool malformed_ = false;
  int servo_[2] = {0, 0};
  int frame_w_ = 80, frame_h_ = 143;
  bool refuse_imager_ = false;
  bool silent_ = false;
};

}  // namespace dravex_test

#endif
