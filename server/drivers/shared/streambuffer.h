// The receive buffer of a driver that parses a device's byte stream out of
// opaque chunks: a fixed capacity, chunks appended whole or not at all, and
// bytes dropped from the front as the parser consumes them.
#ifndef DRAVEX_DRIVERS_STREAMBUFFER_H
#define DRAVEX_DRIVERS_STREAMBUFFER_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

class StreamBuffer {
 public:
  // A capacity of 0 or less holds nothing: every chunk overflows.
  explicit StreamBuffer(int capacity = 0) { Resize(capacity); }
  void Resize(int capacity) {
    capacity_ = std::max(capacity, 0);
    bytes_.assign((size_t)capacity_, 0);
    count_ = 0;
  }

  // Appends the chunk; false when it does not fit, and then everything held
  // is dropped with it (the stream has to be found again anyway).
  bool Append(const uint8_t* data, uint32_t n) {
    // In 64 bits: the chunk's count is the stream's word, not ours.
    if ((int64_t)count_ + n > capacity_) {
      count_ = 0;
      return false;
    }
    if (n) memcpy(bytes_.data() + count_, data, n);
    count_ += (int)n;
    return true;
  }
  void Drop(int n) {
    n = std::max(0, std::min(n, count_));
    memmove(bytes_.data(), bytes_.data() + n, (size_t)(count_ - n));
    count_ -= n;
  }
  void Clear() { count_ = 0; }

  uint8_t* Data() { return bytes_.data(); }
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

 private:
  std::vector<uint8_t> bytes_;
  int capacity_ = 0;
  int count_ = 0;
};

#endif
