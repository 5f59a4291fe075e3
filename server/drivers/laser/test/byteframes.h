// Builders of the frames the byte-stream scanners send, for tests: S3000
// telegrams, LD-MRS messages and NAV200 frames made from a few fields, with
// their check values computed here (bit by bit, apart from the drivers'
// table arithmetic).
#ifndef DRAVEX_TEST_BYTEFRAMES_H
#define DRAVEX_TEST_BYTEFRAMES_H

#include <stdint.h>

#include <vector>

namespace byteframes {

using Bytes = std::vector<uint8_t>;

inline uint16_t Crc16CcittFalse(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= (uint16_t)(p[i] << 8);
    for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  }
  return crc;
}

// An S3000 telegram of the given type carrying readings (raw words, the
// distance in centimetres in the low 13 bits).
inline Bytes S3000Telegram(const std::vector<uint16_t>& readings, uint8_t type = 0xBB) {
  uint16_t words = (uint16_t)(readings.size() + 11);
  Bytes t(6, 0);
  t.push_back((uint8_t)(words >> 8));
  t.push_back((uint8_t)words);
  for (int i = 0; i < 12; i++) t.push_back((uint8_t)(0x10 + i));
  t.push_back(type);
  t.push_back(type);
  t.push_back(0x33);
  t.push_back(0x44);
  for (uint16_t r : readings) {
    t.push_back((uint8_t)r);
    t.push_back((uint8_t)(r >> 8));
  }
  uint16_t crc = Crc16CcittFalse(t.data() + 4, t.size() - 4);
  t.push_back((uint8_t)crc);
  t.push_back((uint8_t)(crc >> 8));
  return t;
}

// n readings of cm centimetres each.
inline Bytes S3000Scan(size_t n, uint16_t cm = 100) {
  return S3000Telegram(std::vector<uint16_t>(n, cm));
}

inline void PutBe(Bytes* b, size_t at, uint32_t v, int len) {
  for (int i = 0; i < len; i++) (*b)[at + i] = (uint8_t)(v >> (8 * (len - 1 - i)));
}

// An LD-MRS message: the 24-byte header (magic, body size, data type) and
// the body.
inline Bytes LdmrsMessage(uint16_t data_type, const Bytes& body) {
  Bytes m(24, 0);
  m[0] = 0xAF;
  m[1] = 0xFE;
  m[2] = 0xC0;
  m[3] = 0xC2;
  PutBe(&m, 8, (uint32_t)body.size(), 4);
  PutBe(&m, 14, data_type, 2);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

struct LdmrsPoint {
  uint8_t layer;
  uint8_t echo;
  int16_t angle;  // 1/32 degree
  uint16_t range;  // centimetres
  uint16_t intensity;
};

// A scan data message (type 0x2201) with its points.
inline Bytes LdmrsScan(uint16_t scan_number, const std::vector<LdmrsPoint>& points) {
  Bytes body(46 + 24 * points.size(), 0);
  PutBe(&body, 6, scan_number, 2);
  PutBe(&body, 34, (uint32_t)points.size(), 2);
  for (size_t i = 0; i < points.size(); i++) {
    size_t at = 46 + 24 * i;
    body[at + 2] = points[i].layer;
    body[at + 3] = points[i].echo;
    PutBe(&body, at + 4, (uint16_t)points[i].angle, 2);
    PutBe(&body, at + 6, points[i].range, 2);
    PutBe(&body, at + 8, points[i].intensity, 2);
  }
  return LdmrsMessage(0x2201, body);
}

// A NAV200 frame: start byte, length, mode and function letters, data and
// the XOR check byte.
inline Bytes Nav200Frame(char mode, char function, const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + 5);
  f.push_back(0x02);
  f.push_back((uint8_t)(data.size() + 5));
  f.push_back((uint8_t)mode);
  f.push_back((uint8_t)function);
  for (uint8_t b : data) f.push_back(b);
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

}  // namespace byteframes

#endif
