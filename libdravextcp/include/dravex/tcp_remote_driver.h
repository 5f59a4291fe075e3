// The remote driver over TCP: each connection is a TCP client of the other
// server. It reads the banner and makes the subscription handshake on its
// own socket, then hands the socket to the server's DravexTCP, which from
// then on reads the other server's messages into the device table and
// writes what the connection's queue holds, as for any other peer. To
// unsubscribe, the connection takes the socket back, sends the close
// request and closes the socket itself.
//
// The handshake (connecting, the banner, sending the request, the reply)
// runs on a thread of the connection's own and takes at most `timeout`
// seconds in all; it ends at once when the server quits or the connection
// is closed. A subscriber in the server's loop does not wait for it (the
// client's answer waits instead, see PendingScope); any other thread does.
// When the other server goes away, the connection says so and tries again,
// at most once a second, while it is subscribed.
#ifndef DRAVEX_TCP_REMOTE_DRIVER_H
#define DRAVEX_TCP_REMOTE_DRIVER_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "dravex/pending_subscription.h"
#include "dravex/remote_driver.h"

class DravexTCP;
struct DravexTCPLink;

// Room for the handshake's request and reply: the header and at most
// DRAVEX_REMOTE_MAX_REPLY_BODY bytes of body.
#define DRAVEX_REMOTE_BUFFER_SIZE 512
#define DRAVEX_REMOTE_MAX_REPLY_BODY (DRAVEX_REMOTE_BUFFER_SIZE - DRAVEX_MSGHDR_WIRE_SIZE)

// Reads the other server's answer to a subscription request from the bytes
// that follow the request. Data messages that come before the answer are
// kept whole, to be handed on with the socket; the answer must be the
// acknowledgement of the device request with the access asked for. Never
// asks for a byte beyond the answer. Failures are reported with their
// errors.
class RemoteReplyReader {
 public:
  enum State { kMore, kDone, kFailed };
  RemoteReplyReader(const dravex_devaddr_t& addr, uint8_t access);

  // Bytes to take next (at least 1 while kMore).
  size_t Want() const;
  // Takes n bytes, at most Want().
  State Take(const char* data, size_t n);
  State state() const { return state_; }
  // Whether the reader waits for a header (for the time-out's text).
  bool InHeader() const { return phase_ == kHeader; }

  // The data messages that came first, as received.
  std::string& early() { return early_; }
  // The driver name of the answer (after kDone).
  const char* driver_name() const { return driver_name_; }

 private:
  enum Phase { kHeader, kData, kReplyBody };
  State Fail();

  dravex_devaddr_t addr_;
  uint8_t access_;
  State state_ = kMore;
  Phase phase_ = kHeader;
  char buf_[DRAVEX_REMOTE_BUFFER_SIZE];
  size_t have_ = 0;
  size_t body_ = 0;  // bytes of the current body
  std::string early_;
  char driver_name_[64];
};

class TCPRemoteDriverConnection : public RemoteConnection {
 public:
  TCPRemoteDriverConnection(DravexTCP* tcp, uint32_t host, uint16_t port);
  // Ends the handshake, takes back and closes a socket that is still open.
  ~TCPRemoteDriverConnection() override;

  // A null queue when the socket was taken away before (a connection is
  // not reopened). Throws "Tried to connect to self" or "Connection failed".
  QueuePointer Connect() override;
  QueuePointer Disconnect() override;
  // Starts the handshake; throws "Failed to subscribe" when it fails (for a
  // caller that waits) and when the connection already carries a
  // subscription.
  void Subscribe(dravex_devaddr_t addr) override;
  // Throws "Failed to unsubscribe" when the close request could not be
  // sent; the socket is closed either way.
  void Unsubscribe(dravex_devaddr_t addr) override;
  void PutMsg(dravex_msghdr_t* hdr, void* body) override;
  // Notices a connection the transport closed and tries again.
  void Maintain() override;

  DravexTCP* tcp;
  uint32_t host;  // network byte order
  uint16_t port;
  char host_text[256];
  int sock;
  double timeout;
  // 1 once the socket is no longer the transport's (taken back, or closed
  // by the transport when the other server went away). Written by the
  // transport's thread: read it with Killed().
  int kill_flag;

 private:
  bool Killed() const;
  void CloseSocket();
  // Starts a handshake thread for addr_.
  void Start();
  // Stops the handshake thread (cancel: at once) and waits for it.
  void Join(bool cancel);
  // The handshake, on its own thread; the socket is handed over on success.
  void Handshake(std::shared_ptr<PendingSubscription> done);
  // 1 when fd is ready for events before `end`, 0 at the time-out, -1 when
  // cancelled or on an error.
  int WaitReady(int fd, short events, double end);
  // Sends the close request; 0 or -1.
  int SendClose(dravex_devaddr_t addr);
  // The device request of addr with access, framed; its length or -1.
  int EncodeRequest(char* buf, dravex_devaddr_t addr, uint8_t access);

  std::shared_ptr<DravexTCPLink> link_;
  dravex_devaddr_t addr_{};
  bool subscribed_ = false;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::shared_ptr<PendingSubscription> pending_;
  bool handed_ = false;  // the socket is the transport's
  double next_attempt_ = 0;
};

class TCPRemoteDriver : public RemoteDriver {
 public:
  TCPRemoteDriver(dravex_devaddr_t addr, DravexTCP* tcp);

  // The device table's factory: a driver for the device addr of another
  // server; arg is the server's DravexTCP.
  static Driver* TCPRemoteDriver_Init(dravex_devaddr_t addr, void* arg);

  RemoteConnection* CreateConnection() override;

  DravexTCP* tcp;
  uint32_t host;
  uint16_t port;
};

#endif
