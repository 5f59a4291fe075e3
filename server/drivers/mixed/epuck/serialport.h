// The serial link to the e-puck's robot-side program: single bytes, 32-bit
// integers and byte arrays, on a SerialLine (raw 8N1, 115200 baud). The
// line format is in this directory's README.
//
// A receive waits at most half a second for each byte. When it fails, it
// returns 0 (the array is zero-filled), records why in getError() and
// counts a failure; from then on receives fail at once until the next send,
// so an exchange with a silent robot costs one time-out, not one per value.
// A port that is closed, or whose line was lost, fails everything at once.
//
// The operations are const for the classes that share the port; the port
// itself does not lock. Its owner keeps one exchange at a time on it.
#ifndef DRAVEX_DRIVERS_EPUCK_SERIALPORT_H
#define DRAVEX_DRIVERS_EPUCK_SERIALPORT_H

#include <stddef.h>

#include <string>

#include "serialline.h"

class SerialPort {
 public:
  explicit SerialPort(const std::string& device_path);
  // Closes the port.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens (or reopens) and configures the port; 0, or -1 with getError().
  int initialize();
  void close();
  std::string getError() const { return error_; }

  void sendChar(char c) const;
  void sendInt(int value) const;
  char recvChar() const;
  int recvInt() const;
  unsigned int recvUnsigned() const;
  // Exactly n bytes into buf.
  void recvUnsignedCharArray(unsigned char* buf, unsigned int n) const;

  // How many receives have failed since the port was made: an exchange
  // compares it before and after to know whether its answer came.
  unsigned long receiveFailures() const { return failures_; }

  // How long a receive waits for each byte, s.
  static constexpr double kReceiveTimeout = 0.5;

 private:
  void send(const void* bytes, size_t n) const;
  bool receive(void* bytes, size_t n) const;
  void fail(const std::string& why) const;

  std::string path_;
  mutable SerialLine line_;
  mutable std::string error_;
  // A receive failed and no send came since.
  mutable bool receive_failed_ = false;
  mutable unsigned long failures_ = 0;
};

#endif
