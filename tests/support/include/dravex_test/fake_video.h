// A capture device played from the test's frames, behind the camera
// drivers' CaptureDevice seam. It answers the Video4Linux requests the
// drivers send (second version: capabilities, formats, memory-mapped
// buffers, streaming, inputs, standards; first version: capabilities,
// channels, tuner, window, picture, memory buffer, capture and sync; and
// any other request from answers the test gives), fails any request on
// demand, and keeps a log of every request with its argument.
//
//   auto fake = std::make_shared<dravex_test::FakeVideoDevice>();
//   dravex_test::FakeVideoInstall install(fake);   // every new driver gets it
//   fake->QueueFrame(bytes);
#ifndef DRAVEX_TEST_FAKE_VIDEO_H
#define DRAVEX_TEST_FAKE_VIDEO_H

#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "capturedevice.h"
#include "v4l1.h"

namespace dravex_test {

class FakeVideoDevice : public CaptureDevice {
 public:
  // The node the fake answers on; any other path fails with ENOENT.
  explicit FakeVideoDevice(std::string path = "/dev/fakevideo0");
  ~FakeVideoDevice() override;

  const std::string& Path() const { return path_; }

  // --- What the device offers (set before the driver opens it).
  // VIDIOC_QUERYCAP's capabilities (default: video capture and streaming).
  void SetCapabilities(uint32_t caps);
  // S_FMT grants this size whatever is asked (0 x 0: the asked size).
  void GrantSize(uint32_t width, uint32_t height);
  // S_FMT grants this pixel format whatever is asked (0: the asked one).
  void GrantPixelFormat(uint32_t fourcc);
  // The length of each streaming buffer (0: the granted image size).
  void SetBufferLength(uint32_t length);
  // First version: channel count, tuner flags of channel 0's tuner (each
  // channel has one tuner when tuned is set), capture buffers.
  void SetChannels(int count, bool tuned = false, uint32_t tuner_flags = 0);
  void SetV4l1Buffers(int frames, uint32_t frame_size);

  // --- Frames: each dequeue, sync or read takes the next one. used is the
  // byte count the device reports (-1: the frame's size).
  void QueueFrame(const std::vector<uint8_t>& bytes, long used = -1);
  size_t FramesLeft();

  // --- Requests. A request fails with err the next times times (-1:
  // always).
  void FailRequest(unsigned long request, int err = EIO, int times = -1);
  // The bytes any read of this request copies out (requests without a
  // handler of their own).
  void SetAnswer(unsigned long request, const void* data, size_t len);
  template <class T>
  void SetAnswer(unsigned long request, const T& value) {
    SetAnswer(request, &value, sizeof value);
  }

  // Every request, and every read (logged with code 0).
  struct Request {
    unsigned long code;
    std::vector<uint8_t> arg;  // the argument as the caller handed it over
  };
  std::vector<Request> Requests();
  int Count(unsigned long request);
  // The arguments of every such request, in order, as T.
  template <class T>
  std::vector<T> Args(unsigned long request) {
    std::vector<T> out;
    for (const Request& r : Requests())
      if (r.code == request && r.arg.size() >= sizeof(T)) {
        T v;
        memcpy(&v, r.arg.data(), sizeof v);
        out.push_back(v);
      }
    return out;
  }

  int Opens();
  int OpenFlags();
  bool IsOpen();
  bool Streaming();

  // CaptureDevice
  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) override;
  int Munmap(void* addr, size_t length) override;
  ssize_t Read(int fd, void* buf, size_t len) override;
  int Poll(int fd, short events, double timeout) override;

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    long used;
  };
  struct Buffer {
    std::vector<uint8_t> mem;
    bool queued = false;
  };
  int Handle(unsigned long request, void* arg);
  int Generic(unsigned long request, void* arg);
  bool FrameReady();

  std::mutex m_;
  std::condition_variable cv_;
  std::string path_;
  int fd_ = -1;
  int opens_ = 0;
  int open_flags_ = 0;
  uint32_t caps_;
  uint32_t grant_w_ = 0, grant_h_ = 0, grant_fourcc_ = 0, buffer_length_ = 0;
  uint32_t width_ = 0, height_ = 0, fourcc_ = 0, sizeimage_ = 0, bytesperline_ = 0;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  std::deque<Frame> frames_;
  std::vector<Request> log_;
  std::map<unsigned long, std::pair<int, int>> failures_;  // err, times
  std::map<unsigned long, std::vector<uint8_t>> answers_;
  // Written by requests without a handler, read back by the reads of the
  // same number and size.
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<uint8_t>> stored_;
  // First version.
  int channels_ = 1;
  bool tuned_ = false;
  uint32_t tuner_flags_ = 0;
  int v4l1_frames_ = 2;
  uint32_t v4l1_frame_size_ = 0;
  std::vector<uint8_t> v4l1_area_;
  v4l1::Window v4l1_window_{};
  v4l1::Picture v4l1_picture_{};
  std::vector<bool> v4l1_pending_;
};

// Installs a factory that hands fake to every driver made while it lives.
class FakeVideoInstall {
 public:
  explicit FakeVideoInstall(std::shared_ptr<FakeVideoDevice> fake);
  ~FakeVideoInstall();
  FakeVideoInstall(const FakeVideoInstall&) = delete;
  FakeVideoInstall& operator=(const FakeVideoInstall&) = delete;
};

}  // namespace dravex_test

#endif
