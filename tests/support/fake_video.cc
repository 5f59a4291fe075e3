/*
 * Simulates a video capture device in memory, answering open, ioctl, mmap, read and poll calls for
 * both the V4L2 and the older V4L1 interface. Tests set what the device grants, queue frames and
 * inject failures; capture code reaches it through the factory that the installer sets. Each ioctl
 * is logged, then meets an injected failure, a canned answer or the simulated driver, in that
 * order. Queued frames are consumed by buffer dequeue, V4L1 sync or read, whichever comes first.
 * One mutex guards the state, and a condition variable wakes pollers when a frame or a successful
 * ioctl may have made data ready.
 */
#include "dravex_test/fake_video.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdio.h>
#include <sys/mman.h>

#include <chrono>

#include "v4l1.h"

namespace dravex_test {

namespace {

// One number is enough, as Open refuses a second opening while the device is open.
const int kFakeFd = 1000;
// Where the streaming buffers lie for mmap: apart from the first version's
// capture area at 0.
const int64_t kBufferBase = (int64_t)1 << 28;
// Each buffer gets a 16 MiB slot of offsets: buffer 2 lies at 0x10000000 + 2 * 0x1000000 =
// 0x12000000. Mmap reverses this to find the index. Indexes up to 239 fit the 32-bit offset field
// of v4l2_buffer.
const int kBufferShift = 24;

// Returns 0 for the compressed formats, which have no fixed line length; VIDIOC_S_FMT then sizes
// the image differently. Formats not named here count as 3 bytes.
uint32_t BytesPerPixel(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
      return 1;
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_YUYV:
      return 2;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_RGB32:
      return 4;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return 0;
    default:
      return 3;
  }
}

// An unchecked cast: T must be the struct that belongs to the request being handled.
template <class T>
T* As(void* arg) {
  return static_cast<T*>(arg);
}

}  // namespace

FakeVideoDevice::FakeVideoDevice(std::string path)
    : path_(std::move(path)), caps_(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) {}

FakeVideoDevice::~FakeVideoDevice() {}

void FakeVideoDevice::SetCapabilities(uint32_t caps) {
  std::lock_guard<std::mutex> l(m_);
  caps_ = caps;
}

// A zero width or height means that the requested value is granted. Each side is decided
// separately, and the values take effect at the next VIDIOC_S_FMT.
void FakeVideoDevice::GrantSize(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> l(m_);
  grant_w_ = width;
  grant_h_ = height;
}

void FakeVideoDevice::GrantPixelFormat(uint32_t fourcc) {
  std::lock_guard<std::mutex> l(m_);
  grant_fourcc_ = fourcc;
}

// Overrides the length of buffers allocated by later VIDIOC_REQBUFS calls; 0 goes back to the
// image size of the format.
void FakeVideoDevice::SetBufferLength(uint32_t length) {
  std::lock_guard<std::mutex> l(m_);
  buffer_length_ = length;
}

void FakeVideoDevice::SetChannels(int count, bool tuned, uint32_t tuner_flags) {
  std::lock_guard<std::mutex> l(m_);
  channels_ = count;
  tuned_ = tuned;
  tuner_flags_ = tuner_flags;
}

// A frame size of 0 stands for 640 * 480 * 3 = 921600 bytes. The capture area is laid out only
// when the client asks for it with kGMbuf.
void FakeVideoDevice::SetV4l1Buffers(int frames, uint32_t frame_size) {
  std::lock_guard<std::mutex> l(m_);
  v4l1_frames_ = frames;
  v4l1_frame_size_ = frame_size;
}

// A `used` of 0 or more is reported as the byte count on dequeue even if it differs from the real
// size; a negative one reports the size of `bytes`.
void FakeVideoDevice::QueueFrame(const std::vector<uint8_t>& bytes, long used) {
  {
    std::lock_guard<std::mutex> l(m_);
    frames_.push_back(Frame{bytes, used});
  }
  cv_.notify_all();
}

size_t FakeVideoDevice::FramesLeft() {
  std::lock_guard<std::mutex> l(m_);
  return frames_.size();
}

// A positive `times` counts down with each failure, a negative one fails until it is replaced, and
// 0 turns the failure off.
void FakeVideoDevice::FailRequest(unsigned long request, int err, int times) {
  std::lock_guard<std::mutex> l(m_);
  failures_[request] = {err, times};
}

// Copies the bytes, so `data` may go away after the call. They are used for requests that read
// from the device, and the simulated driver is then bypassed.
void FakeVideoDevice::SetAnswer(unsigned long request, const void* data, size_t len) {
  std::lock_guard<std::mutex> l(m_);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  answers_[request].assign(p, p + len);
}

std::vector<FakeVideoDevice::Request> FakeVideoDevice::Requests() {
  std::lock_guard<std::mutex> l(m_);
  return log_;
}

// Includes requests that failed by injection, since Ioctl logs before it checks for failures.
// Calls on a bad descriptor are not logged.
int FakeVideoDevice::Count(unsigned long request) {
  std::lock_guard<std::mutex> l(m_);
  int n = 0;
  for (const Request& r : log_) n += r.code == request;
  return n;
}

int FakeVideoDevice::Opens() {
  std::lock_guard<std::mutex> l(m_);
  return opens_;
}

int FakeVideoDevice::OpenFlags() {
  std::lock_guard<std::mutex> l(m_);
  return open_flags_;
}

bool FakeVideoDevice::IsOpen() {
  std::lock_guard<std::mutex> l(m_);
  return fd_ >= 0;
}

bool FakeVideoDevice::Streaming() {
  std::lock_guard<std::mutex> l(m_);
  return streaming_;
}

int FakeVideoDevice::Open(const char* path, int flags) {
  std::lock_guard<std::mutex> l(m_);
  if (!path || path_ != path) {
    errno = ENOENT;
    return -1;
  }
  if (fd_ >= 0) {
    errno = EBUSY;
    return -1;
  }
  fd_ = kFakeFd;
  opens_++;
  open_flags_ = flags;
  return fd_;
}

int FakeVideoDevice::Close(int fd) {
  std::lock_guard<std::mutex> l(m_);
  // fd_ is -1 while closed, so a caller passing -1 would match it; the second test rejects that
  // case.
  if (fd != fd_ || fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  fd_ = -1;
  streaming_ = false;
  // Frees the memory behind pointers that Mmap returned for these buffers. Queued frames, the log
  // and the injected failures outlive the close.
  buffers_.clear();
  v4l1_pending_.assign(v4l1_pending_.size(), false);
  return 0;
}

int FakeVideoDevice::Ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> l(m_);
  if (fd != fd_ || fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  Request r;
  r.code = request;
  // The request number itself encodes the argument's size, so the log can keep a copy of the bytes
  // as they were on entry.
  size_t size = _IOC_SIZE(request);
  if (arg && size) {
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    r.arg.assign(p, p + size);
  }
  log_.push_back(r);
  auto f = failures_.find(request);
  // With times = 2 the first two calls fail and the third goes through; a negative count is not
  // decremented.
  if (f != failures_.end() && f->second.second != 0) {
    if (f->second.second > 0) f->second.second--;
    errno = f->second.first;
    return -1;
  }
  auto a = answers_.find(request);
  // Copies no more than the argument holds; a shorter answer leaves the rest of it unchanged.
  // Handle is skipped, so the request changes no device state.
  if (a != answers_.end() && (_IOC_DIR(request) & _IOC_READ) && arg) {
    memcpy(arg, a->second.data(), std::min(size, a->second.size()));
    return 0;
  }
  int result = Handle(request, arg);
  if (result == 0) {
    // A successful request, such as queueing a buffer or starting the stream, may make a frame
    // deliverable, so Poll must test again. Unlocking first lets it take the mutex at once.
    l.unlock();
    cv_.notify_all();
  }
  return result;
}

// A frame can be delivered only while streaming, with a frame waiting and a buffer queued to take
// it. The caller holds m_.
bool FakeVideoDevice::FrameReady() {
  if (!streaming_ || frames_.empty()) return false;
  for (const Buffer& b : buffers_)
    if (b.queued) return true;
  return false;
}

// Runs with m_ held. A `break` out of the switch means the request is invalid and ends in EINVAL
// at the bottom; other errors set errno and return -1 directly.
int FakeVideoDevice::Handle(unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = As<v4l2_capability>(arg);
      memset(c, 0, sizeof *c);
      snprintf((char*)c->driver, sizeof c->driver, "fake");
      snprintf((char*)c->card, sizeof c->card, "Fake camera");
      // This flag tells the client that device_caps is filled in.
      c->capabilities = caps_ | V4L2_CAP_DEVICE_CAPS;
      c->device_caps = caps_;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* f = As<v4l2_format>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
      if (streaming_) {
        errno = EBUSY;
        return -1;
      }
      width_ = grant_w_ ? grant_w_ : f->fmt.pix.width;
      height_ = grant_h_ ? grant_h_ : f->fmt.pix.height;
      fourcc_ = grant_fourcc_ ? grant_fourcc_ : f->fmt.pix.pixelformat;
      bytesperline_ = width_ * BytesPerPixel(fourcc_);
      // 640x480 YUYV gives 1280 bytes per line and 614400 per image. MJPEG has 0 bytes per line,
      // so its image size is set to width * height * 2, also 614400.
      sizeimage_ = bytesperline_ ? bytesperline_ * height_ : width_ * height_ * 2;
      // Keeps buffers from being empty when a dimension is 0.
      if (sizeimage_ == 0) sizeimage_ = 1;
    }
      [[fallthrough]];  // the format as granted
    case VIDIOC_G_FMT: {
      auto* f = As<v4l2_format>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
      f->fmt.pix.width = width_;
      f->fmt.pix.height = height_;
      f->fmt.pix.pixelformat = fourcc_;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = bytesperline_;
      f->fmt.pix.sizeimage = sizeimage_;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* q = As<v4l2_requestbuffers>(arg);
      if (q->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || q->memory != V4L2_MEMORY_MMAP) break;
      if (streaming_) {
        errno = EBUSY;
        return -1;
      }
      // Replaces all earlier buffers, so pointers mapped from them become invalid. A count of 0
      // just frees them.
      buffers_.assign(q->count, Buffer());
      for (Buffer& b : buffers_) b.mem.assign(buffer_length_ ? buffer_length_ : sizeimage_, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* b = As<v4l2_buffer>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) break;
      if (request == VIDIOC_DQBUF) {
        if (!streaming_) break;
        Buffer* found = nullptr;
        size_t index = 0;
        // Takes the queued buffer with the lowest index, not the one queued first.
        for (; index < buffers_.size(); ++index)
          if (buffers_[index].queued) {
            found = &buffers_[index];
            break;
          }
        // Dequeueing does not wait; a client that wants to block uses Poll first.
        if (!found || frames_.empty()) {
          errno = EAGAIN;
          return -1;
        }
        Frame fr = frames_.front();
        frames_.pop_front();
        // A frame larger than the buffer is cut off, but bytesused below is not adjusted for that.
        memcpy(found->mem.data(), fr.bytes.data(), std::min(fr.bytes.size(), found->mem.size()));
        found->queued = false;
        b->index = (uint32_t)index;
        b->bytesused = fr.used >= 0 ? (uint32_t)fr.used : (uint32_t)fr.bytes.size();
        b->length = (uint32_t)found->mem.size();
        b->m.offset = (uint32_t)(kBufferBase + ((int64_t)index << kBufferShift));
        return 0;
      }
      if (b->index >= buffers_.size()) break;
      Buffer& buf = buffers_[b->index];
      if (request == VIDIOC_QBUF) {
        // A buffer must be dequeued, or the stream stopped, before it can be queued again.
        if (buf.queued) break;
        buf.queued = true;
        return 0;
      }
      b->length = (uint32_t)buf.mem.size();
      b->m.offset = (uint32_t)(kBufferBase + ((int64_t)b->index << kBufferShift));
      b->flags = buf.queued ? V4L2_BUF_FLAG_QUEUED : 0;
      return 0;
    }
    case VIDIOC_STREAMON:
      if (buffers_.empty()) break;
      streaming_ = true;
      return 0;
    case VIDIOC_STREAMOFF:
      streaming_ = false;
      // Stopping takes back every buffer, so the client must queue them again before frames can
      // arrive. Frames still waiting are kept.
      for (Buffer& b : buffers_) b.queued = false;
      return 0;
    case VIDIOC_S_INPUT:
      if (*As<int>(arg) < 0 || *As<int>(arg) >= channels_) break;
      return 0;
    case VIDIOC_S_STD:
      return 0;

    // The first version.
    case v4l1::kGCap: {
      auto* c = As<v4l1::Capability>(arg);
      memset(c, 0, sizeof *c);
      snprintf(c->name, sizeof c->name, "Fake camera");
      c->type = v4l1::kTypeCapture | (tuned_ ? v4l1::kTypeTuner : 0);
      c->channels = channels_;
      c->maxwidth = 768;
      c->maxheight = 576;
      c->minwidth = 32;
      c->minheight = 32;
      return 0;
    }
    case v4l1::kGChan: {
      auto* c = As<v4l1::Channel>(arg);
      if (c->channel < 0 || c->channel >= channels_) break;
      snprintf(c->name, sizeof c->name, "Channel %d", c->channel);
      c->tuners = tuned_ ? 1 : 0;
      c->flags = tuned_ ? (uint32_t)v4l1::kChannelTuner : 0u;
      c->type = 2;
      return 0;
    }
    case v4l1::kSChan:
      if (As<v4l1::Channel>(arg)->channel < 0 || As<v4l1::Channel>(arg)->channel >= channels_)
        break;
      return 0;
    case v4l1::kGTuner: {
      auto* t = As<v4l1::Tuner>(arg);
      if (!tuned_ || t->tuner != 0) break;
      snprintf(t->name, sizeof t->name, "Tuner");
      t->flags = tuner_flags_;
      return 0;
    }
    case v4l1::kGMbuf: {
      auto* mb = As<v4l1::Mbuf>(arg);
      memset(mb, 0, sizeof *mb);
      // With the default size, frame 2 starts at offset 2 * 921600 = 1843200. kSync uses the same
      // value to find where to copy a frame.
      uint32_t each = v4l1_frame_size_ ? v4l1_frame_size_ : 640 * 480 * 3;
      mb->frames = v4l1_frames_;
      mb->size = (int)(each * (uint32_t)v4l1_frames_);
      // Also bounded by kMaxFrames, the size of the offsets table.
      for (int i = 0; i < v4l1_frames_ && i < v4l1::kMaxFrames; ++i) mb->offsets[i] = (int)(each * i);
      v4l1_area_.assign((size_t)mb->size, 0);
      v4l1_pending_.assign((size_t)v4l1_frames_, false);
      return 0;
    }
    // The window and the picture levels: what was set is read back.
    case v4l1::kGWin:
    case v4l1::kSWin:
    case v4l1::kGPict:
    case v4l1::kSPict: {
      bool window = request == v4l1::kGWin || request == v4l1::kSWin;
      void* kept = window ? (void*)&v4l1_window_ : (void*)&v4l1_picture_;
      size_t size = window ? sizeof v4l1_window_ : sizeof v4l1_picture_;
      // The request's direction tells a set from a get, so the four requests share this code.
      if (_IOC_DIR(request) & _IOC_WRITE)
        memcpy(kept, arg, size);
      else
        memcpy(arg, kept, size);
      return 0;
    }
    case v4l1::kMCapture: {
      auto* mm = As<v4l1::Mmap>(arg);
      if (mm->frame >= v4l1_pending_.size()) break;
      v4l1_pending_[mm->frame] = true;
      return 0;
    }
    case v4l1::kSync: {
      int n = *As<int>(arg);
      // Only a frame started with kMCapture can be synced, and once per capture.
      if (n < 0 || (size_t)n >= v4l1_pending_.size() || !v4l1_pending_[n]) break;
      v4l1_pending_[n] = false;
      uint32_t each = v4l1_frame_size_ ? v4l1_frame_size_ : 640 * 480 * 3;
      // Without a queued frame the sync still succeeds and the area keeps its old contents.
      if (!frames_.empty()) {
        Frame fr = frames_.front();
        frames_.pop_front();
        memcpy(&v4l1_area_[(size_t)n * each], fr.bytes.data(),
               std::min<size_t>(fr.bytes.size(), each));
      }
      return 0;
    }
    default:
      return Generic(request, arg);
  }
  errno = EINVAL;
  return -1;
}

int FakeVideoDevice::Generic(unsigned long request, void* arg) {
  unsigned dir = _IOC_DIR(request);
  // The key leaves out the direction, so a set and a get with the same type, number and size share
  // one stored value.
  auto key = std::make_tuple((unsigned)_IOC_TYPE(request), (unsigned)_IOC_NR(request),
                             (unsigned)_IOC_SIZE(request));
  size_t size = _IOC_SIZE(request);
  if (dir == _IOC_NONE) return 0;
  // A request that both writes and reads is treated as a set: its bytes are stored and the
  // argument stays unchanged.
  if (dir & _IOC_WRITE) {
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    stored_[key].assign(p, p + size);
    return 0;
  }
  auto s = stored_.find(key);
  if (s == stored_.end()) {
    // Reading a value that was not stored before fails like an ioctl the driver does not know.
    errno = ENOTTY;
    return -1;
  }
  memcpy(arg, s->second.data(), size);
  return 0;
}

void* FakeVideoDevice::Mmap(size_t length, int, int, int fd, int64_t offset) {
  std::lock_guard<std::mutex> l(m_);
  if (fd != fd_ || fd_ < 0) return MAP_FAILED;
  // Offset 0 is the V4L1 capture area, which exists once kGMbuf has allocated it; the client then
  // sees frames that kSync copies in.
  if (offset == 0 && !v4l1_area_.empty()) {
    if (length > v4l1_area_.size()) return MAP_FAILED;
    return v4l1_area_.data();
  }
  if (offset < kBufferBase) return MAP_FAILED;
  size_t index = (size_t)((offset - kBufferBase) >> kBufferShift);
  if (index >= buffers_.size() || length > buffers_[index].mem.size()) return MAP_FAILED;
  // The pointer goes straight into the buffer's own storage, so dequeued frames appear there
  // without another copy.
  return buffers_[index].mem.data();
}

// Mapped memory belongs to the device's vectors, so there is nothing to release.
int FakeVideoDevice::Munmap(void*, size_t) { return 0; }

ssize_t FakeVideoDevice::Read(int fd, void* buf, size_t len) {
  std::lock_guard<std::mutex> l(m_);
  if (fd != fd_ || fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // Reads appear in the log as code 0 with no argument, so Count(0) gives their number.
  log_.push_back(Request{0, {}});
  if (frames_.empty()) {
    errno = EAGAIN;
    return -1;
  }
  Frame fr = frames_.front();
  frames_.pop_front();
  // The frame is already off the queue, so what does not fit is lost: reading 400 bytes of a
  // 1000-byte frame discards 600.
  size_t n = std::min(len, fr.bytes.size());
  memcpy(buf, fr.bytes.data(), n);
  return (ssize_t)n;
}

// Returns the ready events rather than a descriptor count, and 0 on timeout. Waiting releases m_,
// so other threads can queue frames meanwhile. A zero or negative timeout only checks the current
// state.
int FakeVideoDevice::Poll(int fd, short events, double timeout) {
  std::unique_lock<std::mutex> l(m_);
  if (fd != fd_ || fd_ < 0) return POLLNVAL;
  if (!(events & POLLIN)) return 0;
  bool ready = cv_.wait_for(l, std::chrono::duration<double>(timeout > 0 ? timeout : 0),
                            [this] { return fd_ < 0 || FrameReady(); });
  if (!ready) return 0;
  return fd_ < 0 ? (int)POLLNVAL : (int)POLLIN;
}

FakeVideoInstall::FakeVideoInstall(std::shared_ptr<FakeVideoDevice> fake) {
  // The factory holds a reference that keeps the device alive, and it returns this same device
  // whichever interface is asked for.
  capture_set_factory([fake](CaptureApi) { return fake; });
}

FakeVideoInstall::~FakeVideoInstall() { capture_set_factory(nullptr); }

}  // namespace dravex_test
