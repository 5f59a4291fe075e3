/*
 * Plays a range scanner on a TCP listener: it answers framed text commands with ACK or NAK and
 * streams made-up scans. Two paths share the state under mutex_. The peer's responder runs Take,
 * which cuts one command out of the bytes, lets Answer decide the reply and records the call. The
 * emulator's own thread wakes once per period, sends a scan while measuring is on, and carries out
 * the disconnects that Answer requests through drop_. Tests set the faults and data beforehand and
 * then wait on the recorded calls.
 */
#include "dravex_test/lms400_emulator.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

namespace dravex_test {

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Each pair of hex digits becomes one byte, so "4142" gives "AB"; a last digit without a partner
// is dropped.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
  return out;
}

}  // namespace

Bytes Lms400Emulator::Frame(const std::string& text) {
  Bytes b(text.size() + 2);
  b.front() = 0x02;
  std::copy(text.begin(), text.end(), b.begin() + 1);
  b.back() = 0x03;
  return b;
}

Lms400Emulator::Lms400Emulator(TcpListenerPeer& peer, double scan_period)
    : peer_(peer), period_(scan_period) {
  // The return value of Take tells the peer how many pending bytes are used up; 0 keeps them until
  // more arrive.
  peer_.SetResponder([this](const Bytes& pending, Bytes* answer) { return Take(pending, answer); });
  thread_ = std::thread([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::duration<double>(period_));
      bool drop;
      std::string scan;
      {
        // The lock covers only the decision and the text of the scan. Closing and sending come
        // after it is released, so a command in Take need not wait for them.
        std::lock_guard<std::mutex> l(mutex_);
        // A new connection starts with measuring off, as after a restart.
        if (peer_.Connections() != connection_) {
          connection_ = peer_.Connections();
          measuring_ = false;
        }
        drop = drop_;
        drop_ = false;
        // With id 7, start 55, resolution 0.25 and ranges 1000 and 1001 the text is "SCAN 7
        // 55.000000 0.250000 2 1000 1001 0".
        if (measuring_ && !drop && !silent_) {
          scan = "SCAN " + std::to_string(++scan_id_) + " " + std::to_string(config_[2]) + " " +
                 std::to_string(config_[1]) + " " + std::to_string(ranges_.size());
          for (int r : ranges_) scan += " " + std::to_string(r);
          scan += " 0";
        }
      }
      // The command that caused the drop got no answer; the connection goes here, up to a period
      // later, and listening resumes for the next client.
      if (drop) {
        measuring_ = false;
        peer_.CloseAll();
        peer_.Listen();
        continue;
      }
      if (!scan.empty() && peer_.Send(Frame(scan))) ++scans_sent_;
    }
  });
}

Lms400Emulator::~Lms400Emulator() {
  // The loop tests stop_ once per turn, so the join can take a whole period. The responder
  // captures this and must be cleared before the object goes.
  stop_ = true;
  thread_.join();
  peer_.SetResponder(nullptr);
}

void Lms400Emulator::Refuse(const std::string& name, bool refuse) {
  std::lock_guard<std::mutex> l(mutex_);
  if (refuse)
    refused_.insert(name);
  else
    refused_.erase(name);
}

// Works once per call: Answer erases the name when the command arrives, so the same command after
// a reconnect is answered normally.
void Lms400Emulator::DropOn(const std::string& name) {
  std::lock_guard<std::mutex> l(mutex_);
  drop_on_.insert(name);
}

void Lms400Emulator::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> l(mutex_);
  password_ = password;
}

void Lms400Emulator::SetMac(const std::string& text) {
  std::lock_guard<std::mutex> l(mutex_);
  mac_ = text;
}

void Lms400Emulator::SetConfiguration(double frequency, double resolution, double start,
                                      double range) {
  std::lock_guard<std::mutex> l(mutex_);
  config_[0] = frequency;
  config_[1] = resolution;
  config_[2] = start;
  config_[3] = range;
}

void Lms400Emulator::SetRanges(const std::vector<int>& ranges_mm) {
  std::lock_guard<std::mutex> l(mutex_);
  ranges_ = ranges_mm;
}

void Lms400Emulator::Stop() {
  measuring_ = false;
  peer_.CloseAll();
}

bool Lms400Emulator::Start() { return peer_.Listen(); }

std::vector<Lms400Emulator::Call> Lms400Emulator::Calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

std::vector<Lms400Emulator::Call> Lms400Emulator::CallsOf(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& c : Calls())
    if (c.name == name) out.push_back(c);
  return out;
}

int Lms400Emulator::Count(const std::string& name) const { return (int)CallsOf(name).size(); }

void Lms400Emulator::ClearCalls() {
  std::lock_guard<std::mutex> l(mutex_);
  calls_.clear();
}

// Calls recorded before the wait count too, so it returns at once when enough are there; use
// ClearCalls first to wait for new ones.
bool Lms400Emulator::WaitCall(const std::string& name, int count, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, std::chrono::duration<double>(timeout), [&] {
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const Call& c) { return c.name == name; }) >= count;
  });
}

// The order of the tests matters: a drop wins over a refusal, and a refused command returns before
// it can switch measuring on or off.
std::string Lms400Emulator::Answer(const Call& call, bool* drop) {
  // Called with mutex_ held.
  if (drop_on_.erase(call.name)) {
    *drop = true;
    return "";
  }
  if (refused_.count(call.name)) return "NAK " + call.name;
  if (call.name == "SetUserLevel" &&
      !(password_.empty() || (call.args.size() == 2 && call.args[1] == password_)))
    return "NAK " + call.name;
  if (call.name == "StartMeasurement") measuring_ = true;
  if (call.name == "StopMeasurement") measuring_ = false;
  if (call.name == "GetConfiguration") {
    char buf[128];
    snprintf(buf, sizeof buf, "ACK GetConfiguration %g %g %g %g", config_[0], config_[1],
             config_[2], config_[3]);
    return buf;
  }
  if (call.name == "GetMACAddress") return "ACK GetMACAddress " + mac_;
  return "ACK " + call.name;
}

// Consumes everything up to the first 0x03, including stray bytes before the 0x02, and handles one
// command per call.
size_t Lms400Emulator::Take(const Bytes& pending, Bytes* answer) {
  auto etx = std::find(pending.begin(), pending.end(), (uint8_t)0x03);
  if (etx == pending.end()) return 0;
  auto stx = std::find(pending.begin(), etx, (uint8_t)0x02);
  size_t took = (size_t)(etx - pending.begin()) + 1;
  if (stx == etx) return took;  // no frame: garbage
  std::vector<std::string> t = Split(std::string(stx + 1, etx));
  if (t.empty()) return took;
  Call call{t[0], std::vector<std::string>(t.begin() + 1, t.end())};
  // The password travels as hex digits; decoding it here lets Answer compare plain text and Calls
  // show it that way.
  if (call.name == "SetUserLevel" && call.args.size() == 2) call.args[1] = Unhex(call.args[1]);
  std::string reply;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The same test as in the scan thread, needed before Answer: otherwise a StartMeasurement that
    // comes first on a new connection would be undone when the thread notices that connection.
    if (peer_.Connections() != connection_) {
      connection_ = peer_.Connections();
      measuring_ = false;
    }
    bool drop = false;
    reply = Answer(call, &drop);
    if (drop) drop_ = true;
    calls_.push_back(call);
  }
  cond_.notify_all();
  // The reply is empty for a drop. A silent emulator still records the call and changes its state,
  // but sends nothing.
  if (!reply.empty() && !silent_) {
    Bytes f = Frame(reply);
    answer->insert(answer->end(), f.begin(), f.end());
  }
  return took;
}

}  // namespace dravex_test
