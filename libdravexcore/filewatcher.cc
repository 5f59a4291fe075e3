#include "dravex/filewatcher.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "dravex/error.h"

FileWatcher::FileWatcher() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    DRAVEX_ERROR("error   : eventfd() failed: %s\n", strerror(errno));
}

FileWatcher::~FileWatcher() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

int FileWatcher::AddFileWatch(int fd, bool read, bool write, bool except) {
  QueuePointer none;
  return AddFileWatch(fd, none, read, write, except);
}

int FileWatcher::RemoveFileWatch(int fd, bool read, bool write, bool except) {
  return Remove(fd, nullptr, read, write, except);
}

int FileWatcher::AddFileWatch(int fd, QueuePointer& queue, bool read,
                              bool write, bool except) {
  if (fd < 0) return -1;
  {
    std::lock_guard<std::mutex> g(mutex_);
    watches_.push_back({fd, read, write, except, queue});
  }
  // A Wait in progress picks the new descriptor up on its next round.
  Wake();
  return 0;
}

int FileWatcher::RemoveFileWatch(int fd, QueuePointer& queue, bool read,
                                 bool write, bool except) {
  return Remove(fd, queue.get(), read, write, except);
}

int FileWatcher::Remove(int fd, MessageQueue* q, bool read, bool write,
                        bool except) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->fd == fd && it->queue.get() == q && it->read == read &&
        it->write == write && it->except == except) {
      watches_.erase(it);
      return 0;
    }
  }
  return -1;
}

void FileWatcher::Wake() {
  if (InWaitingThread()) {
    // The waiter is not in poll: it sees the flag before it waits again.
    self_woken_.store(true, std::memory_order_relaxed);
    return;
  }
  if (wake_fd_ < 0 || wake_armed_.exchange(true)) return;
  uint64_t one = 1;
  ssize_t r = write(wake_fd_, &one, sizeof one);
  (void)r;  // EAGAIN only when the counter is already huge: still readable
}

short FileWatcher::Events(const Watch& w) {
  return (short)((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0) |
                 (w.except ? POLLPRI : 0));
}

short FileWatcher::Revents(int fd) const {
  return fd >= 0 && (size_t)fd < revents_.size() ? revents_[(size_t)fd] : 0;
}

int FileWatcher::Wait(double timeout) {
  std::lock_guard<std::mutex> wg(wait_mutex_);
  waiter_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  for (int fd : revents_set_) revents_[(size_t)fd] = 0;
  revents_set_.clear();
  std::vector<struct pollfd>& fds = poll_fds_;
  fds.clear();
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Copies of the watches (their queues kept alive for this round);
    // assign reuses what earlier rounds allocated.
    poll_watches_.assign(watches_.begin(), watches_.end());
  }
  for (const Watch& w : poll_watches_) fds.push_back({w.fd, Events(w), 0});
  size_t nwatch = fds.size();
  if (wake_fd_ >= 0) fds.push_back({wake_fd_, POLLIN, 0});

  int ms;
  if (timeout < 0)
    ms = -1;
  else if (timeout * 1000.0 >= 2147483647.0)
    ms = 2147483647;
  else
    ms = (int)ceil(timeout * 1000.0);
  // Something this thread queued since its last Wait is waiting to go.
  if (self_woken_.exchange(false, std::memory_order_relaxed)) ms = 0;
  int n = poll(fds.data(), fds.size(), ms);
  if (n < 0) {
    if (errno == EINTR) return 0;
    DRAVEX_ERROR("error   : poll() failed: %s\n", strerror(errno));
    return -1;
  }
  if (wake_fd_ >= 0 && fds[nwatch].revents) {
    uint64_t count;
    ssize_t r = read(wake_fd_, &count, sizeof count);
    (void)r;
    // Cleared after the read: a Wake in between is covered by this round,
    // since the caller handles its queues after Wait returns.
    wake_armed_.store(false);
  }
  int ready = 0;
  for (size_t i = 0; i < nwatch; i++) {
    short revents = fds[i].revents;
    if (!revents) continue;
    const Watch& w = poll_watches_[i];
    if (revents & POLLNVAL) {
      // Closed without being unwatched: poll would report it at once on
      // every round from now on.
      DRAVEX_WARN("warning : file descriptor %d is not open; no longer watched\n", w.fd);
      Remove(w.fd, w.queue.get(), w.read, w.write, w.except);
      continue;
    }
    if (!(revents & (Events(w) | POLLERR | POLLHUP))) continue;
    if ((size_t)w.fd >= revents_.size()) revents_.resize((size_t)w.fd + 1, 0);
    if (!revents_[(size_t)w.fd]) revents_set_.push_back(w.fd);
    revents_[(size_t)w.fd] |= revents;
    ready++;
    if (w.queue != nullptr) w.queue->DataAvailable();
  }
  // The copies' queues are not kept past the round.
  for (Watch& w : poll_watches_) w.queue = QueuePointer();
  return ready;
}
