// The MotionMind controller on a byte peer: packet framing by opcode, the
// read replies and their checksums, and the faults a test can ask for.
#include "dravex_test/motionmind_emulator.h"

#include <time.h>

#include <chrono>

namespace dravex_test {

namespace {

// Time stamps for the recorded packets, in seconds; setting the system clock does not disturb the
// differences between them.
double Monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The sum modulo 256, as the cast keeps only the low byte.
uint8_t Sum(const Bytes& b) {
  unsigned s = 0;
  for (uint8_t x : b) s += x;
  return (uint8_t)s;
}

// The length of the packet an opcode starts; 1 for a byte that starts none.
size_t PacketLength(uint8_t opcode) {
  switch (opcode) {
    case 21:
    case 26:
      return 7;
    case 24:
      return 8;
    default:
      return 1;
  }
}

}  // namespace

MotionMindEmulator::MotionMindEmulator(BytePeer& peer, uint8_t address)
    : peer_(peer), address_(address) {
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

MotionMindEmulator::~MotionMindEmulator() { peer_.SetResponder(nullptr); }

void MotionMindEmulator::SetCounts(int32_t counts) {
  std::lock_guard<std::mutex> g(mutex_);
  counts_ = counts;
}

void MotionMindEmulator::SetStatus(uint16_t word) {
  std::lock_guard<std::mutex> g(mutex_);
  status_ = word;
}

void MotionMindEmulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> g(mutex_);
  silent_ = silent;
}

// Stays armed until a reply is actually built; packets that get no answer do not use it up.
void MotionMindEmulator::CorruptNextChecksum() {
  std::lock_guard<std::mutex> g(mutex_);
  corrupt_ = true;
}

void MotionMindEmulator::PrefixNextReply(const Bytes& garbage) {
  std::lock_guard<std::mutex> g(mutex_);
  prefix_ = garbage;
}

void MotionMindEmulator::SplitReplies(size_t chunk) {
  std::lock_guard<std::mutex> g(mutex_);
  split_ = chunk;
}

std::vector<MotionMindEmulator::Packet> MotionMindEmulator::Packets() const {
  std::lock_guard<std::mutex> g(mutex_);
  return packets_;
}

// Looks through all the packets recorded so far, so one that arrived before the call satisfies it
// at once.
bool MotionMindEmulator::WaitPacket(const Bytes& packet, double timeout) const {
  std::unique_lock<std::mutex> g(mutex_);
  return cond_.wait_for(g, std::chrono::duration<double>(timeout), [&] {
    for (const Packet& p : packets_)
      if (p.bytes == packet) return true;
    return false;
  });
}

// Takes one packet per call, its length set by the first byte, and returns 0 while it is
// incomplete. Every packet is recorded, but only opcode 26 with this address gets a reply. Needs
// at least one pending byte.
size_t MotionMindEmulator::Take(const Bytes& pending, Bytes* answer) {
  size_t n = PacketLength(pending[0]);
  if (pending.size() < n) return 0;
  Bytes packet(pending.begin(), pending.begin() + (ptrdiff_t)n);
  Bytes reply;
  size_t split = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    packets_.push_back(Packet{packet, Monotonic()});
    cond_.notify_all();
    if (n == 7 && packet[0] == 26 && packet[1] == address_ && !silent_) {
      if (packet[2] == 1) {
        // The unsigned copy makes the shifts well defined for negative counts: -2 goes out low
        // byte first as FE FF FF FF.
        uint32_t c = (uint32_t)counts_;
        reply = {address_, (uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), (uint8_t)(c >> 24)};
      } else if (packet[4] == 1) {
        reply = {address_, (uint8_t)status_, (uint8_t)(status_ >> 8)};
      }
      if (!reply.empty()) {
        // The checksum covers the address and the payload, so it is taken before the garbage goes
        // in front. Address 1 with counts 258 gives 01 02 01 00 00 and the sum 04, or 05 when
        // corrupted.
        reply.push_back((uint8_t)(Sum(reply) + (corrupt_ ? 1 : 0)));
        corrupt_ = false;
        reply.insert(reply.begin(), prefix_.begin(), prefix_.end());
        prefix_.clear();
      }
    }
    split = split_;
  }
  // Chunked replies are sent directly, with the mutex released, and the answer stays empty so that
  // nothing goes out twice.
  if (split && !reply.empty())
    peer_.Send(reply, split, 0.002);
  else
    *answer = reply;
  return n;
}

}  // namespace dravex_test
