// Capture from a USB video class camera that streams motion JPEG. Such
// cameras leave the Huffman tables out of their frames; every frame read
// here gets the standard tables spliced in after its first 175 bytes, so
// that it is a complete JPEG image.
#ifndef DRAVEX_DRIVERS_UVCINTERFACE_H
#define DRAVEX_DRIVERS_UVCINTERFACE_H

#include <linux/videodev2.h>
#include <stddef.h>
#include <stdint.h>

class CaptureDevice;

class UvcInterface {
 public:
  UvcInterface(CaptureDevice* dev, const char* device, int width, int height);
  ~UvcInterface();
  UvcInterface(const UvcInterface&) = delete;
  UvcInterface& operator=(const UvcInterface&) = delete;

  // Opens and starts the device (closing it first when open); 0, or -1.
  int Open();
  // Stops and releases the device; nothing when closed. Always 0.
  int Close();
  // Waits for the next frame and splices it into the frame buffer; 0, or
  // -1. A frame that cannot be dequeued, or that is shorter than its
  // header or longer than its buffer, leaves the frame empty (size 0).
  int Read();
  // The size the device granted, or -1 while closed.
  int GetWidth() const;
  int GetHeight() const;
  int GetFrameSize() const { return frame_size; }
  void CopyFrame(uint8_t* dst) const;
  bool IsOpen() const { return fd >= 0; }

  // The four standard Huffman tables (luminance and chrominance, DC and
  // AC), each as its own marker segment.
  static const uint8_t dht_data[];
  static const int dht_size;
  // Where the tables go into a frame.
  static const int kSpliceAt = 175;

 private:
  // Prints what failed with the last request's result and the error number.
  void Report(const char* what, int result) const;

  CaptureDevice* dev_;
  const char* device;
  uint8_t* frame;
  int frame_size;
  void* buffer_start[2];
  size_t buffer_length[2];
  int fd;
  struct v4l2_capability cap;
  struct v4l2_format fmt;
  int width, height;
  bool streaming_ = false;
};

#endif
