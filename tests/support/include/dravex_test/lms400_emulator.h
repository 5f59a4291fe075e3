// A SICK LMS400 scanner on a loopback TCP listener, speaking the framing of
// the driver's protocol class (server/drivers/laser/sicklms400/README.md):
// it records each call with its arguments, answers as the scanner would,
// can refuse any call or drop the connection when one comes, and streams
// scans while measuring is on.
//
//   dravex_test::TcpListenerPeer net;
//   dravex_test::Lms400Emulator scanner(net);
//   scanner.Refuse("SetResolutionAndFrequency");
//   ... "port = " + std::to_string(net.Port()) ...
//   ASSERT_TRUE(scanner.WaitCall("StartMeasurement"));
#ifndef DRAVEX_TEST_LMS400_EMULATOR_H
#define DRAVEX_TEST_LMS400_EMULATOR_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dravex_test/byte_peer.h"

namespace dravex_test {

class Lms400Emulator {
 public:
  struct Call {
    std::string name;
    // As sent; SetUserLevel's password decoded.
    std::vector<std::string> args;
  };

  explicit Lms400Emulator(TcpListenerPeer& peer, double scan_period = 0.02);
  ~Lms400Emulator();
  Lms400Emulator(const Lms400Emulator&) = delete;
  Lms400Emulator& operator=(const Lms400Emulator&) = delete;

  // The call is answered with a refusal (or again accepted).
  void Refuse(const std::string& name, bool refuse = true);
  // When the call comes next, the connection is closed unanswered.
  void DropOn(const std::string& name);
  // The service level is granted only with this password ("": any).
  void SetPassword(const std::string& password);
  void SetMac(const std::string& text);
  // What GetConfiguration answers: frequency, resolution, start, range.
  void SetConfiguration(double frequency, double resolution, double start, double range);
  // The ranges (mm) of the scans streamed.
  void SetRanges(const std::vector<int>& ranges_mm);

  // Calls are taken and recorded but nothing is sent back, scans neither.
  void SetSilent(bool silent) { silent_ = silent; }

  // The scanner switched off (listener and connection closed) and on.
  void Stop();
  bool Start();

  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(const std::string& name) const;
  int Count(const std::string& name) const;
  void ClearCalls();
  bool WaitCall(const std::string& name, int count = 1, double timeout = 5.0) const;
  int ScansSent() const { return scans_sent_.load(); }
  bool Measuring() const { return measuring_.load(); }

  // A frame of the protocol around text.
  static Bytes Frame(const std::string& text);

 private:
  size_t Take(const Bytes& pending, Bytes* answer);
  std::string Answer(const Call& call, bool* drop);

  TcpListenerPeer& peer_;
  double period_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  std::vector<Call> calls_;
  std::set<std::string> refused_;
  std::set<std::string> drop_on_;
  std::string password_;
  std::string mac_ = "00:06:77:01:02:03";
  double config_[4] = {360, 0.25, 55, 70};
  std::vector<int> ranges_ = std::vector<int>(281, 1500);
  bool drop_ = false;  // the stream thread closes the connection
  int connection_ = 0;  // connections seen by the stream thread
  std::atomic<bool> measuring_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> scans_sent_{0};
  uint32_t scan_id_ = 0;
  std::thread thread_;
};

}  // namespace dravex_test

#endif
