#include "dravex/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"

namespace {

// Bytes encoded ahead before a write: enough to batch many small messages
// into one system call.
const size_t kWriteBatch = 256 * 1024;
// Bytes read from one client per pass before the others get their turn.
const size_t kReadBurst = 1024 * 1024;

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace

DravexTCP::DravexTCP()
    : TransportCore("TCP"), owner_thread(std::this_thread::get_id()) {}

DravexTCP::~DravexTCP() { CloseAll(); }

int DravexTCP::Listen(int* ports, int n, int* new_ports) {
  for (int i = 0; i < n; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      DRAVEX_ERROR("error   : socket() failed: %s\n", strerror(errno));
      return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = INADDR_ANY;
    sa.sin_port = htons((uint16_t)ports[i]);
    if (!SetNonBlocking(fd) || bind(fd, (struct sockaddr*)&sa, sizeof sa) < 0 ||
        listen(fd, 256) < 0) {
      DRAVEX_ERROR("error   : failed to listen on TCP port %d: %s\n", ports[i],
                   strerror(errno));
      close(fd);
      return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, (struct sockaddr*)&sa, &len);
    int used = ntohs(sa.sin_port);
    if (new_ports) new_ports[i] = used;
    AddListener(fd, used);
  }
  return 0;
}

TransportClient* DravexTCP::Adopt(struct sockaddr_in* addr, unsigned int h,
                                  unsigned int port, int fd, bool owns_fd,
                                  bool send_banner, int* kill_flag,
                                  QueuePointer queue) {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  TransportClient* c = NewClient(addr, h, port, fd, owns_fd, kill_flag, queue);
  if (send_banner) {
    char banner[DRAVEX_IDENT_STRLEN];
    MakeBanner(banner);
    c->writebuffer.Reserve(sizeof banner);
    memcpy(c->writebuffer.begin() + c->writebuffer.len, banner, sizeof banner);
    c->writebuffer.len += sizeof banner;
  }
  fileWatcher->AddFileWatch(fd, true, false, true);
  c->watched = true;
  DRAVEX_MSG(1, "accepted TCP client %d on port %d, fd %d\n",
             (int)clients.size() - 1, (int)port, fd);
  if (send_banner) WriteClient((int)clients.size() - 1);
  return c;
}

QueuePointer DravexTCP::AddClient(struct sockaddr_in* addr, unsigned int h,
                                  unsigned int port, int fd, bool send_banner,
                                  int* kill_flag, bool have_lock,
                                  QueuePointer queue) {
  (void)have_lock;  // the client table's lock is recursive
  if (!SetNonBlocking(fd))
    DRAVEX_WARN("warning : failed to make TCP client socket non-blocking\n");
  return Adopt(addr, h, port, fd, false, send_banner, kill_flag, queue)->queue;
}

void DravexTCP::DeleteClient(QueuePointer& q, bool have_lock) {
  (void)have_lock;
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  int i = IndexOf(q.get());
  if (i < 0) return;
  TransportClient& c = *clients[(size_t)i];
  // Withdraw the socket now: its owner may close it (and the number be
  // reused) as soon as this returns.
  if (c.fd >= 0 && !c.owns_fd) {
    if (c.watched) fileWatcher->RemoveFileWatch(c.fd, true, false, true);
    c.watched = false;
    c.fd = -1;
  }
  c.kill_flag = nullptr;
  c.del = true;
}

int DravexTCP::Accept(int timeout) {
  int ready = PollListeners(timeout);
  if (ready <= 0) return ready;
  for (size_t l = 0; l < listen_ufds.size() && ready > 0; l++) {
    if (!(listen_ufds[l].revents & POLLIN)) continue;
    ready--;
    for (;;) {
      struct sockaddr_in from;
      socklen_t len = sizeof from;
      int fd = accept(listeners[l].fd, (struct sockaddr*)&from, &len);
      if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
            errno != ECONNABORTED)
          DRAVEX_ERROR("error   : accept() failed on port %d: %s\n",
                       listeners[l].port, strerror(errno));
        break;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!SetNonBlocking(fd)) {
        DRAVEX_ERROR("error   : failed to make TCP client socket non-blocking\n");
        close(fd);
        continue;
      }
      Adopt(&from, host, (unsigned)listeners[l].port, fd, true, true, nullptr,
            QueuePointer());
    }
  }
  return 0;
}

int DravexTCP::ReadClient(int index) {
  TransportClient& c = *clients[(size_t)index];
  size_t got = 0;
  while (got < kReadBurst) {
    TransportBuffer& r = c.readbuffer;
    size_t room = DRAVEX_MAX_MESSAGE_SIZE - r.len;
    if (room == 0) break;  // the parser takes what it can below
    size_t want = room < 65536 ? room : 65536;
    r.Reserve(want);
    ssize_t n = recv(c.fd, r.begin() + r.len, want, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      DRAVEX_MSG(2, "read() failed on TCP client %d: %s\n", index,
                 strerror(errno));
      return -1;
    }
    if (n == 0) return -1;  // the peer closed
    r.len += (size_t)n;
    got += (size_t)n;
    if (!ParseBuffer(index)) return -1;
    if (c.del || !c.valid) break;
  }
  return 0;
}

int DravexTCP::Read(int timeout, bool have_lock) {
  (void)have_lock;
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  client_ufds.clear();
  for (auto& c : clients) {
    struct pollfd p = {c->valid && !c->del ? c->fd : -1, POLLIN, 0};
    client_ufds.push_back(p);
  }
  if (client_ufds.empty()) return 0;
  int ready = poll(client_ufds.data(), client_ufds.size(), timeout);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    DRAVEX_ERROR("error   : poll() failed: %s\n", strerror(errno));
    return -1;
  }
  // Clients added while reading (by a remote driver's set-up) are read next
  // pass.
  size_t n = client_ufds.size();
  for (size_t i = 0; i < n && ready > 0; i++) {
    if (!client_ufds[i].revents) continue;
    ready--;
    TransportClient& c = *clients[i];
    if (c.del || !c.valid || c.fd != client_ufds[i].fd) continue;
    if (ReadClient((int)i) < 0) c.del = true;
  }
  DeleteClients();
  return 0;
}

int DravexTCP::WriteClient(int index) {
  TransportClient& c = *clients[(size_t)index];
  for (;;) {
    TransportBuffer& w = c.writebuffer;
    // Batch what is queued, then write it in one call.
    int more = 1;
    while (w.len < kWriteBatch && (more = EncodeNext(c)) != 0) {
    }
    if (w.len == 0) return 0;
    ssize_t n = send(c.fd, w.begin(), w.len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      DRAVEX_MSG(2, "write() failed on TCP client %d: %s\n", index,
                 strerror(errno));
      return -1;
    }
    w.Consume((size_t)n);
    if (w.len > 0) return 0;  // the socket is full: the rest goes next cycle
    if (more == 0) return 0;
  }
}

int DravexTCP::Write(bool have_lock) {
  (void)have_lock;
  {
    std::lock_guard<std::recursive_mutex> g(clients_mutex);
    for (size_t i = 0; i < clients.size(); i++) {
      TransportClient& c = *clients[i];
      if (c.del || !c.valid || c.fd < 0) continue;
      if (WriteClient((int)i) < 0) c.del = true;
    }
  }
  DeleteClients();
  return 0;
}
