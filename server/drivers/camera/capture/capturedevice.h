// The one way the camera drivers reach a Video4Linux capture device: open,
// close, ioctl, mmap, munmap, read and poll on a device node. Each driver
// instance takes its own CaptureDevice when it is made; the process's
// factory hands out the Linux implementation (through the video4linux
// support library, which also converts the pixel formats and serves the
// first interface version on today's devices), and tests install a factory
// of their own that plays a capture device from scripted frames.
#ifndef DRAVEX_DRIVERS_CAPTUREDEVICE_H
#define DRAVEX_DRIVERS_CAPTUREDEVICE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>

// Which version of the Video4Linux interface the caller speaks.
enum class CaptureApi { kV4l2, kV4l1 };

class CaptureDevice {
 public:
  virtual ~CaptureDevice() {}
  // The descriptor, or -1 with errno.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // As ioctl(2): -1 with errno on failure.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // As mmap(2) without an address hint: MAP_FAILED on failure.
  virtual void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) = 0;
  virtual int Munmap(void* addr, size_t length) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t len) = 0;
  // Waits at most timeout seconds for events on fd: the events seen, 0 at
  // the time-out, -1 on failure.
  virtual int Poll(int fd, short events, double timeout) = 0;
};

using CaptureDeviceFactory = std::function<std::shared_ptr<CaptureDevice>(CaptureApi)>;

// A capture device for one driver instance.
std::shared_ptr<CaptureDevice> capture_device(CaptureApi api);
// Replaces the factory (an empty one restores the Linux implementation).
void capture_set_factory(CaptureDeviceFactory factory);

// A request, made again when a signal cut it short.
int capture_ioctl(CaptureDevice* dev, int fd, unsigned long request, void* arg);
// Waits for input on fd for at most timeout seconds (0 or less: no limit),
// in slices that a driver's worker can be stopped between. True when the
// device is ready.
bool capture_wait_readable(CaptureDevice* dev, int fd, double timeout);
// Lets seconds pass, stoppably in a driver's worker.
void capture_pause(double seconds);

#endif
