#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::CapturedDiagnostics;
using dravex_test::DriverHarness;
using dravex_test::WaitFor;

// A worker that waits for messages without limit and handles them, with
// gates that keep its set-up or clean-up running until a test opens them.
class Worker : public ThreadedDriver {
 public:
  Worker(dravex_devaddr_t addr, int setup_result = 0)
      : ThreadedDriver(nullptr, 0, false, 64), setup_result_(setup_result) {
    if (AddInterface(addr) != 0) SetError(-1);
  }
  int MainSetup() override {
    waiting = false;
    setups++;
    return setup_result_;
  }
  void Main() override {
    for (;;) {
      waiting = true;
      Wait(0);
      waiting = false;
      ProcessMessages();
    }
  }
  void MainQuit() override {
    quits++;
    if (quit_log) (*quit_log)++;
    std::unique_lock<std::mutex> g(gate_mutex);
    gate_cond.wait(g, [this] { return !quit_gate_closed; });
  }
  int State() const { return thread_state; }

  void CloseQuitGate() {
    std::lock_guard<std::mutex> g(gate_mutex);
    quit_gate_closed = true;
  }
  void OpenQuitGate() {
    {
      std::lock_guard<std::mutex> g(gate_mutex);
      quit_gate_closed = false;
    }
    gate_cond.notify_all();
  }

  std::atomic<int> setups{0}, quits{0};
  std::atomic<bool> waiting{false};
  std::atomic<int>* quit_log = nullptr;

 private:
  int setup_result_;
  std::mutex gate_mutex;
  std::condition_variable gate_cond;
  bool quit_gate_closed = false;
};

class ThreadedDriverTest : public ::testing::Test {
 protected:
  // The capture comes first: it must outlive every driver thread.
  CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t addr = h.Addr(DRAVEX_OPAQUE_CODE, 0);

  Worker* Make(int setup_result = 0) {
    auto* w = new Worker(addr, setup_result);
    EXPECT_EQ(w->GetError(), 0);
    return w;
  }
  Device* Dev() { return h.GetDevice(addr); }
};

TEST_F(ThreadedDriverTest, SubscribeStartsTheWorkerAndUnsubscribeStopsItAtItsWait) {
  Worker* w = Make();
  QueuePointer q(false, 8);
  double worst = 0;
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(Dev()->Subscribe(q), 0);
    EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_RUNNING);
    ASSERT_TRUE(WaitFor([&] { return w->waiting.load(); }, 5));
    double t0 = dravex_monotonic_seconds();
    ASSERT_EQ(Dev()->Unsubscribe(q), 0);
    ASSERT_TRUE(WaitFor([&] { return w->State() == DRAVEX_THREAD_STATE_STOPPED; }, 5));
    worst = std::max(worst, dravex_monotonic_seconds() - t0);
    EXPECT_EQ(w->quits, round + 1);
    EXPECT_EQ(w->setups, round + 1);
  }
  printf("slowest stop after unsubscription: %.1f ms\n", worst * 1e3);
  EXPECT_LT(worst, 2.0);
  EXPECT_EQ(diag.CountPrefix("error   : "), 0);
}

TEST_F(ThreadedDriverTest, FailingMainSetupIsReportedAndSkipsMainQuit) {
  Worker* w = Make(-1);
  QueuePointer q(false, 8);
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(Dev()->Subscribe(q), 0);
    ASSERT_TRUE(WaitFor([&] { return w->State() == DRAVEX_THREAD_STATE_STOPPED; }, 5));
    EXPECT_EQ(diag.Count("error   : Driver failed to Setup (-1)\n"), round + 1);
    // The subscription stands although the worker is gone; giving it up
    // reports the stopped state.
    EXPECT_TRUE(w->HasSubscriptions());
    EXPECT_EQ(Dev()->Unsubscribe(q), 0);
  }
  EXPECT_EQ(w->quits, 0);
  EXPECT_EQ(diag.Count("error   : StopThread called when state != running or restarting (0)\n"), 100);
}

TEST_F(ThreadedDriverTest, SubscriptionWhileStoppingRestartsWithAFreshSetup) {
  Worker* w = Make();
  QueuePointer q(false, 8);
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(Dev()->Subscribe(q), 0);
    w->CloseQuitGate();
    ASSERT_EQ(Dev()->Unsubscribe(q), 0);
    ASSERT_TRUE(WaitFor([&] { return w->quits == round + 1; }, 5));  // inside MainQuit
    EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_STOPPING);
    ASSERT_EQ(Dev()->Subscribe(q), 0);
    EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_RESTARTING);
    w->OpenQuitGate();
    ASSERT_TRUE(WaitFor([&] {
      return w->setups == round + 2 && w->waiting.load() &&
             w->State() == DRAVEX_THREAD_STATE_RUNNING;
    }, 5));
    ASSERT_EQ(Dev()->Unsubscribe(q), 0);
    ASSERT_TRUE(WaitFor([&] { return w->State() == DRAVEX_THREAD_STATE_STOPPED; }, 5));
    // Leave the counters as if each round had started once.
    w->setups--;
    w->quits--;
  }
  EXPECT_EQ(diag.CountPrefix("error   : "), 0);
}

TEST_F(ThreadedDriverTest, TerminateAndDeleteReturnOnlyAfterTheWorkerEnded) {
  Worker* w = Make();
  QueuePointer q(false, 8);
  ASSERT_EQ(Dev()->Subscribe(q), 0);
  ASSERT_TRUE(WaitFor([&] { return w->waiting.load(); }, 5));
  EXPECT_EQ(w->Terminate(), 0);
  EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_STOPPED);
  EXPECT_EQ(w->quits, 1);
  EXPECT_FALSE(w->HasSubscriptions());

  // Releasing the globals stops a running worker before its driver goes.
  std::atomic<int> quit_log{0};
  Worker* other = new Worker(h.Addr(DRAVEX_OPAQUE_CODE, 1));
  other->quit_log = &quit_log;
  QueuePointer q2(false, 8);
  ASSERT_EQ(h.GetDevice(h.Addr(DRAVEX_OPAQUE_CODE, 1))->Subscribe(q2), 0);
  ASSERT_TRUE(WaitFor([&] { return other->waiting.load(); }, 5));
  dravex_globals_fini();
  EXPECT_EQ(quit_log, 1);
  dravex_globals_init();
}

// The subscription is refused: no worker would serve it.
TEST_F(ThreadedDriverTest, FailedThreadCreationRefusesTheSubscription) {
  Worker* w = Make();
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&huge);
  // No stack of this size can be mapped, so every new thread fails.
  pthread_attr_setstacksize(&huge, (size_t)1 << 46);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  QueuePointer q(false, 8);
  int r = Dev()->Subscribe(q);
  ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&saved);
  pthread_attr_destroy(&huge);

  EXPECT_EQ(r, -1);
  EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_STOPPED);
  EXPECT_EQ(w->setups, 0);
  EXPECT_EQ(diag.Count("error   : failed to create the driver's thread"), 1);
  EXPECT_FALSE(w->HasSubscriptions());
  EXPECT_EQ(Dev()->Unsubscribe(q), -1);
  // The driver starts normally once threads can be made again.
  ASSERT_EQ(Dev()->Subscribe(q), 0);
  EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_RUNNING);
}

// How soon a stopped worker must have ended. Sanitizers slow everything
// down, so they get more room; a stop that hangs (or waits out a 5 s
// request) fails either way.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kStopBound = 1.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr double kStopBound = 1.0;
#else
constexpr double kStopBound = 0.2;
#endif
#else
constexpr double kStopBound = 0.2;
#endif

// A driver of the main loop that takes every request and never answers
// (and no main loop runs it here).
class Silent : public Driver {
 public:
  explicit Silent(dravex_devaddr_t addr) : Driver(nullptr, 0, false, 64) {
    if (AddInterface(addr) != 0) SetError(-1);
  }
  int ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) override { return 0; }
};

// Workers that block in the ways later drivers do, each stopped while it
// waits.
class Blocker : public ThreadedDriver {
 public:
  enum Kind { kLockedWait, kRequest, kFd, kCondition };
  Blocker(dravex_devaddr_t addr, Kind kind, Device* silent = nullptr, int fd = -1)
      : ThreadedDriver(nullptr, 0, false, 64), kind_(kind), silent_(silent), fd_(fd) {
    if (AddInterface(addr) != 0) SetError(-1);
  }
  void Main() override {
    for (;;) {
      rounds++;
      switch (kind_) {
        case kLockedWait:
          Lock();
          Wait(0.05);
          Unlock();
          break;
        case kRequest:
          delete silent_->Request(incoming_queue, DRAVEX_MSGTYPE_REQ, 1, nullptr, 0,
                                  nullptr, true);
          break;
        case kFd:
          if (WaitForFd(fd_, POLLIN, 0) & POLLIN) ready++;
          break;
        case kCondition:
          // A driver's own condition, never signalled here.
          WorkerWait(0, [this](double slice) {
            std::unique_lock<std::mutex> g(m_);
            return cv_.wait_for(g, std::chrono::duration<double>(slice),
                                [] { return false; });
          });
          break;
      }
    }
  }
  void MainQuit() override { quits++; }
  int State() const { return thread_state; }
  std::atomic<int> rounds{0}, ready{0}, quits{0};

 private:
  Kind kind_;
  Device* silent_;
  int fd_;
  std::mutex m_;
  std::condition_variable cv_;
};

// Unsubscription and Terminate both stop a worker in each of its waits
// within the bound, run its MainQuit and leave no error behind.
TEST_F(ThreadedDriverTest, WorkerStopEndsEveryKindOfWaitPromptly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Silent* silent = new Silent(h.Addr(DRAVEX_OPAQUE_CODE, 9));
  ASSERT_EQ(silent->GetError(), 0);
  struct Case {
    const char* name;
    Blocker::Kind kind;
  } cases[] = {{"wait under the driver lock", Blocker::kLockedWait},
               {"request that is never answered", Blocker::kRequest},
               {"descriptor that never becomes ready", Blocker::kFd},
               {"driver's own condition", Blocker::kCondition}};
  for (const Case& c : cases) {
    for (bool terminate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (terminate ? ", Terminate" : ", unsubscribe"));
      Blocker* b = new Blocker(h.Addr(DRAVEX_OPAQUE_CODE, 1), c.kind,
                               h.GetDevice(h.Addr(DRAVEX_OPAQUE_CODE, 9)), fds[0]);
      ASSERT_EQ(b->GetError(), 0);
      Device* dev = h.GetDevice(h.Addr(DRAVEX_OPAQUE_CODE, 1));
      QueuePointer q(false, 8);
      ASSERT_EQ(dev->Subscribe(q), 0);
      ASSERT_TRUE(WaitFor([&] { return b->rounds.load() > 0; }, 5));
      // Well inside the wait.
      usleep(20000);
      double t0 = dravex_monotonic_seconds();
      if (terminate)
        EXPECT_EQ(b->Terminate(), 0);
      else
        ASSERT_EQ(dev->Unsubscribe(q), 0);
      ASSERT_TRUE(WaitFor([&] { return b->State() == DRAVEX_THREAD_STATE_STOPPED; }, 5));
      double took = dravex_monotonic_seconds() - t0;
      printf("%s: stopped after %.1f ms\n", c.name, took * 1e3);
      EXPECT_LT(took, kStopBound);
      EXPECT_EQ(b->quits, 1);
      b->Terminate();
      delete b;
    }
  }
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(diag.CountPrefix("error   : "), 0);
}

// The descriptor wait reports readiness, and a time-out as 0.
TEST_F(ThreadedDriverTest, WaitForFdReportsReadinessAndTimeOut) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Worker* w = Make();
  EXPECT_EQ(w->WaitForFd(fds[0], POLLIN, 0.12), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(w->WaitForFd(fds[0], POLLIN, 2.0) & POLLIN);
  close(fds[1]);
  close(fds[0]);
}

// A Main that returns with its driver lock held does not deadlock its own
// exit: the lock is released (with a warning) and the driver can be
// subscribed again.
class ReturnsLocked : public ThreadedDriver {
 public:
  explicit ReturnsLocked(dravex_devaddr_t addr) : ThreadedDriver(nullptr, 0, false, 8) {
    if (AddInterface(addr) != 0) SetError(-1);
  }
  void Main() override { Lock(); }
  int State() const { return thread_state; }
};

TEST_F(ThreadedDriverTest, WorkerStopExitPathReleasesAHeldDriverLock) {
  ReturnsLocked* d = new ReturnsLocked(addr);
  QueuePointer q(false, 8);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(Dev()->Subscribe(q), 0);
    ASSERT_TRUE(WaitFor([&] { return d->State() == DRAVEX_THREAD_STATE_STOPPED; }, 5));
    ASSERT_EQ(Dev()->Unsubscribe(q), 0);
  }
  EXPECT_EQ(diag.Count("ended holding its driver lock"), 3);
}

// A Setup that subscribes to its own driver again is refused instead of
// deadlocking on the subscription lock.
class SubscribesItself : public Driver {
 public:
  explicit SubscribesItself(dravex_devaddr_t addr) : Driver(nullptr, 0, false, 8) {
    if (AddInterface(addr) != 0) SetError(-1);
    addr_ = addr;
  }
  int Setup() override {
    inner = Subscribe(addr_);
    return 0;
  }
  int inner = 0;

 private:
  dravex_devaddr_t addr_;
};

TEST_F(ThreadedDriverTest, SubscriptionReenteringItsDriverIsRefused) {
  SubscribesItself* d = new SubscribesItself(addr);
  QueuePointer q(false, 8);
  ASSERT_EQ(Dev()->Subscribe(q), 0);
  EXPECT_EQ(d->inner, -1);
  EXPECT_EQ(diag.Count("refused (a cycle of requirements?)"), 1);
  EXPECT_EQ(Dev()->Unsubscribe(q), 0);
}

}  // namespace
