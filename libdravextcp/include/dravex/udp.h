// The server's datagram transport. Each peer (address and port) is one
// client whose datagrams form one byte stream; an empty datagram opens (or
// resets) the peer's client and is answered with the banner.
#ifndef DRAVEX_UDP_H
#define DRAVEX_UDP_H

#include <poll.h>

#include <atomic>
#include <vector>

#include "dravex/transport.h"

// Largest datagram written: the IPv4 UDP payload maximum.
#define DRAVEX_UDP_MAX_DATAGRAM 65507
// Largest datagram read.
#define DRAVEX_UDP_READ_SIZE 65536

class DravexUDP : public TransportCore {
 public:
  DravexUDP();
  ~DravexUDP() override;

  // Appends one listener per port; -1 when a socket cannot be made.
  int Listen(int* ports, int n);
  QueuePointer AddClient(struct sockaddr_in* cliaddr, unsigned int host,
                         unsigned int port, int fd, bool send_banner,
                         int* kill_flag);
  // Receive pass, polling the listeners for timeout ms; -1 only when poll
  // fails.
  int Read(int timeout);
  // Read on what the file watcher's last Wait saw, without polling again.
  int ReadPolled();
  // Write pass (it also closes the clients that expired); always 0.
  int Write();
  // Marks the client of queue q for deletion at the next pass.
  void DeleteClient(MessageQueue* q);

  static int _create_and_bind_udp_socket(char blocking, unsigned int addr,
                                         int port);

  // Datagrams taken per listener and pass.
  static const int kReadBurst = 64;
  // At most this many clients at a time: a new peer beyond them replaces
  // the one without subscriptions that was heard from longest ago, or is
  // refused when every client has subscriptions.
  std::atomic<size_t> max_clients{1024};
  // A client without subscriptions that sent nothing for this many seconds
  // is closed.
  std::atomic<double> idle_expiry{60.0};

 private:
  int WriteClient(int index);
  int ReadReady(int ready);
  // One datagram of n bytes (in decode_readbuffer) from a peer.
  void Receive(size_t l, const struct sockaddr_in& from, size_t n);
  // Makes room for one more client; false when there is none.
  bool MakeRoom();
  void Expire(double now);

  double last_expiry_ = 0;

  std::vector<char> decode_readbuffer;
};

#endif
