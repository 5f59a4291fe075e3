// The file watcher: the descriptors the server's main loop waits on
// (listening and client sockets, and descriptors drivers asked for), and the
// wake-up descriptor that client queues signal when a message is queued, so
// that output of threaded drivers leaves without waiting for the time-out.
#ifndef DRAVEX_FILEWATCHER_H
#define DRAVEX_FILEWATCHER_H

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "dravex/message.h"

class FileWatcher {
 public:
  FileWatcher();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Waits up to timeout seconds (negative: no limit) for a watched
  // descriptor to be ready or for Wake(). Returns the number of watched
  // descriptors ready (0 when none; the wake-up descriptor is not counted),
  // -1 when poll fails. Ready means one of the events asked for, or an error
  // or hang-up; the queue of every ready watch is woken. A watch whose
  // descriptor is not open any more is dropped with one warning. One thread
  // waits at a time (the server's main loop).
  int Wait(double timeout);

  int AddFileWatch(int fd, bool read, bool write, bool except);
  int RemoveFileWatch(int fd, bool read, bool write, bool except);
  // The same with a queue that is woken (DataAvailable) when fd is ready.
  int AddFileWatch(int fd, QueuePointer& queue, bool read, bool write,
                   bool except);
  int RemoveFileWatch(int fd, QueuePointer& queue, bool read, bool write,
                      bool except);

  // What the last Wait saw on fd: the events that came (POLLIN, POLLOUT,
  // POLLPRI, POLLERR, POLLHUP), 0 when none or fd was not watched. Meant for
  // the thread that waits, between its Waits: the server's loop reads what
  // this poll found instead of polling again.
  short Revents(int fd) const;

  // Ends the current or next Wait. Safe from any thread and cheap when
  // called often: one write per Wait at most. Called by the waiting thread
  // itself (a message its own pass queued) it costs no system call: the next
  // Wait then only looks without waiting.
  void Wake();
  // Whether the calling thread is the one that waits (the server's loop).
  bool InWaitingThread() const {
    return std::this_thread::get_id() == waiter_.load(std::memory_order_relaxed);
  }
  // The wake-up descriptor (an eventfd, always watched).
  int GetWakeFd() const { return wake_fd_; }

 private:
  struct Watch {
    int fd;
    bool read, write, except;
    QueuePointer queue;
  };
  int Remove(int fd, MessageQueue* q, bool read, bool write, bool except);
  static short Events(const Watch& w);

  // The poll set of one Wait, reused from pass to pass.
  std::mutex wait_mutex_;
  std::vector<struct pollfd> poll_fds_;
  std::vector<Watch> poll_watches_;

  // Events of the last Wait by descriptor, and the descriptors set there.
  std::vector<short> revents_;
  std::vector<int> revents_set_;

  std::mutex mutex_;
  std::vector<Watch> watches_;
  int wake_fd_;
  std::atomic<bool> wake_armed_{false};
  std::atomic<std::thread::id> waiter_{};
  std::atomic<bool> self_woken_{false};
};

#endif
