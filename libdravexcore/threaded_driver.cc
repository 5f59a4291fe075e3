#include <assert.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "dravex/error.h"

namespace {

// Thrown at a stopping point of a worker whose driver stops it; caught by
// the worker's entry before the cleanup. Not derived from std::exception, so
// driver code that catches those lets it pass.
struct WorkerStop {};

// The driver whose worker the calling thread is (NULL in other threads):
// only a worker leaves its driver's code at a stopping point.
thread_local ThreadedDriver* current_worker = nullptr;

// The timer slack of worker threads, in nanoseconds.
const unsigned long kWorkerTimerSlackNs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// DravexBarrier

DravexBarrier::DravexBarrier() : barrierValue(0) {
  pthread_mutex_init(&barrierMutex, nullptr);
  pthread_cond_init(&barrierCond, nullptr);
}

DravexBarrier::~DravexBarrier() {
  pthread_cond_destroy(&barrierCond);
  pthread_mutex_destroy(&barrierMutex);
}

int DravexBarrier::SetValue(int n) {
  pthread_mutex_lock(&barrierMutex);
  barrierValue = n;
  pthread_mutex_unlock(&barrierMutex);
  return n;
}

int DravexBarrier::Wait() {
  pthread_mutex_lock(&barrierMutex);
  assert(barrierValue > 0 && "waiting on a barrier that was not set");
  if (--barrierValue == 0) {
    pthread_cond_broadcast(&barrierCond);
  } else {
    while (barrierValue > 0) pthread_cond_wait(&barrierCond, &barrierMutex);
  }
  pthread_mutex_unlock(&barrierMutex);
  return 0;
}

// ---------------------------------------------------------------------------
// ThreadedDriver

ThreadedDriver::ThreadedDriver(ConfigFile* cf, int section, bool replace,
                               size_t queue_maxlen, int interf)
    : Driver(cf, section, replace, queue_maxlen, interf),
      thread_state(DRAVEX_THREAD_STATE_STOPPED),
      main_setup_done(false) {
  memset(&worker_thread, 0, sizeof worker_thread);
}

ThreadedDriver::ThreadedDriver(ConfigFile* cf, int section, bool replace,
                               size_t queue_maxlen)
    : Driver(cf, section, replace, queue_maxlen),
      thread_state(DRAVEX_THREAD_STATE_STOPPED),
      main_setup_done(false) {
  memset(&worker_thread, 0, sizeof worker_thread);
}

ThreadedDriver::~ThreadedDriver() { StopAndJoin(); }

void ThreadedDriver::StopAndJoin() {
  AskToStop();
  Lock();
  int s = thread_state;
  if (s == DRAVEX_THREAD_STATE_RUNNING || s == DRAVEX_THREAD_STATE_RESTARTING)
    StopThread();
  Unlock();
  WaitStopped();
  JoinEnded();
}

ThreadedDriver* ThreadedDriver::CurrentWorker() { return current_worker; }

bool ThreadedDriver::StopPoint() {
  ThreadedDriver* w = current_worker;
  if (!w || !w->stop_requested_.load()) return false;
  if (w->worker_lock_depth_ > 0) {
    // Never with the driver lock held: the wait ends at once, the stop is
    // owed and taken outside the lock.
    w->stop_deferred_ = true;
    return true;
  }
  throw WorkerStop();
}

bool ThreadedDriver::WorkerWait(double timeout,
                                const std::function<bool(double)>& wait_slice) {
  if (StopPoint()) return false;
  bool limited = timeout > 0;
  double deadline = limited ? dravex_monotonic_seconds() + timeout : 0;
  for (;;) {
    double slice = DRAVEX_WORKER_WAIT_SLICE;
    if (limited) {
      double left = deadline - dravex_monotonic_seconds();
      if (left <= 0) return false;
      if (left < slice) slice = left;
    }
    bool came = wait_slice(slice);
    bool cut_short = StopPoint();
    if (came) return true;
    if (cut_short) return false;
  }
}

bool ThreadedDriver::Wait(double timeout) {
  return WorkerWait(timeout, [this](double slice) { return incoming_queue->Wait(slice); });
}

void ThreadedDriver::TestCancel() { StopPoint(); }

int ThreadedDriver::WaitForFd(int fd, short events, double timeout) {
  int result = 0;
  WorkerWait(timeout, [&](double slice) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int n = poll(&p, 1, (int)ceil(slice * 1000.0));
    if (n < 0) {
      if (errno == EINTR) return false;
      result = -1;
      return true;
    }
    if (n == 0) return false;
    result = p.revents;
    return true;
  });
  return result;
}

void ThreadedDriver::Lock() {
  if (current_worker != this) {
    Driver::Lock();
    return;
  }
  // A stop owed since a stopping point under the lock is taken before the
  // lock is taken again.
  if (worker_lock_depth_ == 0 && stop_deferred_ && stop_requested_.load())
    throw WorkerStop();
  Driver::Lock();
  worker_lock_depth_++;
}

void ThreadedDriver::Unlock() {
  if (current_worker == this && worker_lock_depth_ > 0) worker_lock_depth_--;
  Driver::Unlock();
}

int ThreadedDriver::Setup() {
  Lock();
  StartThread();
  bool failed = start_failed_;
  Unlock();
  return failed ? -1 : 0;
}

void ThreadedDriver::AskToStop() {
  // Asked before the driver lock is taken: a worker that holds its lock
  // most of the time lets go of it at its next stopping point instead of
  // keeping the stopper waiting for the lock.
  if (thread_state == DRAVEX_THREAD_STATE_RUNNING) {
    stop_requested_.store(true);
    incoming_queue->DataAvailable();
  }
}

int ThreadedDriver::Shutdown() {
  AskToStop();
  Lock();
  StopThread();
  Unlock();
  incoming_queue->DataAvailable();
  return 0;
}

int ThreadedDriver::Terminate() {
  int ret = Driver::Terminate();
  // A worker left without subscribers (started by the driver itself) is
  // stopped here too.
  StopAndJoin();
  return ret;
}

void ThreadedDriver::WaitStopped() {
  std::unique_lock<std::mutex> g(state_mutex_);
  state_cond_.wait(g, [this] { return thread_state == DRAVEX_THREAD_STATE_STOPPED; });
}

void ThreadedDriver::JoinEnded() {
  Lock();
  JoinEndedLocked();
  Unlock();
}

void ThreadedDriver::JoinEndedLocked() {
  std::vector<pthread_t> keep;
  for (pthread_t t : ended_) {
    // An ending worker that restarts its driver cannot join itself.
    if (pthread_equal(t, pthread_self())) {
      keep.push_back(t);
      continue;
    }
    // It was listed in its last locked step, so the join is short.
    pthread_join(t, nullptr);
  }
  ended_.swap(keep);
}

void ThreadedDriver::StartThread() {
  int s = thread_state;
  if (s == DRAVEX_THREAD_STATE_STOPPED) {
    JoinEndedLocked();
    stop_requested_.store(false);
    stop_deferred_ = false;
    worker_lock_depth_ = 0;
    start_failed_ = false;
    start_barrier.SetValue(2);
    int err = pthread_create(&worker_thread, nullptr, &ThreadedDriver::DummyMain, this);
    if (err != 0) {
      start_failed_ = true;
      // Nobody would come to the barrier: do not wait, stay stopped.
      start_barrier.SetValue(0);
      memset(&worker_thread, 0, sizeof worker_thread);
      DRAVEX_ERROR("error   : failed to create the driver's thread: %s\n",
                   strerror(err));
      return;
    }
    start_barrier.Wait();
    thread_state = DRAVEX_THREAD_STATE_RUNNING;
  } else if (s == DRAVEX_THREAD_STATE_STOPPING) {
    // The ending worker's cleanup starts the new one.
    thread_state = DRAVEX_THREAD_STATE_RESTARTING;
  } else {
    DRAVEX_ERROR("error   : StartThread called when state != stopped or stopping (%d)\n", s);
  }
}

void ThreadedDriver::StopThread() {
  int s = thread_state;
  if (s == DRAVEX_THREAD_STATE_RUNNING) {
    DRAVEX_MSG(5, "Cancelling thread %p belonging to driver %p\n",
               (void*)worker_thread, (void*)this);
    stop_requested_.store(true);
    incoming_queue->DataAvailable();
    thread_state = DRAVEX_THREAD_STATE_STOPPING;
  } else if (s == DRAVEX_THREAD_STATE_RESTARTING) {
    thread_state = DRAVEX_THREAD_STATE_STOPPING;
  } else if (s == DRAVEX_THREAD_STATE_STOPPED && stop_requested_.load()) {
    // The worker ended at the stop asked for before the lock was taken.
  } else {
    DRAVEX_ERROR("error   : StopThread called when state != running or restarting (%d)\n", s);
  }
}

void* ThreadedDriver::DummyMain(void* arg) {
  ThreadedDriver* d = (ThreadedDriver*)arg;
  // Timed waits of a worker end within microseconds of their time, not the
  // system's default 50: a driver paced at tens of kilohertz keeps its rate.
  prctl(PR_SET_TIMERSLACK, kWorkerTimerSlackNs, 0, 0, 0);
  d->main_setup_done = false;
  d->start_barrier.Wait();
  current_worker = d;
  try {
    int r = d->MainSetup();
    if (r != 0) {
      DRAVEX_ERROR("error   : Driver failed to Setup (%d)\n", r);
    } else {
      d->main_setup_done = true;
      d->Main();
    }
  } catch (const WorkerStop&) {
    // Stopped at a stopping point: on to the cleanup.
  }
  DummyMainQuit(d);
  return nullptr;
}

void ThreadedDriver::DummyMainQuit(void* arg) {
  ThreadedDriver* d = (ThreadedDriver*)arg;
  // The cleanup runs to its end: no stopping point inside MainQuit.
  current_worker = nullptr;
  if (d->worker_lock_depth_ > 0) {
    // Main left with its driver lock held (it returned or threw so): the
    // exit path must not lock it again.
    DRAVEX_WARN("warning : the worker of driver %p ended holding its driver lock\n",
                (void*)d);
    while (d->worker_lock_depth_ > 0) {
      d->worker_lock_depth_--;
      d->Driver::Unlock();
    }
  }
  if (d->main_setup_done) d->MainQuit();
  d->Lock();
  memset(&d->worker_thread, 0, sizeof d->worker_thread);
  if (d->thread_state == DRAVEX_THREAD_STATE_RESTARTING) {
    d->thread_state = DRAVEX_THREAD_STATE_STOPPED;
    d->StartThread();
  } else {
    d->thread_state = DRAVEX_THREAD_STATE_STOPPED;
  }
  d->ended_.push_back(pthread_self());
  {
    // Under the driver lock, so the driver outlives this notification: its
    // destructor joins this thread, which needs the lock first.
    std::lock_guard<std::mutex> g(d->state_mutex_);
  }
  d->state_cond_.notify_all();
  d->Unlock();
}
