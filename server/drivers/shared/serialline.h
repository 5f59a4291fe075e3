// A serial line on the POSIX terminal interface, shared by the drivers that
// talk to hardware over RS-232.
//
// Open takes the line without making it the controlling terminal, keeps the
// settings it found and puts them back on Close. The settings are raw: no
// echo, no signals, no translation of bytes in either direction, with the
// speed, character size, parity, stop bits and read timing the device
// needs.
//
// Every read waits at most one second and tells a time-out apart from bytes
// and from a lost line, so a driver's read loop reaches its stopping point at
// least once a second whatever the device does.
#ifndef DRAVEX_DRIVERS_SERIALLINE_H
#define DRAVEX_DRIVERS_SERIALLINE_H

#include <stddef.h>
#include <sys/types.h>
#include <termios.h>

struct SerialSettings {
  // A terminal speed code (B9600, ...); see SerialLine::SpeedCode.
  speed_t speed = B9600;
  int data_bits = 8;     // 5 to 8
  char parity = 'N';     // 'N' none, 'E' even, 'O' odd
  int stop_bits = 1;     // 1 or 2
  bool hw_flow = false;  // RTS/CTS
  // Read timing of the terminal driver. With both 0 a read returns at once
  // with what has arrived; reads through SerialLine::Read wait in poll first
  // either way.
  cc_t vmin = 0;
  cc_t vtime = 0;
  // Parity errors on input are ignored rather than reported in-band.
  bool ignore_parity_errors = false;
};

class SerialLine {
 public:
  // Results of Read besides a count of bytes.
  static constexpr ssize_t kTimeout = 0;  // DRAVEX_LINE_TIMEOUT
  static constexpr ssize_t kLost = -1;    // DRAVEX_LINE_LOST

  SerialLine() = default;
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // The speed code of a rate in baud, or 0 when the system has none.
  static speed_t SpeedCode(int baud);

  // Waits at most timeout seconds (0 or less: no limit) until fd has
  // input: 1 when it has, 0 at the time-out, -1 with errno set when poll
  // fails. In a driver's worker the wait is a stopping point.
  static int WaitInput(int fd, double timeout);

  // 0, or -1 with errno set (the line is then closed).
  int Open(const char* path, const SerialSettings& settings);
  // New settings for an open line (a device that switches its rate).
  int Configure(const SerialSettings& settings);
  // Only the read timing of an open line (VMIN, VTIME), the rest as it is.
  int SetReadTiming(cc_t vmin, cc_t vtime);
  // Puts the settings found at Open back and closes the line.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The settings the line had when Open found it (valid while it is open).
  const struct termios& Found() const { return saved_; }

  // Up to len bytes: waits at most timeout seconds (capped at 1 s) for the
  // first; kTimeout when none came, kLost when the line is gone.
  ssize_t Read(void* buf, size_t len, double timeout = 1.0);
  // Exactly len bytes, each read waiting at most timeout; the count read
  // when the time ran out, kLost when the line is gone.
  ssize_t ReadFull(void* buf, size_t len, double timeout = 1.0);
  // Read and ReadFull whose waits are stopping points of the calling
  // worker (WaitInput): up to len bytes within timeout seconds (at most
  // 1 s), and exactly len bytes unless seconds pass first or the line is
  // lost (the count read).
  ssize_t WaitRead(void* buf, size_t len, double timeout = 1.0);
  size_t WaitReadWithin(void* buf, size_t len, double seconds);
  // Every byte, retrying short writes; 0 or -1.
  int WriteAll(const void* buf, size_t len);
  // Discards what the line holds (TCIFLUSH, TCOFLUSH or TCIOFLUSH).
  int Flush(int queue = TCIOFLUSH);
  // Returns once everything written has been sent.
  int Drain();

 private:
  int fd_ = -1;
  bool saved_valid_ = false;
  struct termios saved_ {};
};

// Closes the line when it goes out of scope, unless Keep was called: a
// set-up that fails or is stopped part way leaves no line open.
class SerialLineGuard {
 public:
  explicit SerialLineGuard(SerialLine& line) : line_(line) {}
  ~SerialLineGuard() {
    if (!kept_) line_.Close();
  }
  SerialLineGuard(const SerialLineGuard&) = delete;
  SerialLineGuard& operator=(const SerialLineGuard&) = delete;
  void Keep() { kept_ = true; }

 private:
  SerialLine& line_;
  bool kept_ = false;
};

#endif
