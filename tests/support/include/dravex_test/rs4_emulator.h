// A Leuze RS4 scanner on a pseudo-terminal: it sends a measurement telegram
// every 50 ms of its own accord, as the scanner does, whoever listens. What
// nobody reads is thrown away once it fills a few telegrams, as a serial
// line loses what its receiver does not take (and the peer never blocks on
// a full line).
//
//   dravex_test::PtyPeer dev;
//   dravex_test::Rs4Emulator scanner(dev);
//   scanner.SetTelegram(dravex_test::Rs4Telegram(readings));
#ifndef DRAVEX_TEST_RS4_EMULATOR_H
#define DRAVEX_TEST_RS4_EMULATOR_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "dravex_test/byte_peer.h"

namespace dravex_test {

// One telegram: synchronisation and header, the flags byte with the
// optional bytes it announces, the scan number with its separators (the
// first separator is `separator`, the others 0xFE), the readings as given
// (two bytes each, high first) and a closing byte.
Bytes Rs4Telegram(const std::vector<uint16_t>& readings, uint8_t flags = 0,
                  uint8_t separator = 0xFE, uint32_t scan_number = 1);

class Rs4Emulator {
 public:
  explicit Rs4Emulator(PtyPeer& peer, double period = 0.05);
  ~Rs4Emulator();
  Rs4Emulator(const Rs4Emulator&) = delete;
  Rs4Emulator& operator=(const Rs4Emulator&) = delete;
  // What is sent every period from now on; nothing: the scanner is silent.
  void SetTelegram(const Bytes& telegram);
  int Sent() const { return sent_.load(); }

 private:
  PtyPeer& peer_;
  int slave_ = -1;  // looks at the line's input queue, never reads
  double period_;
  std::mutex mutex_;
  Bytes telegram_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace dravex_test

#endif
