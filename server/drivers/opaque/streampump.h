// The pump behind the byte-stream devices: one opaque device that carries
// the bytes of a line (a serial port, a TCP connection) both ways.
//
// The line is open from the device's first subscription to its last. Bytes
// read go out as opaque data subtype 1, in order, in chunks of at most
// kChunk bytes; an opaque command subtype 1 is written to the line whole and
// unchanged. Nothing is replaced on the queues, so no byte is lost to a
// newer chunk. When the line is lost, one warning is printed, nothing is
// published, and the line is tried again once a second while the device has
// subscribers.
#ifndef DRAVEX_DRIVERS_STREAMPUMP_H
#define DRAVEX_DRIVERS_STREAMPUMP_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "dravex/driver.h"

class ConfigFile;

class StreamPump : public ThreadedDriver {
 public:
  static constexpr size_t kChunk = 4096;

  StreamPump(ConfigFile* cf, int section, const char* name);

  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  void MainQuit() override;

 protected:
  // Opens the line; 0, or -1 with a text saying why in *why.
  virtual int OpenLine(std::string* why) = 0;
  virtual void CloseLine() = 0;
  // The descriptor of the open line, -1 when it is closed.
  virtual int LineFd() const = 0;
  // What the line is, for diagnostics ("/dev/ttyS0", "10.0.0.2:2111").
  virtual std::string LineName() const = 0;

  const char* name_;

 private:
  // Opens the line when it is closed and its retry time has come.
  void TryOpen();
  void LineLost(const char* why);
  // Waits for messages until the next retry, handling them.
  void WaitForRetry();

  bool warned_ = false;   // since the line was last open
  double next_try_ = 0;   // monotonic time of the next open
  uint8_t buf_[kChunk];
};

#endif
