// A raw client of the server's wire protocol, for transport and end-to-end
// tests: it speaks TCP or UDP, frames and encodes messages itself and reads
// the server's stream back into messages.
#ifndef DRAVEX_TEST_WIRE_PEER_H
#define DRAVEX_TEST_WIRE_PEER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "dravex/dravex.h"

namespace dravex_test {

struct WireMessage {
  dravex_msghdr_t hdr{};
  std::vector<uint8_t> body;  // as it came on the wire
  // Decodes the body with the codec of its kind into a fresh structure
  // (released by the caller with its free function); NULL when it cannot.
  void* Decode() const;
};

class WirePeer {
 public:
  enum Kind { TCP, UDP };
  WirePeer(Kind kind, int port);
  ~WirePeer();
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Raw bytes (UDP: one datagram).
  bool SendRaw(const void* data, size_t len);
  // Waits for the 32-byte banner (UDP: sends the empty opening datagram
  // first).
  bool Open(std::string* banner = nullptr, double timeout = 3.0);
  // Encodes and sends one message; body may be NULL.
  bool Send(uint16_t interf, uint16_t index, uint8_t type, uint8_t subtype,
            void* body = nullptr);
  // The next whole message, or false after timeout seconds.
  bool Read(WireMessage* out, double timeout = 3.0);
  // Reads until a message of that type and subtype arrives (others are
  // kept for later reads).
  bool ReadUntil(WireMessage* out, uint8_t type, uint8_t subtype,
                 double timeout = 3.0);
  // One request and its answer (any data in between is kept).
  bool Request(uint16_t interf, uint16_t index, uint8_t subtype, void* body,
               WireMessage* reply, double timeout = 3.0);
  // Subscribes to a device; the access the server granted, or -1.
  int Subscribe(uint16_t interf, uint16_t index, uint8_t access = 1,
                std::string* driver_name = nullptr);
  // Sizes of the datagrams received so far (UDP).
  const std::vector<size_t>& datagram_sizes() const { return datagrams_; }

 private:
  bool Fill(double timeout);
  bool TakeOne(WireMessage* out);

  Kind kind_;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  std::vector<WireMessage> kept_;
  std::vector<size_t> datagrams_;
};

// A loopback port that was free a moment ago (TCP and UDP).
int FreePort();

// The address of a device served on this machine at port.
dravex_devaddr_t LoopbackAddr(int port, uint16_t interf, uint16_t index = 0);

}  // namespace dravex_test

#endif
