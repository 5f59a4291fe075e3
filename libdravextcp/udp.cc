/*
 * Serves UDP peers as if they were connections: the peers of a port share its listening socket and
 * are told apart by source address, source port and local port. Read and ReadPolled pass ready
 * listeners to ReadReady, which hands a datagram at a time to Receive; that either feeds the
 * matching client's parser or admits a new peer. Write sends what the clients have queued and
 * expires silent ones. A client is dropped in two steps: its del flag is set under clients_mutex,
 * and a later DeleteClients call does the removal.
 */
#include "dravex/udp.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/socket_util.h"

DravexUDP::DravexUDP() : TransportCore("UDP"), decode_readbuffer(DRAVEX_UDP_READ_SIZE) {}

DravexUDP::~DravexUDP() { CloseAll(); }

// Returns a descriptor that the caller takes over, or -1 with nothing left open.
int DravexUDP::_create_and_bind_udp_socket(char blocking, unsigned int addr,
                                           int port) {
  (void)addr;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("create_and_bind_socket:socket() failed; socket not created.");
    return -1;
  }
  if (fcntl(fd, F_SETOWN, getpid()) == -1)
    DRAVEX_WARN("warning : fcntl() failed while setting socket pid ownership\n");
  // ReadReady and WriteClient rely on EAGAIN to learn that there is nothing more to do; on a
  // blocking socket they would stall the transport instead.
  if (!blocking && !dravex_set_nonblocking_or_report(fd)) {
    close(fd);
    return -1;
  }
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = INADDR_ANY;
  sa.sin_port = htons((uint16_t)port);
  if (bind(fd, (struct sockaddr*)&sa, sizeof sa) < 0) {
    perror("create_and_bind_socket():bind() failed; socket not created.");
    close(fd);
    return -1;
  }
  return fd;
}

// Stops at the first port that fails. Ports before it are already registered with AddListener and
// stay so.
int DravexUDP::Listen(int* ports, int n) {
  for (int i = 0; i < n; i++) {
    int fd = _create_and_bind_udp_socket(0, host, ports[i]);
    if (fd < 0) {
      DRAVEX_ERROR("error   : _create_and_bind_udp_socket() failed\n");
      return -1;
    }
    AddListener(fd, ports[i]);
  }
  return 0;
}

QueuePointer DravexUDP::AddClient(struct sockaddr_in* cliaddr, unsigned int h,
                                  unsigned int port, int fd, bool send_banner,
                                  int* kill_flag) {
  assert(cliaddr);
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  TransportClient* c =
      NewClient(cliaddr, h, port, fd, false, kill_flag, QueuePointer());
  // The new client is taken to be the last entry. The lock, held since before NewClient, keeps
  // another thread from adding one in between.
  int index = (int)clients.size() - 1;
  if (send_banner) {
    char banner[DRAVEX_IDENT_STRLEN];
    MakeBanner(banner);
    // The banner goes out as one datagram of full length. A failed send is only logged, and the
    // client stays.
    if (sendto(fd, banner, sizeof banner, 0, (struct sockaddr*)cliaddr,
               sizeof *cliaddr) != (ssize_t)sizeof banner)
      DRAVEX_ERROR("error   : failed to send ident string\n");
  }
  DRAVEX_MSG(1, "accepted UDP client %d on port %d\n", index, (int)port);
  return c->queue;
}

void DravexUDP::DeleteClient(MessageQueue* q) {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  // A queue that belongs to no client gives a negative index and is ignored.
  int i = IndexOf(q);
  if (i >= 0) clients[(size_t)i]->del = true;
}

int DravexUDP::Read(int timeout) { return ReadReady(PollListeners(timeout)); }

int DravexUDP::ReadPolled() { return ReadReady(PolledListeners()); }

int DravexUDP::ReadReady(int ready) {
  // Zero or a negative poll result goes back to the caller as it is; after a drain the result is
  // 0, whatever was received.
  if (ready <= 0) return ready;
  DrainListeners(ready, kReadBurst, [this](size_t l) {
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(listeners[l].fd, decode_readbuffer.data(),
                         decode_readbuffer.size(), 0, (struct sockaddr*)&from,
                         &fromlen);
    if (n < 0) {
      // An interrupted call took no datagram, so the listener is tried again. EAGAIN only means
      // that its queue is empty and is not logged.
      if (errno == EINTR) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        DRAVEX_ERROR("error   : recvfrom() failed on port %d: %s\n",
                     listeners[l].port, strerror(errno));
      return false;
    }
    // Zero bytes is a real datagram in UDP, not an end of stream, and Receive gives it a meaning
    // of its own.
    Receive(l, from, (size_t)n);
    return true;
  });
  return 0;
}

void DravexUDP::Receive(size_t l, const struct sockaddr_in& from, size_t n) {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  int found = -1;
  for (size_t i = 0; i < clients.size(); i++) {
    const TransportClient& c = *clients[i];
    // One peer socket that writes to two listening ports gets two clients. Clients marked del are
    // passed over, so a peer whose client is on its way out is treated as new.
    if (!c.del && c.valid && c.net_addr.sin_addr.s_addr == from.sin_addr.s_addr &&
        c.net_addr.sin_port == from.sin_port &&
        c.port == (uint32_t)listeners[l].port) {
      found = (int)i;
      break;
    }
  }
  if (found >= 0 && n == 0) {
    // A reset: the peer gets a new client below.
    clients[(size_t)found]->del = true;
  } else if (found >= 0) {
    TransportClient& c = *clients[(size_t)found];
    c.last_heard = dravex_monotonic_seconds();
    // When there is no room the whole datagram is dropped, but the client is kept and still counts
    // as heard from.
    if (!c.readbuffer.Reserve(n)) {
      DRAVEX_WARN("warning : client %d's buffer is full (%d bytes)\n", found,
                  (int)c.readbuffer.len);
    } else {
      memcpy(c.readbuffer.begin() + c.readbuffer.len, decode_readbuffer.data(), n);
      c.readbuffer.len += n;
      if (!ParseBuffer(found)) c.del = true;
      c.readbuffer.Trim(DRAVEX_CLIENT_BUFFER_KEEP);
    }
    // Comes last because it may remove the entry that c and found refer to.
    DeleteClients();
    return;
  }
  // Runs before MakeRoom counts, so that a client just reset gives up its own slot and no other
  // client is evicted for it.
  DeleteClients();
  // A new peer, or one that reset its client.
  if (n > 0)
    DRAVEX_WARN("warning : non-empty (%u bytes) initial message from UDP client\n",
                (unsigned)n);
  // The payload of a first datagram is not parsed, so a peer opens with an empty one and sends its
  // messages afterwards.
  if (!MakeRoom()) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    DRAVEX_WARN("warning : too many UDP clients (%zu); refusing %s:%u\n",
                clients.size(), text, (unsigned)ntohs(from.sin_port));
    return;
  }
  struct sockaddr_in peer = from;
  AddClient(&peer, host, (unsigned)listeners[l].port, listeners[l].fd, true,
            nullptr);
}

// Evicts the client heard from longest ago among those with no subscription and no kill_flag. With
// max_clients 2 and last_heard values of 50 and 80, the first one goes. Returns false when no
// client qualifies. Receive calls it with clients_mutex held.
bool DravexUDP::MakeRoom() {
  if (clients.size() < max_clients) return true;
  int oldest = -1;
  for (size_t i = 0; i < clients.size(); i++) {
    const TransportClient& c = *clients[i];
    bool subscribed = false;
    // Entries of dev_subs can be null; one that is not makes the client a subscriber.
    for (Device* d : c.dev_subs) subscribed = subscribed || d;
    if (subscribed || c.kill_flag) continue;
    if (oldest < 0 || c.last_heard < clients[(size_t)oldest]->last_heard)
      oldest = (int)i;
  }
  if (oldest < 0) return false;
  DRAVEX_MSG(1, "UDP client %d replaced by a new peer\n", oldest);
  clients[(size_t)oldest]->del = true;
  DeleteClients();
  return true;
}

// Only marks clients, so indices stay valid during the loop. With idle_expiry 30 and last_heard
// 100, a client is kept at 129 and marked at 130. Subscribers are exempt, since they may have
// nothing to send.
void DravexUDP::Expire(double now) {
  for (size_t i = 0; i < clients.size(); i++) {
    TransportClient& c = *clients[i];
    if (c.del || !c.valid || c.kill_flag || now - c.last_heard < idle_expiry) continue;
    bool subscribed = false;
    for (Device* d : c.dev_subs) subscribed = subscribed || d;
    if (subscribed) continue;
    DRAVEX_MSG(1, "UDP client %d expired after %.0f s of silence\n", (int)i,
               now - c.last_heard);
    c.del = true;
  }
}

// Returns 0 when the client has nothing left to send or the socket is full, and -1 when the client
// should be dropped.
int DravexUDP::WriteClient(int index) {
  TransportClient& c = *clients[(size_t)index];
  for (;;) {
    TransportBuffer& w = c.writebuffer;
    while (w.len > 0) {
      // With a limit of 1000, for instance, 2500 buffered bytes leave as datagrams of 1000, 1000
      // and 500.
      size_t chunk = w.len < DRAVEX_UDP_MAX_DATAGRAM ? w.len : DRAVEX_UDP_MAX_DATAGRAM;
      ssize_t n = sendto(c.fd, w.begin(), chunk, 0,
                         (struct sockaddr*)&c.net_addr, sizeof c.net_addr);
      if (n < 0) {
        // The unsent bytes stay in the write buffer, and the next Write resumes with them.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        DRAVEX_MSG(2, "sendto() failed: %s\n", strerror(errno));
        return -1;
      }
      if (n == 0) {
        DRAVEX_MSG(2, "wrote zero bytes\n");
        return -1;
      }
      w.Consume((size_t)n);
    }
    // One message at a time, so that datagram boundaries never cut a
    // message that fits in one.
    if (EncodeNext(c) == 0) {
      w.Trim(DRAVEX_CLIENT_BUFFER_KEEP);
      return 0;
    }
  }
}

int DravexUDP::Write() {
  ResolveDeferred();
  {
    std::lock_guard<std::recursive_mutex> g(clients_mutex);
    double now = dravex_monotonic_seconds();
    // Checked about once a second; silence is counted in seconds.
    double limit = idle_expiry.load();
    // An idle_expiry of 60 is checked once a second, one of 0.2 every 0.2 s at most, so short
    // limits are not rounded up to a second.
    if (now - last_expiry_ >= (limit < 1.0 ? limit : 1.0)) {
      last_expiry_ = now;
      Expire(now);
    }
    for (size_t i = 0; i < clients.size(); i++) {
      if (clients[i]->del || !clients[i]->valid) continue;
      if (WriteClient((int)i) < 0) {
        DRAVEX_WARN("warning : failed to write to client %d\n\n", (int)i);
        clients[i]->del = true;
      }
    }
  }
  // Removes the clients marked above together with those DeleteClient marked since the last sweep.
  DeleteClients();
  return 0;
}
