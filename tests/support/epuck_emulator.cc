// The e-puck's robot-side program on a byte peer: one whole request at a
// time, integers little-endian.
#include "dravex_test/epuck_emulator.h"

#include <chrono>

namespace dravex_test {

namespace {

// Reads four bytes, lowest first; the caller makes sure they are there. The bytes are widened to
// unsigned before shifting, as a high byte shifted by 24 would overflow an int.
int32_t Le32(const Bytes& b, size_t at) {
  return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                   (uint32_t)b[at + 3] << 24);
}

}  // namespace

// The inverse of Le32: 258 becomes 2, 1, 0, 0.
Bytes EpuckEmulator::Int(int32_t v) {
  uint32_t u = (uint32_t)v;
  return Bytes{(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
}

EpuckEmulator::EpuckEmulator(BytePeer& peer) : peer_(peer) {
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

// Waits for a Take under way before the members go.
EpuckEmulator::~EpuckEmulator() { peer_.SetResponder(nullptr); }

void EpuckEmulator::SetVersion(uint32_t v) {
  std::lock_guard<std::mutex> l(mutex_);
  version_ = v;
}

void EpuckEmulator::SetCameraVersion(uint32_t v) {
  std::lock_guard<std::mutex> l(mutex_);
  camera_version_ = v;
}

// Each request 20 uses up one pair, right first; with the queue empty the answer is two zeros.
void EpuckEmulator::QueueSteps(int32_t right, int32_t left) {
  std::lock_guard<std::mutex> l(mutex_);
  steps_.emplace_back(right, left);
}

void EpuckEmulator::SetIR(const std::array<int32_t, 8>& readings) {
  std::lock_guard<std::mutex> l(mutex_);
  ir_ = readings;
}

// From now on this image is sent whatever the camera settings say.
void EpuckEmulator::SetImage(const Bytes& image) {
  std::lock_guard<std::mutex> l(mutex_);
  image_ = image;
  have_image_ = true;
}

void EpuckEmulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> l(mutex_);
  silent_ = silent;
}

std::vector<int32_t> EpuckEmulator::CameraSettings() const {
  std::lock_guard<std::mutex> l(mutex_);
  return camera_settings_;
}

// Requests are counted in silence too. Code 0 also collects the bytes that looked like a handshake
// but were not.
int EpuckEmulator::Count(uint8_t code) const {
  std::lock_guard<std::mutex> l(mutex_);
  return counts_[code];
}

bool EpuckEmulator::WaitCount(uint8_t code, int n, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, std::chrono::duration<double>(timeout),
                        [&] { return counts_[code] >= n; });
}

int EpuckEmulator::Unknown() const {
  std::lock_guard<std::mutex> l(mutex_);
  return unknown_;
}

// Takes one whole request and returns its length, or 0 to wait for more. The responder is never
// called with nothing pending, so p[0] exists.
size_t EpuckEmulator::Take(const Bytes& p, Bytes* answer) {
  std::lock_guard<std::mutex> l(mutex_);
  // The 28 bytes after request 2 are seven integers without a code in front. They must be dealt
  // with before the switch, which would take their first byte for a request.
  if (camera_pending_) {
    if (p.size() < 28) return 0;
    camera_pending_ = false;
    camera_settings_.clear();
    for (size_t i = 0; i < 7; ++i) camera_settings_.push_back(Le32(p, 4 * i));
    Record(Bytes(p.begin(), p.begin() + 28));
    if (!silent_) answer->push_back(0);
    return 28;
  }
  size_t len = 1;
  switch (p[0]) {
    case 1: len = 4; break;    // the handshake: the integer 1
    case 19: len = 9; break;   // two wheel speeds
    case 24: len = 3; break;   // two LED bytes
    default: break;
  }
  if (p.size() < len) return 0;
  Bytes request(p.begin(), p.begin() + (ptrdiff_t)len);
  uint8_t code = p[0];
  // Four bytes starting with 1 need not be the integer 1: 1, 2, 0, 0 is 513. Then one byte is
  // dropped as unknown, and the 2 is read as a request on the next call.
  if (code == 1 && Le32(p, 0) != 1) {
    len = 1;  // not the handshake after all
    request.resize(1);
    code = 0;
  }
  Record(request);
  counts_[code]++;
  cond_.notify_all();
  Bytes out;
  switch (code) {
    case 1:
      out = Int((int32_t)version_);
      break;
    case 2:
      out = Int((int32_t)camera_version_);
      // Set even in silence, so the settings that follow are still read as such.
      camera_pending_ = true;
      break;
    case 19: case 21: case 24:
      out.push_back(0);
      break;
    case 20: {
      std::pair<int32_t, int32_t> s{0, 0};
      if (!steps_.empty()) {
        s = steps_.front();
        steps_.pop_front();
      }
      out = Int(s.first);
      Bytes b = Int(s.second);
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case 22:
      for (int32_t r : ir_) {
        Bytes b = Int(r);
        out.insert(out.end(), b.begin(), b.end());
      }
      break;
    case 23:
      if (have_image_) {
        out = image_;
      } else if (camera_settings_.size() == 7) {
        // Width / factor x height / factor, one byte a pixel in grey.
        const std::vector<int32_t>& c = camera_settings_;
        // With a width of 320, a height of 240, both factors 8 and a last setting of 0, the image
        // is 40 x 30 x 1 = 1200 zero bytes; any other last setting doubles it.
        size_t bytes = c[6] == 0 ? 1 : 2;
        // Guards the divisions; with a factor of 0 or less the answer stays empty.
        if (c[4] > 0 && c[5] > 0)
          out.assign((size_t)(c[2] / c[4]) * (size_t)(c[3] / c[5]) * bytes, 0);
      }
      break;
    default:
      unknown_++;
      break;
  }
  if (!silent_) *answer = out;
  return len;
}

}  // namespace dravex_test
