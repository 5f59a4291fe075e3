// The remote driver over TCP: each connection is a TCP client of the other
// server. It reads the banner and makes the subscription handshake on its
// own socket, then hands the socket to the server's DravexTCP, which from
// then on reads the other server's messages into the device table and
// writes what the connection's queue holds, as for any other peer. To
// unsubscribe, the connection takes the socket back, sends the close
// request and closes the socket itself.
//
// Every phase of the handshake (connecting, the banner, sending the
// request, the reply's header, its body) waits at most `timeout` seconds.
#ifndef DRAVEX_TCP_REMOTE_DRIVER_H
#define DRAVEX_TCP_REMOTE_DRIVER_H

#include <stdint.h>

#include "dravex/remote_driver.h"

class DravexTCP;

// Room for the handshake's request and reply: the header and at most
// DRAVEX_REMOTE_MAX_REPLY_BODY bytes of body.
#define DRAVEX_REMOTE_BUFFER_SIZE 512
#define DRAVEX_REMOTE_MAX_REPLY_BODY (DRAVEX_REMOTE_BUFFER_SIZE - DRAVEX_MSGHDR_WIRE_SIZE)

class TCPRemoteDriverConnection : public RemoteConnection {
 public:
  TCPRemoteDriverConnection(DravexTCP* tcp, uint32_t host, uint16_t port);
  // Takes back and closes a socket that is still open.
  ~TCPRemoteDriverConnection() override;

  // A null queue when the socket was taken away before (a connection is
  // not reopened). Throws "Tried to connect to self", "Connection failed"
  // or "Connection Failed".
  QueuePointer Connect() override;
  QueuePointer Disconnect() override;
  // Throws "Failed to subscribe"; also when the connection already carries
  // a subscription.
  void Subscribe(dravex_devaddr_t addr) override;
  // Throws "Failed to unsubscribe" when the close request could not be
  // sent; the socket is closed either way.
  void Unsubscribe(dravex_devaddr_t addr) override;
  void PutMsg(dravex_msghdr_t* hdr, void* body) override;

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
  // The handshake for access 1 (open, reply awaited) or 2 (close); 0 or -1.
  int SubscribeRemote(dravex_devaddr_t addr, uint8_t access);
  bool Killed() const;
  void CloseSocket();
  // Sends or receives exactly len bytes within `timeout`. 0, -1 on an
  // error (errno set), -2 on the time-out.
  int Transfer(bool out, char* buf, size_t len);

  // The queue the socket was handed over with, while the transport has it.
  QueuePointer handed_queue_;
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
