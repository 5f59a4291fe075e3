// The base classes of device drivers.
//
// Driver provides one or more devices, receives everything through its one
// incoming queue and sends everything with Publish. It counts subscriptions
// (Setup on the first, Shutdown on the last), runs the message loop
// ProcessMessages, answers the property requests and refuses every request
// nobody handles. A Driver has no thread: the server's main loop runs it
// through Update.
//
// ThreadedDriver adds one worker thread, started on the first subscription
// and stopped on the last. The worker runs MainSetup, Main and MainQuit; it
// is stopped only where it waits for messages or tests for it (Wait,
// TestCancel, ProcessMessages), and always joined before its driver goes.
#ifndef DRAVEX_DRIVER_H
#define DRAVEX_DRIVER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravex/dravex.h"
#include "dravex/message.h"
#include "dravex/property.h"

class ConfigFile;
class Device;

#define DRAVEX_MSGQUEUE_DEFAULT_MAXLEN 1024

class Driver {
 public:
  // Single-interface form: the device of the section's "provides" entry of
  // interface interf. A missing entry or a refused device leaves the driver
  // with error -1.
  Driver(ConfigFile* cf, int section, bool replace, size_t queue_maxlen,
         int interf);
  // Multi-interface form: the derived constructor adds its devices with
  // AddInterface. Cannot fail.
  Driver(ConfigFile* cf, int section, bool replace = true,
         size_t queue_maxlen = DRAVEX_MSGQUEUE_DEFAULT_MAXLEN);

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Waits on the incoming queue (0: no limit).
  virtual bool Wait(double timeout = 0);
  virtual void Lock();
  virtual void Unlock();
  virtual void SubscriptionLock();
  virtual void SubscriptionUnlock();
  // Does nothing here; a point where a worker thread can be stopped in
  // ThreadedDriver.
  virtual void TestCancel();

  // One message to one queue (an answer: type 4 or 6 with the request's
  // subtype). The time stamp is the global clock's when timestamp is NULL.
  // With copy the payload is copied; without, the message takes it over
  // (malloc'd, arrays too) and the caller neither frees nor reuses it.
  virtual void Publish(dravex_devaddr_t addr, QueuePointer& queue, uint8_t type,
                       uint8_t subtype, void* data = NULL, size_t len = 0,
                       double* timestamp = NULL, bool copy = true);
  // One message to every subscriber of addr.
  virtual void Publish(dravex_devaddr_t addr, uint8_t type, uint8_t subtype,
                       void* data = NULL, size_t len = 0,
                       double* timestamp = NULL, bool copy = true);
  virtual void Publish(QueuePointer& queue, dravex_msghdr_t* hdr, void* data,
                       bool copy = true);
  virtual void Publish(dravex_msghdr_t* hdr, void* data, bool copy = true);

  // Removes the driver's devices from the device table.
  virtual ~Driver();

  virtual int Subscribe(dravex_devaddr_t addr);
  // Sees every subscribing queue; 1 means "count it with Subscribe(addr)".
  virtual int Subscribe(QueuePointer& queue, dravex_devaddr_t addr);
  virtual int Unsubscribe(dravex_devaddr_t addr);
  virtual int Unsubscribe(QueuePointer& queue, dravex_devaddr_t addr);
  // Forced shutdown: whoever deletes a driver calls this first.
  virtual int Terminate();
  virtual int Setup();
  virtual int Shutdown();
  // 0 when handled, -1 when not.
  virtual int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                             void* data);
  virtual void Update();
  // The property requests; -1 for anything else and for a request that does
  // not fit the property (kind, body or key).
  virtual int ProcessInternalMessages(QueuePointer& reply_queue,
                                      dravex_msghdr_t* hdr, void* data);
  // The property reads its configured value from section when cf is given.
  virtual bool RegisterProperty(const char* key, Property* prop,
                                ConfigFile* cf, int section);
  virtual bool RegisterProperty(Property* prop, ConfigFile* cf, int section);

  int AddInterface(dravex_devaddr_t addr);
  // Reads the "provides" entry of interf (labelled key when given) into
  // addr and adds it.
  int AddInterface(dravex_devaddr_t* addr, ConfigFile* cf, int section,
                   int interf, const char* key);

  void SetError(int code) { error_status = code; }
  // The same with what went wrong, for the diagnostic of the failed
  // construction.
  void SetError(int code, const char* reason);
  int GetError() const { return error_status; }
  // What the last SetError with a reason said ("" when none).
  const char* GetErrorReason() const { return error_reason_.c_str(); }
  bool HasSubscriptions();

  // Watch fd with the global file watcher and wake the incoming queue when
  // it is ready.
  int AddFileWatch(int fd, bool read = true, bool write = false,
                   bool except = true);
  int RemoveFileWatch(int fd, bool read = true, bool write = false,
                      bool except = true);

  void ProcessMessages();
  // count 0: the messages queued now; negative: until the queue is empty.
  void ProcessMessages(int count);

 private:
  friend class DeviceTable;
  int error_status;
  std::string error_reason_;
  // The devices this driver serves, entered by the device table; guarded by
  // the driver lock. Broadcasts find their device here, without the table's
  // lock: a device stays put while its driver lives.
  std::vector<Device*> devices_;
  // The thread inside Subscribe or Unsubscribe (a Setup or Shutdown that
  // comes back to its own driver is refused instead of deadlocking).
  std::atomic<std::thread::id> subscribing_thread_{};
  bool ReentrantSubscription(const char* what);

 protected:
  PropertyBag property_bag;
  int subscription_count;
  pthread_mutex_t driver_mutex;
  pthread_mutex_t subscription_mutex;

 public:
  // The requester of a request forwarded to another device, kept by the
  // drivers that forward; the base never uses it.
  QueuePointer pending_reply_queue;
  dravex_devaddr_t provided_addr;
  // The driver's own queue, reply queue of everything it publishes.
  QueuePointer incoming_queue;
  // Subscribed by the server at start, whether or not a client is.
  bool alwayson;

 private:
  void Init(bool replace, size_t queue_maxlen);
};

// Two-party rendezvous of a starter and the thread it starts.
class DravexBarrier {
 public:
  DravexBarrier();
  ~DravexBarrier();
  int SetValue(int n);
  int Wait();

 private:
  pthread_mutex_t barrierMutex;
  int barrierValue;
  pthread_cond_t barrierCond;
};

#define DRAVEX_THREAD_STATE_STOPPED 0
#define DRAVEX_THREAD_STATE_RUNNING 1
#define DRAVEX_THREAD_STATE_STOPPING 2
#define DRAVEX_THREAD_STATE_RESTARTING 3

class ThreadedDriver : public Driver {
 public:
  ThreadedDriver(ConfigFile* cf, int section, bool replace,
                 size_t queue_maxlen, int interf);
  ThreadedDriver(ConfigFile* cf, int section, bool replace = true,
                 size_t queue_maxlen = DRAVEX_MSGQUEUE_DEFAULT_MAXLEN);
  // Stops and joins a worker still running. Deleting a driver whose worker
  // runs is safe only after Terminate: the worker's MainQuit needs the
  // derived driver.
  ~ThreadedDriver() override;

  // Stopping points of the worker: when its driver stops it, they leave
  // Main (and the driver's code) for the worker's cleanup.
  //
  // The worker waits. Every blocking wait of a worker goes through
  // WorkerWait: Wait (the incoming queue), WaitForFd (a device's
  // descriptor), Device::Request (an answer of another driver), and whatever
  // a driver waits for on its own (a condition, passed as a slice function).
  // A driver never sleeps or polls on its own in its worker. The rules:
  //  - Each wait is a stopping point, checked before, between and after
  //    slices of at most DRAVEX_WORKER_WAIT_SLICE seconds, so a stop is seen
  //    within 100 ms whatever the worker waits for.
  //  - A stop is never taken while the worker holds its driver lock: a
  //    stopping point reached with the lock held returns at once (Wait
  //    false, WaitForFd 0, Request NULL) and the stop is taken at the next
  //    stopping point outside the lock, or when the worker next asks for the
  //    lock (Lock). So `for (;;) { Lock(); Wait(0.05); Unlock(); }` stops.
  //  - The worker's exit path releases a driver lock the worker still holds
  //    and never locks a mutex the thread holds; MainQuit runs without the
  //    lock and without stopping points.
  //  - Called from any other thread (the main loop, a test), these are plain
  //    waits without stop checks.
  bool Wait(double timeout = 0) override;
  void TestCancel() override;
  // Lock and Unlock keep count of the worker's hold on its driver lock; see
  // the rules above.
  void Lock() override;
  void Unlock() override;

  // Waits until fd is ready for events (POLLIN, POLLOUT, ...) or timeout
  // seconds have passed (0 or less: no limit). Returns the poll events seen
  // (POLLERR, POLLHUP and POLLNVAL included), 0 at the time-out or when
  // cut short by a stop under the lock, -1 when poll fails.
  int WaitForFd(int fd, short events, double timeout);

  // The one worker wait. Calls wait_slice(s) with s at most
  // DRAVEX_WORKER_WAIT_SLICE seconds (and no more than the time left) until
  // it returns true, or timeout seconds have passed (0 or less: no limit).
  // wait_slice blocks for at most s seconds on whatever it waits for and
  // tells whether that came. Returns true when it came. In a worker it is a
  // stopping point of the worker's driver (see above); in any other thread
  // it only waits.
  static bool WorkerWait(double timeout,
                         const std::function<bool(double slice)>& wait_slice);
  // The driver whose worker the calling thread is; NULL in other threads
  // and while the worker runs its cleanup.
  static ThreadedDriver* CurrentWorker();
  // Whether the worker of this driver has been asked to stop.
  bool StopRequested() const { return stop_requested_.load(); }

  // Returns once the worker has ended.
  int Terminate() override;
  // Starts the worker; 0, or -1 when its thread cannot be created (the
  // subscription is then refused). A failing MainSetup is only reported.
  int Setup() override;
  // Stops the worker without waiting for it; always 0.
  int Shutdown() override;
  // The worker does the work.
  void Update() override {}

  // Both run with the driver lock held.
  virtual void StartThread();
  virtual void StopThread();
  virtual void Main() = 0;
  virtual int MainSetup() { return 0; }
  virtual void MainQuit() {}

  static void* DummyMain(void* driver);
  static void DummyMainQuit(void* driver);

 protected:
  pthread_t worker_thread;
  std::atomic<int> thread_state;
  bool main_setup_done;
  DravexBarrier start_barrier;

 private:
  void WaitStopped();
  void AskToStop();
  // Stops a running worker and waits until it has ended and been joined.
  void StopAndJoin();
  // Joins workers that have ended, except the calling thread.
  void JoinEnded();
  void JoinEndedLocked();
  // A stopping point of the calling worker: throws its stop, or, under the
  // driver lock, returns true when the wait must end at once.
  static bool StopPoint();

  std::atomic<bool> stop_requested_{false};
  // The last StartThread could not create the thread.
  bool start_failed_ = false;
  // Touched by the worker thread only.
  int worker_lock_depth_ = 0;
  bool stop_deferred_ = false;
  std::vector<pthread_t> ended_;
  std::mutex state_mutex_;
  std::condition_variable state_cond_;
};

// The longest slice of a worker wait, in seconds.
#define DRAVEX_WORKER_WAIT_SLICE 0.05

#endif
