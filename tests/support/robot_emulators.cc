// Robots played on a byte peer's responder mode: the iRobot serial command
// interface, the Botrics Obot protocol and the GRASP board.
#include "dravex_test/robot_emulators.h"

#include <algorithm>
#include <chrono>

namespace dravex_test {

namespace {

// Counts fractional seconds, so timeouts such as 0.05 keep their fraction when handed to the
// condition waits.
std::chrono::duration<double> Seconds(double s) { return std::chrono::duration<double>(s); }

// Low byte first, shifted as unsigned so that negative values keep their bit pattern: 300 gives 2C
// 01 00 00 and -2 gives FE FF FF FF.
void PutLe32(Bytes* b, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) b->push_back((uint8_t)(u >> (8 * i)));
}

uint8_t Xor(const Bytes& b) {
  uint8_t x = 0;
  for (uint8_t c : b) x ^= c;
  return x;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<Bytes> CommandLog::Commands() const {
  std::lock_guard<std::mutex> l(mutex_);
  return commands_;
}

void CommandLog::ClearCommands() {
  std::lock_guard<std::mutex> l(mutex_);
  commands_.clear();
}

int CommandLog::CountCommand(const Bytes& command) const {
  std::lock_guard<std::mutex> l(mutex_);
  return (int)std::count(commands_.begin(), commands_.end(), command);
}

// The predicate is tested before the first sleep, so commands recorded earlier count too. The
// count is a total since the last ClearCommands, not a number of new arrivals.
bool CommandLog::WaitCommand(const Bytes& command, int count, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, Seconds(timeout), [&] {
    return std::count(commands_.begin(), commands_.end(), command) >= count;
  });
}

// Takes no lock itself: the caller must already hold mutex_, as the Take methods do. Locking here
// would deadlock, because std::mutex is not recursive.
void CommandLog::Record(const Bytes& command) {
  commands_.push_back(command);
  cond_.notify_all();
}

// ---------------------------------------------------------------------------

SciEmulator::SciEmulator(BytePeer& peer) : peer_(peer) {
  // Take returns how many bytes of p it has used up, and 0 when the command is still incomplete.
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

// The responder holds a pointer to this object, so it is removed before the members go. The peer
// must therefore outlive the emulator.
SciEmulator::~SciEmulator() { peer_.SetResponder(nullptr); }

void SciEmulator::QueuePacket(const Bytes& packet) {
  std::lock_guard<std::mutex> l(mutex_);
  packets_.push_back(packet);
}

void SciEmulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> l(mutex_);
  silent_ = silent;
}

int SciEmulator::Polls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return polls_;
}

bool SciEmulator::WaitPolls(int n, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, Seconds(timeout), [&] { return polls_ >= n; });
}

// The opcode gives the length of the command, and nothing is consumed until that many bytes are
// present. Polls (142) are answered and counted but not logged; other commands are logged and get
// no answer. p must not be empty.
size_t SciEmulator::Take(const Bytes& p, Bytes* answer) {
  size_t len = 1;
  switch (p[0]) {
    case 137: len = 5; break;                   // drive
    case 142: case 141: case 138: case 136: len = 2; break;
    case 139: len = 4; break;                   // LEDs
    case 140:                                   // song
      // The note count is the third byte, so the length is unknown before that. A song of two
      // notes takes 3 + 2 * 2 = 7 bytes.
      if (p.size() < 3) return 0;
      len = 3 + 2 * (size_t)p[2];
      break;
    default: break;
  }
  if (p.size() < len) return 0;
  Bytes cmd(p.begin(), p.begin() + (ptrdiff_t)len);
  std::lock_guard<std::mutex> l(mutex_);
  if (cmd[0] == 142) {
    // A poll met with silence is consumed, but it neither raises polls_ nor uses up a queued
    // packet.
    if (silent_) return len;
    // Once the queue is empty the last packet is repeated, so a single QueuePacket serves later
    // polls until another is queued.
    if (!packets_.empty()) {
      last_ = packets_.front();
      packets_.pop_front();
    }
    *answer = last_;
    ++polls_;
    cond_.notify_all();
    return len;
  }
  Record(cmd);
  return len;
}

// ---------------------------------------------------------------------------

ObotEmulator::ObotEmulator(BytePeer& peer) : peer_(peer) {
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

ObotEmulator::~ObotEmulator() { peer_.SetResponder(nullptr); }

void ObotEmulator::SetOdometry(int32_t left, int32_t right, int32_t left_speed,
                               int32_t right_speed, uint8_t error) {
  std::lock_guard<std::mutex> l(mutex_);
  left_ = left;
  right_ = right;
  left_speed_ = left_speed;
  right_speed_ = right_speed;
  error_ = error;
}

void ObotEmulator::SetBattery(int32_t tenths) {
  std::lock_guard<std::mutex> l(mutex_);
  battery_ = tenths;
}

// A positive count covers that many requests, a negative one lasts until replaced, and 0 restores
// the normal answer. A new call for the same opcode overwrites the old setting.
void ObotEmulator::AnswerNext(uint8_t opcode, uint8_t answer, int count) {
  std::lock_guard<std::mutex> l(mutex_);
  answers_[opcode] = {answer, count};
}

void ObotEmulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> l(mutex_);
  silent_ = silent;
}

void ObotEmulator::CorruptNextOdometry() {
  std::lock_guard<std::mutex> l(mutex_);
  corrupt_ = true;
}

// Decodes the logged 'v' commands in order of arrival. The two values sit at bytes 1 to 4 and 5 to
// 8, low byte first; the tenth byte is not looked at.
std::vector<std::pair<int32_t, int32_t>> ObotEmulator::Speeds() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const Bytes& c : Commands()) {
    if (c.size() != 10 || c[0] != 'v') continue;
    int32_t v[2];
    for (int k = 0; k < 2; ++k) {
      uint32_t u = 0;
      for (int i = 0; i < 4; ++i) u |= (uint32_t)c[1 + 4 * k + i] << (8 * i);
      v[k] = (int32_t)u;
    }
    out.emplace_back(v[0], v[1]);
  }
  return out;
}

// Counts directly in commands_ because Speeds() would lock mutex_ a second time. The deadline is
// fixed at the start, so wakeups caused by other commands do not extend the wait.
bool ObotEmulator::WaitSpeeds(size_t n, double timeout) const {
  auto until = std::chrono::steady_clock::now() + Seconds(timeout);
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    size_t got = 0;
    for (const Bytes& c : commands_)
      if (c.size() == 10 && c[0] == 'v') ++got;
    if (got >= n) return true;
    if (cond_.wait_until(l, until) == std::cv_status::timeout) return false;
  }
}

size_t ObotEmulator::Take(const Bytes& p, Bytes* answer) {
  size_t len = 1;
  switch (p[0]) {
    case 0xFD:
      if (p.size() < 3) return 0;
      // FD FC FB is taken as one three-byte command; an FD followed by anything else is consumed
      // alone and what follows is parsed afresh.
      len = (p[1] == 0xFC && p[2] == 0xFB) ? 3 : 1;
      break;
    case 'a': case 'v': len = 10; break;
    case 0xFA: case 'b': case 'o': case 'e': case 'd': break;
    default: {
      // Not a request of the base: taken and left unanswered.
      std::lock_guard<std::mutex> l(mutex_);
      // Logged as a one-byte command, after which parsing resumes at the very next byte.
      Record(Bytes{p[0]});
      return 1;
    }
  }
  if (p.size() < len) return 0;
  Bytes cmd(p.begin(), p.begin() + (ptrdiff_t)len);
  std::lock_guard<std::mutex> l(mutex_);
  // Logged before the silence check, so a test can still see what was sent to a mute base.
  Record(cmd);
  if (silent_) return len;
  auto odd = answers_.find(cmd[0]);
  // An answer set by AnswerNext replaces the 0x06 and also suppresses the data that 'o' or 'b'
  // would carry.
  if (odd != answers_.end() && odd->second.second != 0) {
    if (odd->second.second > 0) --odd->second.second;
    answer->push_back(odd->second.first);
    return len;
  }
  answer->push_back(0x06);
  Bytes reply;
  if (cmd[0] == 'o') {
    // The odometry reply is 18 bytes after the 0x06: two positions, the right speed, the left
    // speed, the error byte and the XOR of those 17.
    PutLe32(&reply, left_);
    PutLe32(&reply, right_);
    PutLe32(&reply, right_speed_);
    PutLe32(&reply, left_speed_);
    reply.push_back(error_);
    // XOR with a nonzero constant is sure to change the check byte, while the data before it stays
    // intact. The flag is cleared below, so one reply is spoilt per call of CorruptNextOdometry.
    reply.push_back((uint8_t)(Xor(reply) ^ (corrupt_ ? 0x5A : 0)));
    corrupt_ = false;
  } else if (cmd[0] == 'b') {
    PutLe32(&reply, battery_);
    reply.push_back(Xor(reply));
  }
  answer->insert(answer->end(), reply.begin(), reply.end());
  return len;
}

// ---------------------------------------------------------------------------

GraspEmulator::GraspEmulator(BytePeer& peer) : peer_(peer) {
  peer_.SetResponder([this](const Bytes& p, Bytes* a) { return Take(p, a); });
}

GraspEmulator::~GraspEmulator() { peer_.SetResponder(nullptr); }

// Frames data as 0xFF, command, length, data and a sum modulo 256 that leaves out the leading
// 0xFF. Command 0x41 with eight bytes of 2 sums to 0x41 + 8 + 16 = 0x59. The length has one byte,
// so data must not exceed 255 bytes.
Bytes GraspEmulator::Packet(uint8_t command, const Bytes& data) {
  Bytes b;
  b.reserve(data.size() + 4);
  b.push_back(0xFF);
  b.push_back(command);
  b.push_back((uint8_t)data.size());
  for (uint8_t d : data) b.push_back(d);
  unsigned sum = 0;
  for (size_t i = 1; i < b.size(); ++i) sum += b[i];
  b.push_back((uint8_t)sum);
  return b;
}

void GraspEmulator::SetLimits(uint8_t max, uint8_t min, uint8_t centre) {
  std::lock_guard<std::mutex> l(mutex_);
  max_ = max;
  min_ = min;
  centre_ = centre;
}

// Builds ten data bytes, high byte first: three for each count and four for the timer. A count of
// -2 goes out as FF FF FE; values beyond 24 signed bits lose their top byte.
void GraspEmulator::QueueEncoders(int32_t left, int32_t right, uint32_t timer) {
  Bytes d;
  for (int32_t v : {left, right})
    for (int s = 16; s >= 0; s -= 8) d.push_back((uint8_t)((uint32_t)v >> s));
  for (int s = 24; s >= 0; s -= 8) d.push_back((uint8_t)(timer >> s));
  std::lock_guard<std::mutex> l(mutex_);
  encoders_.push_back(d);
}

void GraspEmulator::CorruptNextEncoders() {
  std::lock_guard<std::mutex> l(mutex_);
  corrupt_ = true;
}

int GraspEmulator::EncoderReads() const {
  std::lock_guard<std::mutex> l(mutex_);
  return encoder_reads_;
}

bool GraspEmulator::WaitEncoderReads(int n, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, Seconds(timeout), [&] { return encoder_reads_ >= n; });
}

// Picks the packets that carry exactly one data byte for this channel: 0xFF, channel, 1, value,
// sum. The values come back in the order received.
std::vector<uint8_t> GraspEmulator::Servo(uint8_t channel) const {
  std::vector<uint8_t> out;
  for (const Bytes& c : Commands())
    if (c.size() == 5 && c[1] == channel && c[2] == 1) out.push_back(c[3]);
  return out;
}

bool GraspEmulator::WaitServo(uint8_t channel, size_t n, double timeout) const {
  auto until = std::chrono::steady_clock::now() + Seconds(timeout);
  while (Servo(channel).size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock<std::mutex> l(mutex_);
    // mutex_ is free while Servo counts, because Servo locks it itself. A packet logged between
    // the count and this wait would go unnoticed, so the sleep is capped at 50 ms and the count is
    // repeated.
    cond_.wait_for(l, Seconds(0.05));
  }
  return true;
}

size_t GraspEmulator::Take(const Bytes& p, Bytes* answer) {
  // Dropping one byte at a time lets the parser find the next 0xFF after stray input.
  if (p[0] != 0xFF) return 1;  // not a packet start: skipped
  if (p.size() < 3) return 0;
  // Start, command, length and sum make four bytes around the data.
  size_t len = 4 + (size_t)p[2];
  if (p.size() < len) return 0;
  Bytes pkt(p.begin(), p.begin() + (ptrdiff_t)len);
  std::lock_guard<std::mutex> l(mutex_);
  uint8_t cmd = pkt[1];
  switch (cmd) {
    case 0x41: *answer = Packet(cmd, Bytes(8, max_)); break;
    case 0x42: *answer = Packet(cmd, Bytes(8, min_)); break;
    case 0x43: *answer = Packet(cmd, Bytes(8, centre_)); break;
    case 0x71:
      // With nothing queued the previous reading is sent again.
      if (!encoders_.empty()) {
        last_encoders_ = encoders_.front();
        encoders_.pop_front();
      }
      *answer = Packet(cmd, last_encoders_);
      // The last byte is the sum, so the encoder data stays correct and only the check fails.
      if (corrupt_) answer->back() ^= 0x5A;
      corrupt_ = false;
      ++encoder_reads_;
      cond_.notify_all();
      break;
    // Other commands, servo settings among them, are logged whole and get no reply.
    default: Record(pkt); break;
  }
  return len;
}

}  // namespace dravex_test
