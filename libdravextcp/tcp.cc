#include "dravex/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/socket_util.h"

namespace {

// Bytes encoded ahead before a write: enough to batch many small messages
// into one system call, and below what a client's buffer keeps (a batch
// and its last message fit), so a busy client does not reallocate.
const size_t kWriteBatch = 120 * 1024;
// Bytes read from one client per pass before the others get their turn.
const size_t kReadBurst = 1024 * 1024;
// Bytes taken per receive.
const size_t kReadChunk = 65536;
// After the peer closed its sending side, its client stays while answers to
// what it sent may still come, then closes once all is written.
const double kEofLinger = 0.5;
const double kEofLimit = DRAVEX_REQUEST_TIMEOUT;
// Pieces of one gathered send.
const size_t kMaxIov = 128;

// Sends what the client has waiting, the shared bodies with their headers
// in one call; what was sent is consumed. The send's result.
ssize_t SendPending(TransportClient& c, int flags) {
  TransportBuffer& w = c.writebuffer;
  if (c.spans.empty()) {
    ssize_t n = send(c.fd, w.begin(), w.len, flags);
    if (n > 0) w.Consume((size_t)n);
    return n;
  }
  struct iovec iov[kMaxIov];
  size_t niov = 0, at = 0;
  for (const SharedSpan& sp : c.spans) {
    if (niov + 2 > kMaxIov) break;
    if (sp.pos > at) iov[niov++] = {w.begin() + at, sp.pos - at};
    iov[niov++] = {(void*)sp.data, sp.len};
    at = sp.pos;
  }
  if (niov + 1 <= kMaxIov && at < w.len && (c.spans.back().pos <= at))
    iov[niov++] = {w.begin() + at, w.len - at};
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = iov;
  mh.msg_iovlen = niov;
  ssize_t n = sendmsg(c.fd, &mh, flags);
  if (n <= 0) return n;
  // Consume in order: buffer bytes ahead of each span, then the span.
  size_t left = (size_t)n, from_buffer = 0;
  while (left > 0 && !c.spans.empty()) {
    SharedSpan& sp = c.spans.front();
    size_t ahead = std::min(left, sp.pos - from_buffer);
    from_buffer += ahead;
    left -= ahead;
    if (left == 0) break;
    size_t part = std::min(left, sp.len);
    sp.data += part;
    sp.len -= part;
    c.span_bytes -= part;
    left -= part;
    if (sp.len > 0) break;
    c.spans.pop_front();
  }
  from_buffer += left;
  w.Consume(from_buffer);
  for (SharedSpan& sp : c.spans) sp.pos -= from_buffer;
  return n;
}

// Writes an answer from the thread that queued it, when the client has
// nothing else waiting to go: no wake-up of the loop, no second pass.
class DirectWriter : public MessageSink {
 public:
  explicit DirectWriter(TransportClient* c) : c_(c) {}

  bool Begin() override {
    if (!c_->io.try_lock()) return false;
    if (c_->fd < 0 || c_->PendingBytes() != 0 || c_->write_failed.load()) {
      c_->io.unlock();
      return false;
    }
    return true;
  }

  void Deliver(Message& msg) override {
    if (TransportCore::EncodeMessage(*c_, msg) == 1) {
      while (c_->PendingBytes() > 0) {
        ssize_t n = SendPending(*c_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          c_->write_failed.store(true);
          c_->writebuffer.Clear();
          c_->spans.clear();
          c_->span_bytes = 0;
        }
        if (n <= 0) break;
      }
    }
    bool left = c_->PendingBytes() > 0 || c_->write_failed.load();
    c_->io.unlock();
    // The rest, or the failure, is the loop's.
    if (left) fileWatcher->Wake();
  }

 private:
  TransportClient* c_;
};

}  // namespace

DravexTCP::DravexTCP()
    : TransportCore("TCP"),
      owner_thread(std::this_thread::get_id()),
      link_(std::make_shared<DravexTCPLink>()),
      scratch_(kReadChunk) {
  link_->tcp = this;
}

DravexTCP::~DravexTCP() {
  // Closing the clients may run drivers' Shutdown, which withdraw their
  // remote connections' sockets: the transport is still there for them.
  CloseAll();
  // From now on remote connections see that it is gone. Under the
  // exclusive lock no connection is between its look and its use, so the
  // flags of sockets never taken in can be set safely.
  std::unique_lock<std::shared_mutex> g(link_->mutex);
  link_->tcp = nullptr;
  std::lock_guard<std::mutex> h(handover_mutex_);
  for (Handover& ho : handovers_)
    if (ho.kill_flag) __atomic_store_n(ho.kill_flag, 1, __ATOMIC_SEQ_CST);
  handovers_.clear();
}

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
    if (dravex_set_nonblocking(fd) != 0 ||
        bind(fd, (struct sockaddr*)&sa, sizeof sa) < 0 || listen(fd, 256) < 0) {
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

TransportClient* DravexTCP::Adopt(const Handover& h, bool owns_fd) {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  TransportClient* c = NewClient(h.has_addr ? &h.addr : nullptr, h.host, h.port,
                                 h.fd, owns_fd, h.kill_flag, h.queue);
  int index = (int)clients.size() - 1;
  if (h.send_banner) {
    char banner[DRAVEX_IDENT_STRLEN];
    MakeBanner(banner);
    std::lock_guard<std::mutex> io(c->io);
    c->writebuffer.Reserve(sizeof banner);
    memcpy(c->writebuffer.begin() + c->writebuffer.len, banner, sizeof banner);
    c->writebuffer.len += sizeof banner;
  }
  fileWatcher->AddFileWatch(h.fd, true, false, true);
  c->watched = true;
  DRAVEX_MSG(1, "accepted TCP client %d on port %d, fd %d\n", index, (int)h.port,
             h.fd);
  if (!h.input.empty()) {
    if (c->readbuffer.Reserve(h.input.size())) {
      memcpy(c->readbuffer.begin(), h.input.data(), h.input.size());
      c->readbuffer.len = h.input.size();
      if (!ParseBuffer(index)) c->del = true;
    }
  }
  if (h.send_banner) WriteClient(index);
  c->use_spans = true;
  if (owns_fd && h.queue == nullptr) {
    // Answers of threaded drivers may go out from their own threads.
    c->sink.reset(new DirectWriter(c));
    c->queue->SetSink(c->sink.get());
  }
  return c;
}

QueuePointer DravexTCP::AddClient(struct sockaddr_in* addr, unsigned int h,
                                  unsigned int port, int fd, bool send_banner,
                                  int* kill_flag, bool have_lock,
                                  QueuePointer queue) {
  return AddClient(addr, h, port, fd, send_banner, kill_flag, have_lock, queue,
                   std::string());
}

QueuePointer DravexTCP::AddClient(struct sockaddr_in* addr, unsigned int h,
                                  unsigned int port, int fd, bool send_banner,
                                  int* kill_flag, bool have_lock,
                                  QueuePointer queue, std::string input) {
  (void)have_lock;  // the client table's lock is recursive
  if (dravex_set_nonblocking(fd) != 0)
    DRAVEX_WARN("warning : failed to make TCP client socket non-blocking\n");
  Handover ho;
  memset(&ho.addr, 0, sizeof ho.addr);
  ho.has_addr = addr != nullptr;
  if (addr) ho.addr = *addr;
  ho.host = h;
  ho.port = port;
  ho.fd = fd;
  ho.send_banner = send_banner;
  ho.kill_flag = kill_flag;
  ho.queue = queue == nullptr ? QueuePointer(false, DRAVEX_CLIENT_QUEUE_LEN) : queue;
  ho.input = std::move(input);
  QueuePointer q = ho.queue;
  std::thread::id none;
  if (InLoopThread() || loop_thread_.load() == none) {
    Adopt(ho, false);
  } else {
    // Taken in by the loop: this thread may hold locks the loop waits for
    // while it holds the client table.
    {
      std::lock_guard<std::mutex> g(handover_mutex_);
      handovers_.push_back(std::move(ho));
    }
    fileWatcher->Wake();
  }
  return q;
}

void DravexTCP::AdoptHandovers() {
  std::vector<Handover> ready;
  {
    std::lock_guard<std::mutex> g(handover_mutex_);
    ready.swap(handovers_);
  }
  for (const Handover& h : ready) Adopt(h, false);
}

int DravexTCP::NumClients() {
  size_t waiting;
  {
    std::lock_guard<std::mutex> g(handover_mutex_);
    waiting = handovers_.size();
  }
  return TransportCore::NumClients() + (int)waiting;
}

void DravexTCP::DeleteClient(QueuePointer& q, bool have_lock) {
  (void)have_lock;
  {
    std::lock_guard<std::mutex> g(handover_mutex_);
    for (size_t i = 0; i < handovers_.size(); i++)
      if (handovers_[i].queue == q) {
        handovers_.erase(handovers_.begin() + (long)i);
        return;
      }
  }
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  int i = IndexOf(q.get());
  if (i < 0) return;
  TransportClient& c = *clients[(size_t)i];
  // Withdraw the socket now: its owner may close it (and the number be
  // reused) as soon as this returns.
  c.queue->SetSink(nullptr);
  if (c.fd >= 0 && !c.owns_fd) {
    std::lock_guard<std::mutex> io(c.io);
    if (c.watched) fileWatcher->RemoveFileWatch(c.fd, true, false, true);
    if (c.out_watched) fileWatcher->RemoveFileWatch(c.fd, false, true, false);
    c.watched = c.out_watched = false;
    c.fd = -1;
  }
  c.kill_flag = nullptr;
  c.del = true;
}

int DravexTCP::Accept(int timeout) { return AcceptReady(PollListeners(timeout)); }

int DravexTCP::AcceptPolled() { return AcceptReady(PolledListeners()); }

int DravexTCP::AcceptReady(int ready) {
  if (ready <= 0) return ready;
  DrainListeners(ready, kAcceptBurst, [this](size_t l) {
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    int fd = accept(listeners[l].fd, (struct sockaddr*)&from, &len);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        DRAVEX_ERROR("error   : accept() failed on port %d: %s\n",
                     listeners[l].port, strerror(errno));
      return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (dravex_set_nonblocking(fd) != 0) {
      DRAVEX_ERROR("error   : failed to make TCP client socket non-blocking\n");
      close(fd);
      return true;
    }
    Handover h;
    h.addr = from;
    h.has_addr = true;
    h.host = host;
    h.port = (unsigned)listeners[l].port;
    h.fd = fd;
    h.send_banner = true;
    h.kill_flag = nullptr;
    Adopt(h, true);
    return true;
  });
  return 0;
}

int DravexTCP::ReadClient(int index) {
  TransportClient& c = *clients[(size_t)index];
  size_t got = 0;
  while (got < kReadBurst) {
    TransportBuffer& r = c.readbuffer;
    size_t room = DRAVEX_MAX_MESSAGE_SIZE - r.len;
    if (room == 0) break;  // the parser takes what it can below
    size_t want = room < scratch_.size() ? room : scratch_.size();
    ssize_t n = recv(c.fd, scratch_.data(), want, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      DRAVEX_MSG(2, "read() failed on TCP client %d: %s\n", index,
                 strerror(errno));
      return -1;
    }
    if (n == 0) return 1;  // the peer closed its side
    c.last_heard = dravex_monotonic_seconds();
    r.Reserve((size_t)n);
    memcpy(r.begin() + r.len, scratch_.data(), (size_t)n);
    r.len += (size_t)n;
    got += (size_t)n;
    if (!ParseBuffer(index)) return -1;
    if (c.del || !c.valid) break;
    // A short read took all there was: the next poll tells of more, and
    // asking again now would only hear EAGAIN.
    if ((size_t)n < want) break;
  }
  c.readbuffer.Trim(DRAVEX_CLIENT_BUFFER_KEEP);
  return 0;
}

int DravexTCP::Read(int timeout, bool have_lock) { return ReadClients(false, timeout, have_lock); }

int DravexTCP::ReadPolled() { return ReadClients(true, 0, false); }

int DravexTCP::ReadClients(bool polled, int timeout, bool have_lock) {
  (void)have_lock;
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  client_ufds.clear();
  int ready = 0;
  for (auto& c : clients) {
    struct pollfd p = {c->valid && !c->del && !c->eof ? c->fd : -1, POLLIN, 0};
    if (polled && p.fd >= 0 && c->watched) {
      p.revents = fileWatcher->Revents(p.fd) & (POLLIN | POLLPRI | POLLERR | POLLHUP);
      if (p.revents) ready++;
    }
    client_ufds.push_back(p);
  }
  if (client_ufds.empty()) return 0;
  if (!polled) ready = poll(client_ufds.data(), client_ufds.size(), timeout);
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
    if (c.del || !c.valid || c.eof || c.fd != client_ufds[i].fd) continue;
    int r = ReadClient((int)i);
    if (r < 0) {
      c.del = true;
    } else if (r > 0 && !c.owns_fd) {
      // The other server of a remote driver went away.
      c.del = true;
    } else if (r > 0) {
      // Nothing more will come: the subscriptions end, and what is queued,
      // or still to come in answer, is written before the client closes.
      c.eof = true;
      c.eof_at = dravex_monotonic_seconds();
      ReleaseSubscriptions(c);
      if (c.watched) fileWatcher->RemoveFileWatch(c.fd, true, false, true);
      c.watched = false;
    }
  }
  DeleteClients();
  return 0;
}

void DravexTCP::WatchOutput(TransportClient& c, bool on) {
  if (on == c.out_watched || c.fd < 0) return;
  if (on)
    fileWatcher->AddFileWatch(c.fd, false, true, false);
  else
    fileWatcher->RemoveFileWatch(c.fd, false, true, false);
  c.out_watched = on;
}

int DravexTCP::WriteClient(int index) {
  TransportClient& c = *clients[(size_t)index];
  std::lock_guard<std::mutex> io(c.io);
  if (c.write_failed.load()) return -1;
  for (;;) {
    TransportBuffer& w = c.writebuffer;
    // Batch what is queued, then write it in one call.
    int more = 1;
    while (c.PendingBytes() < kWriteBatch && c.spans.size() + 1 < kMaxIov / 2 &&
           (more = EncodeNext(c)) != 0) {
    }
    if (c.PendingBytes() == 0) {
      WatchOutput(c, false);
      w.Trim(DRAVEX_CLIENT_BUFFER_KEEP);
      return 0;
    }
    ssize_t n = SendPending(c, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WatchOutput(c, true);
        return 0;
      }
      if (errno == EINTR) continue;
      DRAVEX_MSG(2, "write() failed on TCP client %d: %s\n", index,
                 strerror(errno));
      return -1;
    }
    if (c.PendingBytes() > 0) {
      // The socket is full: the rest goes when the peer has made room.
      WatchOutput(c, true);
      return 0;
    }
    if (more == 0) {
      WatchOutput(c, false);
      w.Trim(DRAVEX_CLIENT_BUFFER_KEEP);
      return 0;
    }
  }
}

int DravexTCP::Write(bool have_lock) {
  (void)have_lock;
  AdoptHandovers();
  ResolveDeferred();
  {
    std::lock_guard<std::recursive_mutex> g(clients_mutex);
    double now = dravex_monotonic_seconds();
    for (size_t i = 0; i < clients.size(); i++) {
      TransportClient& c = *clients[i];
      if (c.del || !c.valid || c.fd < 0) continue;
      if (WriteClient((int)i) < 0) {
        c.del = true;
      } else if (c.eof) {
        double since = now - c.eof_at;
        bool flushed;
        {
          std::lock_guard<std::mutex> io(c.io);
          flushed = c.PendingBytes() == 0 && c.queue->Empty();
        }
        if ((flushed && since >= kEofLinger) || since >= kEofLimit) c.del = true;
      }
    }
  }
  DeleteClients();
  return 0;
}
