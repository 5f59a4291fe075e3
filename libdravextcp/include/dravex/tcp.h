// The server's stream transport: one client per accepted connection, plus
// the sockets that remote drivers hand over after their own handshake.
// Sockets are non-blocking; a client that stops reading keeps its unsent
// bytes for later cycles and never holds up the loop or other clients.
#ifndef DRAVEX_TCP_H
#define DRAVEX_TCP_H

#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravex/transport.h"

class DravexTCP;

// What remote connections keep of the transport: the pointer is cleared
// (under the exclusive lock) when the transport is deleted, so a connection
// that outlives it sees that it is gone. Users hold the shared lock while
// they use the pointer.
struct DravexTCPLink {
  std::shared_mutex mutex;
  DravexTCP* tcp = nullptr;
};

class DravexTCP : public TransportCore {
 public:
  DravexTCP();
  ~DravexTCP() override;

  // Listens on each of the n ports; new_ports[i] receives the port actually
  // used (the system's choice for port 0). Negative on failure.
  int Listen(int* ports, int n, int* new_ports);
  // Accepts pending connections (at most kAcceptBurst per listener and
  // pass), waiting up to timeout ms for one.
  int Accept(int timeout);
  // Reads what the clients sent and hands it to the devices.
  int Read(int timeout, bool have_lock);
  // Accept and Read on what the file watcher's last Wait saw, without
  // polling again: the server's loop calls these after its Wait.
  int AcceptPolled();
  int ReadPolled();
  // Takes in the sockets handed over from other threads, sends the
  // subscription answers that were waiting, writes what the clients' queues
  // hold and closes the clients that are done.
  int Write(bool have_lock);

  // Adopts a connected socket. The transport does not close it: closing the
  // client (the peer went away, or DeleteClient) withdraws the socket and
  // sets *kill_flag; its owner closes it. A null queue makes a new one.
  // Called from another thread than the loop's, the socket is taken in at
  // the loop's next pass.
  QueuePointer AddClient(struct sockaddr_in* addr, unsigned int host,
                         unsigned int port, int fd, bool send_banner,
                         int* kill_flag, bool have_lock, QueuePointer queue);
  // The same with bytes already read from the socket, parsed first.
  QueuePointer AddClient(struct sockaddr_in* addr, unsigned int host,
                         unsigned int port, int fd, bool send_banner,
                         int* kill_flag, bool have_lock, QueuePointer queue,
                         std::string input);
  // Withdraws the client of queue q at once (its socket is no longer read
  // or written) and removes it at the next pass. Its kill flag is forgotten:
  // the caller took the socket back and may be gone before that pass.
  void DeleteClient(QueuePointer& q, bool have_lock);
  // Clients, counting the sockets waiting to be taken in.
  int NumClients();

  // Whether the calling thread is the one that made the transport, for the
  // have_lock arguments of its callers.
  bool InOwnThread() const { return std::this_thread::get_id() == owner_thread; }
  // The thread that runs the server's loop (set by ServerLoop), which must
  // never wait for another server.
  void SetLoopThread() { loop_thread_.store(std::this_thread::get_id()); }
  bool InLoopThread() const { return std::this_thread::get_id() == loop_thread_.load(); }
  std::shared_ptr<DravexTCPLink> Link() const { return link_; }

  // Connections accepted per listener and pass.
  static const int kAcceptBurst = 64;

 private:
  struct Handover {
    struct sockaddr_in addr;
    bool has_addr;
    unsigned int host, port;
    int fd;
    bool send_banner;
    int* kill_flag;
    QueuePointer queue;
    std::string input;
  };
  TransportClient* Adopt(const Handover& h, bool owns_fd);
  void AdoptHandovers();
  // -1 when the client must be closed, 1 at the end of its input.
  int ReadClient(int index);
  int WriteClient(int index);
  int AcceptReady(int ready);
  int ReadClients(bool polled, int timeout, bool have_lock);
  // Watches the client's socket for room to write while its bytes wait.
  void WatchOutput(TransportClient& c, bool on);

  std::vector<struct pollfd> client_ufds;
  std::thread::id owner_thread;
  std::atomic<std::thread::id> loop_thread_;
  std::shared_ptr<DravexTCPLink> link_;
  std::mutex handover_mutex_;
  std::vector<Handover> handovers_;
  std::vector<char> scratch_;
};

#endif
