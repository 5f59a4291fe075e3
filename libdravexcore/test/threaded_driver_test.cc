#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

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

TEST_F(ThreadedDriverTest, FailedThreadCreationStaysStoppedWithoutWaiting) {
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

  EXPECT_EQ(r, 0);
  EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_STOPPED);
  EXPECT_EQ(w->setups, 0);
  EXPECT_EQ(diag.Count("error   : failed to create the driver's thread"), 1);
  EXPECT_EQ(Dev()->Unsubscribe(q), 0);
  // The driver starts normally once threads can be made again.
  ASSERT_EQ(Dev()->Subscribe(q), 0);
  EXPECT_EQ(w->State(), DRAVEX_THREAD_STATE_RUNNING);
}

}  // namespace
