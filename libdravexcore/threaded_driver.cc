#include <assert.h>
#include <string.h>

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
  Lock();
  int s = thread_state;
  if (s == DRAVEX_THREAD_STATE_RUNNING || s == DRAVEX_THREAD_STATE_RESTARTING)
    StopThread();
  Unlock();
  WaitStopped();
  JoinEnded();
}

void ThreadedDriver::StopPoint() {
  if (current_worker == this && stop_requested_.load()) throw WorkerStop();
}

bool ThreadedDriver::Wait(double timeout) {
  StopPoint();
  bool woken = incoming_queue->Wait(timeout);
  StopPoint();
  return woken;
}

void ThreadedDriver::TestCancel() { StopPoint(); }

int ThreadedDriver::Setup() {
  Lock();
  StartThread();
  Unlock();
  return 0;
}

int ThreadedDriver::Shutdown() {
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
    start_barrier.SetValue(2);
    int err = pthread_create(&worker_thread, nullptr, &ThreadedDriver::DummyMain, this);
    if (err != 0) {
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
  } else {
    DRAVEX_ERROR("error   : StopThread called when state != running or restarting (%d)\n", s);
  }
}

void* ThreadedDriver::DummyMain(void* arg) {
  ThreadedDriver* d = (ThreadedDriver*)arg;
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
