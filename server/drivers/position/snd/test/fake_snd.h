// A scripted stand-in for the driver that runs the avoidance loop: each Read
// moves to the next scripted scan and pose (and goal, when the step sets
// one); every call is logged; Read after the last step throws EndOfScript,
// which ends the loop.
#ifndef DRAVEX_SND_TEST_FAKE_SND_H
#define DRAVEX_SND_TEST_FAKE_SND_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "snd.h"

namespace snd_test {

struct ScanStep {
  std::vector<double> ranges;
  double max_range = 8.0;
  double res = 0.01;
  double x = 0, y = 0, yaw = 0;
  bool set_goal = false;
  double gx = 0, gy = 0, ga = 0;
};

// Thrown by Read when the script is used up; not a std::exception.
struct EndOfScript {};

struct Call {
  std::string name;
  double a = 0, b = 0, c = 0;
};

class FakeSnd : public snd {
 public:
  // initial: what the driver holds before the first Read.
  FakeSnd(ScanStep initial, std::vector<ScanStep> script)
      : current_(std::move(initial)), script_(std::move(script)) {}

  // Called at the start of each Read with the number of Reads before it;
  // may throw.
  std::function<void(size_t)> on_read;

  void Read() override {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      calls_.push_back({"Read"});
      n = reads_++;
    }
    if (on_read) on_read(n);
    if (next_ >= script_.size()) throw EndOfScript();
    current_ = script_[next_++];
    if (current_.set_goal) {
      pthread_mutex_lock(&goal_mutex);
      goal_x = current_.gx;
      goal_y = current_.gy;
      goal_a = current_.ga;
      pthread_mutex_unlock(&goal_mutex);
    }
  }
  void WaitForNextGoal() override { Log({"WaitForNextGoal"}); }
  int GetCount() override { return (int)current_.ranges.size(); }
  double GetMaxRange() override { return current_.max_range; }
  double GetScanRes() override { return current_.res; }
  double range(int j) override {
    return j >= 0 && j < GetCount() ? current_.ranges[j] : current_.max_range;
  }
  double GetXPos() override { return current_.x; }
  double GetYPos() override { return current_.y; }
  double GetYaw() override { return current_.yaw; }
  void RequestGeom() override { Log({"RequestGeom"}); }
  void SetMotorEnable(int on) override { Log({"SetMotorEnable", (double)on}); }
  void SetOdometry(double x, double y, double a) override { Log({"SetOdometry", x, y, a}); }
  void SetSpeed(double v, double w) override { Log({"SetSpeed", v, w}); }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return calls_;
  }
  // Only the calls of one name.
  std::vector<Call> Calls(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : Calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : Calls()) out.push_back(c.name);
    return out;
  }

 private:
  void Log(Call c) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    calls_.push_back(std::move(c));
  }

  ScanStep current_;
  std::vector<ScanStep> script_;
  size_t next_ = 0;
  mutable std::mutex log_mutex_;
  std::vector<Call> calls_;  // guarded by log_mutex_
  size_t reads_ = 0;         // guarded by log_mutex_
};

}  // namespace snd_test

#endif
