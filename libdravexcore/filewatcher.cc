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
  if (wake_fd_ < 0 || wake_armed_.exchange(true)) return;
  uint64_t one = 1;
  ssize_t r = write(wake_fd_, &one, sizeof one);
  (void)r;  // EAGAIN only when the counter is already huge: still readable
}

int FileWatcher::Wait(double timeout) {
  std::vector<struct pollfd> fds;
  std::vector<QueuePointer> queues;
  {
    std::lock_guard<std::mutex> g(mutex_);
    fds.reserve(watches_.size() + 1);
    queues.reserve(watches_.size());
    for (const Watch& w : watches_) {
      struct pollfd p;
      p.fd = w.fd;
      p.events = (short)((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0) |
                         (w.except ? POLLPRI : 0));
      p.revents = 0;
      fds.push_back(p);
      queues.push_back(w.queue);
    }
  }
  size_t nwatch = fds.size();
  if (wake_fd_ >= 0) fds.push_back({wake_fd_, POLLIN, 0});

  int ms = timeout < 0 ? -1 : (int)ceil(timeout * 1000.0);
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
    if (!fds[i].revents) continue;
    ready++;
    if (queues[i] != nullptr) queues[i]->DataAvailable();
  }
  return ready;
}
