/*
 * Gives the camera drivers a replaceable way to Video4Linux. capture_device asks the installed
 * factory for a device or, without one, builds a LinuxCaptureDevice that forwards its calls
 * through a table of libv4l1 or libv4l2 functions; polling goes straight to the kernel. The
 * factory is shared by the whole process and guarded by a mutex. The helpers at the end work on
 * any CaptureDevice and leave their waiting to ThreadedDriver::WorkerWait.
 */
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
  // Rounded up, so that a short wait does not become a poll that returns at once: 0.0004 s gives 1
  // ms, not 0. A timeout of 0 or less only looks and does not wait.
  int ms = timeout > 0 ? (int)ceil(timeout * 1000.0) : 0;
  int n = poll(&p, 1, ms);
  // A signal counts as a time-out, not as a failure.
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n == 0 ? 0 : p.revents;
}

// The support library's calls of one interface version.
struct LibraryCalls {
  int (*open)(const char*, int, ...);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  void* (*mmap)(void*, size_t, int, int, int, int64_t);
  int (*munmap)(void*, size_t);
  ssize_t (*read)(int, void*, size_t);
};

// The second version converts what the camera delivers into the pixel
// format asked for; the first is served on devices of the second (the
// kernel has no drivers of the first left).
const LibraryCalls kV4l2Calls = {v4l2_open, v4l2_close, v4l2_ioctl, v4l2_mmap, v4l2_munmap, v4l2_read};
const LibraryCalls kV4l1Calls = {v4l1_open, v4l1_close, v4l1_ioctl, v4l1_mmap, v4l1_munmap, v4l1_read};

class LinuxCaptureDevice : public CaptureDevice {
 public:
  explicit LinuxCaptureDevice(const LibraryCalls& calls) : calls_(calls) {}
  int Open(const char* path, int flags) override { return calls_.open(path, flags); }
  int Close(int fd) override { return calls_.close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return calls_.ioctl(fd, request, arg);
  }
  void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
    return calls_.mmap(NULL, length, prot, flags, fd, offset);
  }
  int Munmap(void* addr, size_t length) override { return calls_.munmap(addr, length); }
  ssize_t Read(int fd, void* buf, size_t len) override { return calls_.read(fd, buf, len); }
  int Poll(int fd, short events, double timeout) override {
    return PollFd(fd, events, timeout);
  }

 private:
  // A reference, so the table must outlive the device; the two constants above do.
  const LibraryCalls& calls_;
};

std::mutex factory_mutex;
CaptureDeviceFactory factory;

}  // namespace

std::shared_ptr<CaptureDevice> capture_device(CaptureApi api) {
  {
    std::lock_guard<std::mutex> lock(factory_mutex);
    // The factory runs with the mutex held, so it must not call capture_device or
    // capture_set_factory itself.
    if (factory) return factory(api);
  }
  return std::make_shared<LinuxCaptureDevice>(api == CaptureApi::kV4l1 ? kV4l1Calls : kV4l2Calls);
}

void capture_set_factory(CaptureDeviceFactory f) {
  std::lock_guard<std::mutex> lock(factory_mutex);
  factory = std::move(f);
}

int capture_ioctl(CaptureDevice* dev, int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = dev->Ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool capture_wait_readable(CaptureDevice* dev, int fd, double timeout) {
  return ThreadedDriver::WorkerWait(timeout, [&](double slice) {
    int r = dev->Poll(fd, POLLIN, slice);
    return r != 0;  // ready, or a failure the next request reports
  });
}

void capture_pause(double seconds) {
  // Written so that NaN lands here too. Nothing is slept, but WorkerWait is still entered.
  if (!(seconds > 0)) {
    ThreadedDriver::WorkerWait(-1, [](double) { return true; });
    return;
  }
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    struct timespec ts;
    ts.tv_sec = (time_t)slice;
    // The rest of the slice in nanoseconds: 1.25 s gives 1 s and 250000000 ns.
    ts.tv_nsec = (long)((slice - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, NULL);
    return false;
  });
}
