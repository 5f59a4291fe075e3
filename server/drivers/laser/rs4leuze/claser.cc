#include "claser.h"

#include <string.h>

#include "dravex/error.h"

namespace {
// Bytes sync reads at most while looking for the start of a telegram: two
// telegrams of the longest kind.
const int kSyncLimit = 2 * (2 * RS4_MAX_READINGS + 32);
}  // namespace

Claser::Claser(int count) : count_(count) {
  if (count_ < 0) count_ = 0;
  if (count_ > RS4_MAX_READINGS) count_ = RS4_MAX_READINGS;
  memset(scan_data_, 0, sizeof scan_data_);
}

Claser::~Claser() { closeSerial(); }

void Claser::openSerial(bool* ok, int speed, const char* path) {
  lost_ = false;
  SerialSettings s;
  s.speed = (speed_t)speed;
  s.data_bits = 8;
  s.parity = 'N';
  s.stop_bits = 1;
  if (line_.Open(path, s) != 0) {
    DRAVEX_ERROR("error   : Claser, Error opening serial port\n");
    *ok = false;
    return;
  }
  line_.Flush(TCIOFLUSH);
}

void Claser::closeSerial() { line_.Close(); }

int Claser::readByte() {
  int r = SerialLine::WaitInput(line_.fd(), 1.0);
  if (r == 0) return -1;
  unsigned char b;
  if (r < 0 || line_.Read(&b, 1, 0) != 1) {
    // Ready without a byte: end of file, or the device is gone.
    if (!lost_) DRAVEX_ERROR("error   : Claser, Error reading serial port\n");
    lost_ = true;
    return -1;
  }
  return b;
}

int Claser::sync() {
  int zeros = 0;
  for (int n = 0; n < kSyncLimit; ++n) {
    int b = readByte();
    if (b < 0) return 1;
    zeros = b == 0 ? zeros + 1 : 0;
    if (zeros == 3) return 0;
  }
  return 1;
}

int Claser::scanRead() {
  // Reads one byte into v, giving up the telegram when none comes.
  int v = 0;
#define RS4_NEXT()              \
  do {                          \
    if ((v = readByte()) < 0) { \
      return 1;                 \
    }                           \
  } while (0)

  int h0, h1;
  RS4_NEXT();
  h0 = v;
  RS4_NEXT();
  h1 = v;
  if (h0 != 0 || h1 != 0) {
    DRAVEX_ERROR("error   : Error reading Laser message header\n");
    return 1;
  }
  RS4_NEXT();  // not interpreted
  RS4_NEXT();
  int flags = v;
  if ((flags & 3) == 2 || (flags & 3) == 3) RS4_NEXT();
  if ((flags & 3) == 3) RS4_NEXT();
  if (flags & 0x20)
    for (int i = 0; i < 8; ++i) RS4_NEXT();
  // The scan number, each byte followed by its separator.
  for (int i = 0; i < 4; ++i) {
    RS4_NEXT();
    RS4_NEXT();
    if (v != 0xFE) {
      DRAVEX_ERROR("error   : Error reading Laser message header\n");
      return 1;
    }
  }
  for (int i = 0; i < 5; ++i) RS4_NEXT();
  double readings[RS4_MAX_READINGS];
  for (int i = 0; i < count_; ++i) {
    RS4_NEXT();
    int high = v;
    RS4_NEXT();
    int low = v & ~1;
    readings[i] = (high * 256 + low) / 1000.0;
  }
  RS4_NEXT();  // closing byte, not compared
#undef RS4_NEXT
  memcpy(scan_data_, readings, sizeof(double) * (size_t)count_);
  return 0;
}

int Claser::runLaser() {
  if (!line_.IsOpen()) return 1;
  int r = SerialLine::WaitInput(line_.fd(), 1.0);
  if (r < 0) {
    lost_ = true;
    return 1;
  }
  if (r == 0) {
    DRAVEX_ERROR("error   : Laser disconnected!!!!!!!!!!!!!!!!\n");
    return 1;
  }
  if (sync() != 0) return 1;
  return scanRead();
}
