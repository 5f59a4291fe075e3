/*
 * Stands in for three serial devices, each behind a pseudo-terminal peer: an orientation sensor, a
 * position tracker and a pan-tilt-zoom camera head. Each constructor installs a responder that
 * consumes one command from the pending bytes and fills in the answer, and each destructor removes
 * it because it refers to the object. The tests' setters and the responder share the state under
 * m_, so answers can be changed while a driver is talking.
 */
#include "dravex_test/pose_emulators.h"

#include <math.h>

#include <algorithm>

namespace dravex_test {

ImuSensor::ImuSensor(PtyPeer& dev) : dev_(dev) {
  replies_[0xF0] = {0xF0, 0x04, 0xD2, 0, 0};  // firmware 1234
  replies_[0x0E] = Euler(0, 0, 0);
  // Commands are single bytes; one without an entry in replies_ is consumed and gets no answer.
  dev_.SetResponder([this](const Bytes& p, Bytes* a) {
    std::lock_guard<std::mutex> l(m_);
    auto r = replies_.find(p[0]);
    if (!silent_ && r != replies_.end()) *a = r->second;
    return (size_t)1;
  });
}

ImuSensor::~ImuSensor() { dev_.SetResponder({}); }

// Angles go high byte first: a roll of 300 is sent as 01 2C.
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
    // 'O' carries a second byte, so it waits for that before anything is recorded.
    if (p[0] == 'O' && p.size() < 2) return 0;
    size_t took = p[0] == 'O' ? 2 : 1;
    // Recorded ahead of the silent test, so Commands() also shows what was left unanswered.
    commands_.insert(commands_.end(), p.begin(), p.begin() + took);
    if (silent_) return took;
    if (p[0] == 'B') {
      streaming_ = false;
      const int16_t zero[6] = {};
      *a = Record(zero);
    } else if (p[0] == 'O' && p[1] == 3) {
      *a = scaling_;
    } else if (p[0] == 0x40) {
      // Only the flag changes here; no record is sent in answer.
      streaming_ = true;
    }
    return took;
  });
}

BirdTracker::~BirdTracker() { dev_.SetResponder({}); }

// Packs each word into two 7-bit bytes, low part first, dropping its two lowest bits: 16384
// becomes 00 20. That leaves the top bit free to mark the first byte of a record, which would make
// it 80 20.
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

// Positions are scaled so that range maps to 32767, and angles so that 180 does. With range 2, an
// x of 1 gives 16384 after rounding. Range must not be zero.
Bytes BirdTracker::Record(double range, double x, double y, double z, double a1, double a2,
                          double a3) {
  const double values[6] = {x / range, y / range, z / range, a1 / 180, a2 / 180, a3 / 180};
  int16_t words[6];
  for (int i = 0; i < 6; ++i) {
    double w = lround(values[i] * 32767);
    // Values past full scale stick at the limit instead of wrapping to the other sign.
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

namespace {

void Hex4(Bytes* out, uint16_t v) {
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)hex[(v >> (12 - 4 * i)) & 0xF]);
}

}  // namespace

CanonHead::CanonHead(PtyPeer& dev) : dev_(dev) {
  dev_.SetResponder([this](const Bytes& p, Bytes* a) { return Respond(p, a); });
}

CanonHead::~CanonHead() { dev_.SetResponder({}); }

void CanonHead::SetPanTilt(uint16_t pan_count, uint16_t tilt_count) {
  std::lock_guard<std::mutex> l(m_);
  pan_ = pan_count;
  tilt_ = tilt_count;
}

void CanonHead::SetZoom(uint16_t count) {
  std::lock_guard<std::mutex> l(m_);
  zoom_ = count;
}

// A positive n makes the next n packets with this code report busy, a negative one lasts until
// changed, and 0 ends it.
void CanonHead::Busy(uint8_t code, int n) {
  std::lock_guard<std::mutex> l(m_);
  busy_[code] = n;
}

void CanonHead::CommandAnswerLength(size_t n) {
  std::lock_guard<std::mutex> l(m_);
  command_length_ = n;
}

void CanonHead::Silent(bool silent) {
  std::lock_guard<std::mutex> l(m_);
  silent_ = silent;
}

std::vector<Bytes> CanonHead::Packets() {
  std::lock_guard<std::mutex> l(m_);
  return packets_;
}

// Bytes before a 0xFF are thrown away one at a time; from there a packet runs to the first 0xEF.
// Packets under six bytes are recorded but not answered.
size_t CanonHead::Respond(const Bytes& p, Bytes* a) {
  if (p[0] != 0xFF) return 1;
  auto end = std::find(p.begin(), p.end(), 0xEF);
  if (end == p.end()) return 0;
  Bytes packet(p.begin(), end + 1);
  std::lock_guard<std::mutex> l(m_);
  packets_.push_back(packet);
  if (silent_ || packet.size() < 6) return packet.size();
  uint8_t code = packet[4];
  uint8_t status = '0';
  auto b = busy_.find(code);
  if (b != busy_.end() && b->second != 0) {
    status = '1';
    if (b->second > 0) --b->second;
  }
  *a = {0xFE, 0x30, 0x30, status, code};
  if (code == 0x63) {
    Hex4(a, pan_);
    Hex4(a, tilt_);
  } else if (code == 0xA4) {
    Hex4(a, zoom_);
    Hex4(a, 0);
  } else {
    while (a->size() + 1 < command_length_) a->push_back(0x30);
    // Leaves room for the closing 0xEF. The resize also shortens: a length of 4 gives FE 30 30 EF.
    a->resize(command_length_ - 1);
  }
  a->push_back(0xEF);
  return packet.size();
}

}  // namespace dravex_test
