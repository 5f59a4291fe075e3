// The e-puck's serial link: integers little-endian, receives bounded.
#include "serialport.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <termios.h>

SerialPort::SerialPort(const std::string& device_path) : path_(device_path) {}

SerialPort::~SerialPort() { close(); }

int SerialPort::initialize() {
  line_.Close();
  SerialSettings s;
  s.speed = B115200;
  if (line_.Open(path_.c_str(), s) != 0) {
    error_ = "Could not open the e-puck serial port " + path_ + ": " + strerror(errno);
    return -1;
  }
  // Bytes left over from an earlier session are no answer to us.
  line_.Flush(TCIOFLUSH);
  receive_failed_ = false;
  error_.clear();
  return 0;
}

void SerialPort::close() { line_.Close(); }

void SerialPort::fail(const std::string& why) const {
  error_ = why;
  receive_failed_ = true;
}

void SerialPort::send(const void* bytes, size_t n) const {
  if (!line_.IsOpen()) {
    fail("The e-puck serial port is closed");
    return;
  }
  // The robot answers only what it is asked: bytes still waiting are late
  // answers to an exchange that gave up on them.
  line_.Flush(TCIFLUSH);
  if (line_.WriteAll(bytes, n) != 0) {
    // The request did not go out whole: no answer will come.
    fail(std::string("Could not write to the e-puck serial port: ") + strerror(errno));
    return;
  }
  receive_failed_ = false;
}

bool SerialPort::receive(void* bytes, size_t n) const {
  unsigned char* p = static_cast<unsigned char*>(bytes);
  size_t got = 0;
  if (receive_failed_ || !line_.IsOpen()) {
    if (!line_.IsOpen()) fail("The e-puck serial port is closed");
  } else {
    while (got < n) {
      // A stopping point of the worker; a plain wait in other threads.
      int ready = SerialLine::WaitInput(line_.fd(), kReceiveTimeout);
      if (ready <= 0) {
        fail(ready == 0 ? "The e-puck did not answer within 500 ms"
                        : std::string("Could not wait for the e-puck: ") + strerror(errno));
        break;
      }
      ssize_t r = line_.Read(p + got, n - got, 0);
      if (r == SerialLine::kLost) {
        fail("The e-puck serial line was lost");
        line_.Close();
        break;
      }
      got += (size_t)r;
    }
  }
  if (got == n) return true;
  memset(p, 0, n);
  ++failures_;
  return false;
}

void SerialPort::sendChar(char c) const { send(&c, 1); }

void SerialPort::sendInt(int value) const {
  uint32_t u = (uint32_t)value;
  unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16),
                        (unsigned char)(u >> 24)};
  send(b, 4);
}

char SerialPort::recvChar() const {
  char c = 0;
  receive(&c, 1);
  return c;
}

unsigned int SerialPort::recvUnsigned() const {
  unsigned char b[4];
  receive(b, 4);
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

int SerialPort::recvInt() const { return (int32_t)recvUnsigned(); }

void SerialPort::recvUnsignedCharArray(unsigned char* buf, unsigned int n) const {
  receive(buf, n);
}
