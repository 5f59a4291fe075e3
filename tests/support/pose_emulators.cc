#include "dravex_test/pose_emulators.h"

#include <math.h>

namespace dravex_test {

ImuSensor::ImuSensor(PtyPeer& dev) : dev_(dev) {
  replies_[0xF0] = {0xF0, 0x04, 0xD2, 0, 0};  // firmware 1234
  replies_[0x0E] = Euler(0, 0, 0);
  dev_.SetResponder([this](const Bytes& p, Bytes* a) {
    std::lock_guard<std::mutex> l(m_);
    auto r = replies_.find(p[0]);
    if (!silent_ && r != replies_.end()) *a = r->second;
    return (size_t)1;
  });
}

ImuSensor::~ImuSensor() { dev_.SetResponder({}); }

Bytes ImuSensor::Euler(uint16_t roll, uint16_t pitch, uint16_t yaw) {
  return {0x0E, (uint8_t)(roll >> 8), (uint8_t)roll, (uint8_t)(pitch >> 8), (uint8_t)pitch,
          (uint8_t)(yaw >> 8), (uint8_t)yaw, 0, 0, 0x01, 0x00};
}

void ImuSensor::Reply(uint8_t cmd, const Bytes& reply) {
  std::lock_guard<std::mutex> l(m_);
  replies_[cmd] = reply;
}

void ImuSensor::Silent(bool silent) {
  std::lock_guard<std::mutex> l(m_);
  silent_ = silent;
}

BirdTracker::BirdTracker(PtyPeer& dev) : dev_(dev) {
  dev_.SetResponder([this](const Bytes& p, Bytes* a) -> size_t {
    std::lock_guard<std::mutex> l(m_);
    if (p[0] == 'O' && p.size() < 2) return 0;
    size_t took = p[0] == 'O' ? 2 : 1;
    commands_.insert(commands_.end(), p.begin(), p.begin() + took);
    if (silent_) return took;
    if (p[0] == 'B') {
      streaming_ = false;
      const int16_t zero[6] = {};
      *a = Record(zero);
    } else if (p[0] == 'O' && p[1] == 3) {
      *a = scaling_;
    } else if (p[0] == 0x40) {
      streaming_ = true;
    }
    return took;
  });
}

BirdTracker::~BirdTracker() { dev_.SetResponder({}); }

Bytes BirdTracker::Record(const int16_t words[6]) {
  Bytes r;
  for (int i = 0; i < 6; ++i) {
    uint16_t u = (uint16_t)words[i];
    r.push_back((uint8_t)((u >> 2) & 0x7F));
    r.push_back((uint8_t)((u >> 9) & 0x7F));
  }
  r[0] |= 0x80;
  return r;
}

Bytes BirdTracker::Record(double range, double x, double y, double z, double a1, double a2,
                          double a3) {
  const double values[6] = {x / range, y / range, z / range, a1 / 180, a2 / 180, a3 / 180};
  int16_t words[6];
  for (int i = 0; i < 6; ++i) {
    double w = lround(values[i] * 32767);
    words[i] = (int16_t)(w > 32767 ? 32767 : (w < -32768 ? -32768 : w));
  }
  return Record(words);
}

void BirdTracker::Scaling(const Bytes& answer) {
  std::lock_guard<std::mutex> l(m_);
  scaling_ = answer;
}

void BirdTracker::Silent(bool silent) {
  std::lock_guard<std::mutex> l(m_);
  silent_ = silent;
}

bool BirdTracker::Streaming() {
  std::lock_guard<std::mutex> l(m_);
  return streaming_;
}

Bytes BirdTracker::Commands() {
  std::lock_guard<std::mutex> l(m_);
  return commands_;
}

}  // namespace dravex_test
