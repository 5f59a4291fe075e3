// A CMUcam2 on a byte peer: one command line at a time.
#include "dravex_test/cmucam2_emulator.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace dravex_test {

// From here on the peer's thread calls Take, while tests use the setters from theirs; mutex_
// stands between them.
Cmucam2Emulator::Cmucam2Emulator(BytePeer& peer) : peer_(peer) {
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

// Removing the responder waits for a Take under way, so none touches the members once they are
// destroyed.
Cmucam2Emulator::~Cmucam2Emulator() { peer_.SetResponder(nullptr); }

// The colour is matched whole: a TC command must carry exactly these numbers to get this packet.
void Cmucam2Emulator::SetTracking(const Colour& colour, const Packet& packet) {
  std::lock_guard<std::mutex> l(mutex_);
  tracking_[colour] = packet;
}

void Cmucam2Emulator::SetMalformedTracking(bool malformed) {
  std::lock_guard<std::mutex> l(mutex_);
  malformed_ = malformed;
}

void Cmucam2Emulator::SetServo(int servo, int position) {
  std::lock_guard<std::mutex> l(mutex_);
  // The mask keeps any number within the two entries: 2 lands on servo 0, 3 on servo 1.
  servo_[servo & 1] = position;
}

int Cmucam2Emulator::Servo(int servo) const {
  std::lock_guard<std::mutex> l(mutex_);
  return servo_[servo & 1];
}

void Cmucam2Emulator::SetFrame(int width, int height) {
  std::lock_guard<std::mutex> l(mutex_);
  frame_w_ = width;
  frame_h_ = height;
}

void Cmucam2Emulator::SetRefuseImager(bool refuse) {
  std::lock_guard<std::mutex> l(mutex_);
  refuse_imager_ = refuse;
}

void Cmucam2Emulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> l(mutex_);
  silent_ = silent;
}

std::vector<std::string> Cmucam2Emulator::Lines() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<std::string> out;
  for (const Bytes& c : commands_) out.emplace_back(c.begin(), c.end());
  return out;
}

bool Cmucam2Emulator::WaitLine(const std::string& line, int count, double timeout) const {
  return WaitCommand(BytesOf(line), count, timeout);
}

int Cmucam2Emulator::CountLine(const std::string& line) const {
  return CountCommand(BytesOf(line));
}

// Takes one line up to its carriage return and returns the bytes used, or 0 while the line is
// incomplete. With servo 1 at 128, "GV 1\r" uses 5 bytes and gives "ACK 128\r".
size_t Cmucam2Emulator::Take(const Bytes& p, Bytes* answer) {
  auto end = std::find(p.begin(), p.end(), '\r');
  if (end == p.end()) return 0;
  std::string line(p.begin(), end);
  size_t taken = (size_t)(end - p.begin()) + 1;
  std::lock_guard<std::mutex> l(mutex_);
  Record(BytesOf(line));
  // A silent camera still takes and records the line, so a test can see what the driver sent
  // without an answer.
  if (silent_) return taken;

  std::istringstream in(line);
  std::string op;
  in >> op;
  std::string out;
  if (op == "SA" || op == "ST") {
    out = "ACK\r";
  } else if (op == "TC") {
    Colour c{};
    // Numbers missing from the line stay 0.
    for (int& v : c) in >> v;
    Packet pk{};
    auto it = tracking_.find(c);
    // A colour nobody set is answered with eight zeros, not refused.
    if (it != tracking_.end()) pk = it->second;
    out = "ACK\r";
    if (malformed_) {
      // Wrong in two ways: too few fields, and one that is not a number.
      out += "T 1 2 three\r";
    } else {
      char t[160];
      snprintf(t, sizeof t, "T %d %d %d %d %d %d %d %d\r", pk[0], pk[1], pk[2], pk[3], pk[4],
               pk[5], pk[6], pk[7]);
      out += t;
    }
  } else if (op == "CR") {
    out = refuse_imager_ ? "NCK\r" : "ACK\r";
  } else if (op == "SV") {
    int servo = 0, position = 0;
    in >> servo >> position;
    servo_[servo & 1] = position;
    out = "ACK\r";
  } else if (op == "GV") {
    int servo = 0;
    in >> servo;
    out = "ACK " + std::to_string(servo_[servo & 1]) + "\r";
  } else if (op == "SF") {
    // The size goes out as text, then the pixels row by row, three bytes each: column, row and
    // their sum, modulo 256. The pixel in column 3 of row 2 is 3, 2, 5, so a swapped axis or
    // channel shows.
    out = "ACK\r" + std::to_string(frame_w_) + " " + std::to_string(frame_h_) + "\r";
    for (int i = 0; i < frame_h_; ++i)
      for (int j = 0; j < frame_w_; ++j) {
        out += (char)(uint8_t)j;
        out += (char)(uint8_t)i;
        out += (char)(uint8_t)(i + j);
      }
  } else {
    // Unknown commands, an empty line among them, are refused.
    out = "NCK\r";
  }
  answer->assign(out.begin(), out.end());
  return taken;
}

}  // namespace dravex_test
