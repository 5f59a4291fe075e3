#include "capturedevice.h"

#include <errno.h>
#include <libv4l1.h>
#include <libv4l2.h>
#include <math.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>

#include <mutex>

#include "dravex/clock.h"
#include "dravex/driver.h"

namespace {

int PollFd(int fd, short events, double timeout) {
  struct pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  int ms = timeout > 0 ? (int)ceil(timeout * 1000.0) : 0;
  int n = poll(&p, 1, ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n == 0 ? 0 : p.revents;
}

// The second interface version through the support library, which converts
// what the camera delivers into the pixel format asked for.
class LinuxV4l2Device : public CaptureDevice {
 public:
  int Open(const char* path, int flags) override { return v4l2_open(path, flags); }
  int Close(int fd) override { return v4l2_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return v4l2_ioctl(fd, request, arg);
  }
  void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
    return v4l2_mmap(NULL, length, prot, flags, fd, offset);
  }
  int Munmap(void* addr, size_t length) override { return v4l2_munmap(addr, length); }
  ssize_t Read(int fd, void* buf, size_t len) override { return v4l2_read(fd, buf, len); }
  int Poll(int fd, short events, double timeout) override {
    return PollFd(fd, events, timeout);
  }
};

// The first interface version, served by the support library on devices of
// the second (the kernel has no drivers of the first left).
class LinuxV4l1Device : public CaptureDevice {
 public:
  int Open(const char* path, int flags) override { return v4l1_open(path, flags); }
  int Close(int fd) override { return v4l1_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return v4l1_ioctl(fd, request, arg);
  }
  void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
    return v4l1_mmap(NULL, length, prot, flags, fd, offset);
  }
  int Munmap(void* addr, size_t length) override { return v4l1_munmap(addr, length); }
  ssize_t Read(int fd, void* buf, size_t len) override { return v4l1_read(fd, buf, len); }
  int Poll(int fd, short events, double timeout) override {
    return PollFd(fd, events, timeout);
  }
};

std::mutex factory_mutex;
CaptureDeviceFactory factory;

}  // namespace

std::shared_ptr<CaptureDevice> capture_device(CaptureApi api) {
  {
    std::lock_guard<std::mutex> lock(factory_mutex);
    if (factory) return factory(api);
  }
  if (api == CaptureApi::kV4l1) return std::make_shared<LinuxV4l1Device>();
  return std::make_shared<LinuxV4l2Device>();
}

void capture_set_factory(CaptureDeviceFactory f) {
  std::lock_guard<std::mutex> lock(factory_mutex);
  factory = std::move(f);
}

bool capture_wait_readable(CaptureDevice* dev, int fd, double timeout) {
  return ThreadedDriver::WorkerWait(timeout, [&](double slice) {
    int r = dev->Poll(fd, POLLIN, slice);
    return r != 0;  // ready, or a failure the next request reports
  });
}

void capture_pause(double seconds) {
  if (!(seconds > 0)) {
    ThreadedDriver::WorkerWait(-1, [](double) { return true; });
    return;
  }
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    struct timespec ts;
    ts.tv_sec = (time_t)slice;
    ts.tv_nsec = (long)((slice - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, NULL);
    return false;
  });
}
