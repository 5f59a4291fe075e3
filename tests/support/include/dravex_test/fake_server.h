// A scriptable stand-in for the server, for tests of the client library.
//
// It listens on 127.0.0.1 at a port the kernel picks (or a given one), over TCP or UDP,
// greets each new client with the banner (or with nothing), parses what the
// clients send as framed messages, records every message, and answers each
// one with the handler installed for its kind. The server's own interface
// (device list, driver names, device access, data request, data mode,
// replace rule) has default handlers built from a device list; tests replace
// any of them. Answers and pushed messages go out one per write or datagram,
// or merged into one; on UDP a datagram never exceeds `datagram_limit` and a
// longer message is split, as the server's UDP transport does.
//
// All of it runs in one thread of its own. Handlers run in that thread; the
// accessors and the commands (Send, SendRaw, Drop) may be called from any
// thread.
#ifndef DRAVEX_TEST_FAKE_SERVER_H
#define DRAVEX_TEST_FAKE_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dravex/catalogue.h"

namespace dravex_test {

// One message as it travels: the header and the encoded body.
struct WireMsg {
  dravex_msghdr_t hdr{};
  std::vector<uint8_t> body;

  // The header (its size set to the body's length) followed by the body.
  std::vector<uint8_t> Bytes() const;
  // Decodes the body into *out, a catalogue structure of the message's kind;
  // the caller releases its arrays (the kind's _t_cleanup).
  bool Decode(void* out) const;
};

// A message of the given kind with body encoded from `body` (NULL: none).
WireMsg Msg(uint16_t interf, uint16_t index, uint8_t type, uint8_t subtype,
            const void* body = nullptr);
// Replies to `req`: its address and subtype.
WireMsg Ack(const WireMsg& req, const void* body = nullptr);
WireMsg Nack(const WireMsg& req, const void* body = nullptr);
// The end of a pull batch; subtype 2 carries the count of dropped messages.
WireMsg Sync(uint8_t subtype = DRAVEX_DRAVEX_SYNC, uint32_t dropped = 0);

class FakeServer {
 public:
  enum Transport { kTcp = 1, kUdp = 2 };

  struct Device {
    uint16_t interf;
    uint16_t index;
    std::string driver;
  };

  struct Options {
    Transport transport = kTcp;
    // Sent to each new client; empty: none.
    std::string banner = DefaultBanner();
    // Served by the default handlers, in this order.
    std::vector<Device> devices;
    // Largest datagram sent on UDP.
    size_t datagram_limit = 65507;
    // The port to listen on; 0: one the kernel picks. A test that names a
    // port takes a CTest RESOURCE_LOCK on it.
    int port = 0;
  };

  // A received message and the connection it came on (numbered from 1).
  struct Received {
    int conn;
    WireMsg msg;
  };

  // What to do about a received message.
  struct Answer {
    std::vector<WireMsg> msgs;
    bool merge = false;  // all messages in one write or datagram
    bool drop = false;   // close the connection afterwards
  };
  using Handler = std::function<Answer(const Received&)>;

  explicit FakeServer(Options options);
  // The default options on the given transport.
  explicit FakeServer(Transport transport);
  // The default options with these devices.
  FakeServer(Transport transport, std::vector<Device> devices);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;

  // Installs the handler of a message kind, replacing any earlier one.
  void Handle(uint16_t interf, uint8_t type, uint8_t subtype, Handler h);

  // Sends to the newest connection, in the server's thread.
  void Send(std::vector<WireMsg> msgs, bool merge = false);
  void SendRaw(std::vector<uint8_t> bytes);
  // Closes every connection (with a reset when asked) and goes on listening.
  // Returns once done.
  void Drop(bool reset = false);

  std::vector<Received> received() const;
  // The received requests of one kind.
  std::vector<Received> Requests(uint16_t interf, uint8_t subtype) const;
  // Connections opened so far, and those the client closed.
  int connections() const;
  int closed_by_peer() const;

  // True as soon as pred() holds; false after timeout seconds.
  static bool WaitFor(const std::function<bool()>& pred, double timeout = 5.0);
  // "Dravex v.3.0.2" zero-padded to 32 bytes.
  static std::string DefaultBanner();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravex_test

#endif
