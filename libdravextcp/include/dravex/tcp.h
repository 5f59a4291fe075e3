// The server's stream transport: one client per accepted connection, plus
// the sockets that remote drivers hand over after their own handshake.
// Sockets are non-blocking; a client that stops reading keeps its unsent
// bytes for later cycles and never holds up the loop or other clients.
#ifndef DRAVEX_TCP_H
#define DRAVEX_TCP_H

#include <poll.h>

#include <thread>
#include <vector>

#include "dravex/transport.h"

class DravexTCP : public TransportCore {
 public:
  DravexTCP();
  ~DravexTCP() override;

  // Listens on each of the n ports; new_ports[i] receives the port actually
  // used (the system's choice for port 0). Negative on failure.
  int Listen(int* ports, int n, int* new_ports);
  // Accepts every pending connection, waiting up to timeout ms for one.
  int Accept(int timeout);
  // Reads what the clients sent and hands it to the devices.
  int Read(int timeout, bool have_lock);
  // Writes what the clients' queues hold.
  int Write(bool have_lock);

  // Adopts a connected socket. The transport does not close it: closing the
  // client (the peer went away, or DeleteClient) withdraws the socket and
  // sets *kill_flag; its owner closes it. A null queue makes a new one.
  QueuePointer AddClient(struct sockaddr_in* addr, unsigned int host,
                         unsigned int port, int fd, bool send_banner,
                         int* kill_flag, bool have_lock, QueuePointer queue);
  // Withdraws the client of queue q at once (its socket is no longer read
  // or written) and removes it at the next pass. Its kill flag is forgotten:
  // the caller took the socket back and may be gone before that pass.
  void DeleteClient(QueuePointer& q, bool have_lock);
  // Whether the calling thread is the one that made the transport (the
  // server's main thread), for the have_lock arguments of its callers.
  bool InOwnThread() const { return std::this_thread::get_id() == owner_thread; }

 private:
  TransportClient* Adopt(struct sockaddr_in* addr, unsigned int host,
                         unsigned int port, int fd, bool owns_fd,
                         bool send_banner, int* kill_flag, QueuePointer queue);
  // -1 when the client must be closed.
  int ReadClient(int index);
  int WriteClient(int index);

  std::vector<struct pollfd> client_ufds;
  std::thread::id owner_thread;
};

#endif
