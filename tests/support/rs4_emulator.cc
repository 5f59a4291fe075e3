/*
 * Builds telegrams from 16-bit readings and plays a scanner that sends one at a fixed period over
 * a pseudo-terminal. The constructor starts a thread that copies the current telegram under the
 * mutex and sends it, so SetTelegram can swap it at any time. Nothing goes out while the telegram
 * is empty.
 */
#include "dravex_test/rs4_emulator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace dravex_test {

Bytes Rs4Telegram(const std::vector<uint16_t>& readings, uint8_t flags, uint8_t separator,
                  uint32_t scan_number) {
  Bytes t = {0, 0, 0, 0, 0, 0x01, flags};
  if ((flags & 3) == 2 || (flags & 3) == 3) t.push_back(0x11);
  if ((flags & 3) == 3) t.push_back(0x12);
  if (flags & 0x20) t.insert(t.end(), 8, 0x55);
  for (int i = 0; i < 4; ++i) {
    // Setting the low bit costs precision: scan numbers 2 and 3 look the same on the wire.
    t.push_back((uint8_t)(scan_number >> (24 - 8 * i)) | 0x01);  // never a zero byte
    t.push_back(i == 0 ? separator : 0xFE);
  }
  t.insert(t.end(), {0x21, 0x22, 0x23, 0x24, 0x25});
  for (uint16_t r : readings) {
    t.push_back((uint8_t)(r >> 8));
    t.push_back((uint8_t)r);
  }
  t.push_back(0xFF);
  return t;
}

namespace {
const int kUnreadLimit = 2048;
}  // namespace

Rs4Emulator::Rs4Emulator(PtyPeer& peer, double period) : peer_(peer), period_(period) {
  slave_ = open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  thread_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      Bytes t;
      {
        std::lock_guard<std::mutex> l(mutex_);
        t = telegram_;
      }
      int unread = 0;
      // If the reader falls behind, its unread input is thrown away so the terminal's buffer does
      // not fill up.
      if (slave_ >= 0 && ioctl(slave_, TIOCINQ, &unread) == 0 && unread > kUnreadLimit)
        tcflush(slave_, TCIFLUSH);
      if (!t.empty() && peer_.Send(t)) ++sent_;
      // Adding to the previous deadline rather than to the current time keeps the rate free of
      // drift.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(period_));
      std::this_thread::sleep_until(next);
    }
  });
}

Rs4Emulator::~Rs4Emulator() {
  stop_ = true;
  // The thread uses slave_, so it must have ended before the descriptor is closed. The join may
  // last about one period.
  thread_.join();
  if (slave_ >= 0) close(slave_);
}

void Rs4Emulator::SetTelegram(const Bytes& telegram) {
  std::lock_guard<std::mutex> l(mutex_);
  telegram_ = telegram;
}

}  // namespace dravex_test
