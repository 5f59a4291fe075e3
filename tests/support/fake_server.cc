// The scriptable fake server of the client-library tests: a loopback TCP or
// UDP peer that frames messages like the server and answers from handlers.
//
// Design: one thread owns the listening socket and every connection, and
// does all reading, parsing, answering and writing. Other threads talk to it
// through a command list (guarded by `mu`) and a wake-up pipe; the records
// of received messages and connection counts are guarded by `mu` as well.
// Writes to a TCP client block at most 2 s without progress, so a client
// that stops reading cannot hang the thread or the destructor.
#include "dravex_test/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace dravex_test {

namespace {

// Every message on the wire is kHdr header bytes followed by a body of hdr.size bytes; Bytes and
// Parse both rely on this layout.
constexpr size_t kHdr = DRAVEX_MSGHDR_WIRE_SIZE;

// Packs a message kind into one map key: interf in bits 16 to 31, type in bits 8 to 15, subtype
// below. Interface 4, type 2, subtype 1 gives 0x00040201, so distinct kinds cannot collide.
uint32_t Key(uint16_t interf, uint8_t type, uint8_t subtype) {
  return ((uint32_t)interf << 16) | ((uint32_t)type << 8) | subtype;
}

std::vector<uint8_t> Concat(const std::vector<WireMsg>& msgs) {
  std::vector<uint8_t> out;
  for (const WireMsg& m : msgs) {
    std::vector<uint8_t> b = m.Bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace

std::vector<uint8_t> WireMsg::Bytes() const {
  std::vector<uint8_t> out(kHdr + body.size());
  dravex_msghdr_t h = hdr;
  // The size on the wire comes from the body, whatever hdr.size held; the change is made on a
  // copy, so the message itself stays as it was.
  h.size = (uint32_t)body.size();
  if (dravex_msghdr_pack(out.data(), kHdr, &h, DRAVEXXDR_ENCODE) < 0)
    throw std::runtime_error("header does not encode");
  if (!body.empty()) memcpy(out.data() + kHdr, body.data(), body.size());
  return out;
}

// Looks up the codec by the header's kind, so `out` must point to the struct of that kind. An
// unknown kind, an empty body or a failed decode gives false.
bool WireMsg::Decode(void* out) const {
  dravex_pack_fn_t pack = dravexxdr_get_packfunc(hdr.addr.interf, hdr.type,
                                                 hdr.subtype);
  if (!pack || body.empty()) return false;
  // The pack function serves both directions and takes a mutable buffer, hence the cast.
  return pack(const_cast<uint8_t*>(body.data()), body.size(), out,
              DRAVEXXDR_DECODE) >= 0;
}

WireMsg Msg(uint16_t interf, uint16_t index, uint8_t type, uint8_t subtype,
            const void* body) {
  WireMsg m;
  m.hdr.addr.interf = interf;
  m.hdr.addr.index = index;
  m.hdr.type = type;
  m.hdr.subtype = subtype;
  // A null body makes a header-only message and needs no codec. With a body, the kind must have a
  // codec that writes exactly the size computed beforehand; anything else throws, so a mistake in
  // a test shows up where the message is built.
  if (body) {
    dravex_pack_fn_t pack = dravexxdr_get_packfunc(interf, type, subtype);
    size_t n = dravexxdr_wiresize_message(body, interf, type, subtype);
    if (!pack || n == 0) throw std::runtime_error("kind has no codec");
    m.body.resize(n);
    if (pack(m.body.data(), n, const_cast<void*>(body), DRAVEXXDR_ENCODE) !=
        (int)n)
      throw std::runtime_error("body does not encode");
  }
  return m;
}

// Only the address and subtype are taken from the request; the type becomes the response type. The
// body, if given, must be the struct registered for the response kind, as Msg looks up the codec
// with the new type.
WireMsg Ack(const WireMsg& req, const void* body) {
  return Msg(req.hdr.addr.interf, req.hdr.addr.index, DRAVEX_MSGTYPE_RESP_ACK,
             req.hdr.subtype, body);
}

WireMsg Nack(const WireMsg& req, const void* body) {
  return Msg(req.hdr.addr.interf, req.hdr.addr.index, DRAVEX_MSGTYPE_RESP_NACK,
             req.hdr.subtype, body);
}

// Only the overflow subtype has a body; for the others `dropped` is ignored and the message is a
// bare header.
WireMsg Sync(uint8_t subtype, uint32_t dropped) {
  if (subtype != DRAVEX_DRAVEX_SYNC_OVERFLOW)
    return Msg(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_SYNC, subtype);
  dravex_device_sync_t s;
  s.dropped = dropped;
  return Msg(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_SYNC, subtype, &s);
}

std::string FakeServer::DefaultBanner() {
  std::string b = "Dravex v.3.0.2";
  // The 14 characters are padded with 18 zero bytes to 32. Open sends the string by its length, so
  // the zeros go out as well.
  b.resize(32, '\0');
  return b;
}

// Polls about once a millisecond on the calling thread. The predicate is tested before the
// deadline, so it runs at least once even with a timeout of 0, and no lock is held, so it may call
// received() or connections().
bool FakeServer::WaitFor(const std::function<bool()>& pred, double timeout) {
  auto end = std::chrono::steady_clock::now() +
             std::chrono::duration<double>(timeout);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// State shared between the test's threads and the server thread. `conns` has no lock: outside the
// server thread it may be touched only through a posted command, or after the thread has been
// joined.
struct FakeServer::Impl {
  // One client. Over TCP it has its own descriptor; over UDP fd stays -1 and the peer address
  // identifies it. `in` holds received bytes that do not yet make a whole message.
  struct Conn {
    int id;
    int fd = -1;           // TCP
    sockaddr_in peer{};    // UDP
    std::vector<uint8_t> in;
  };

  Options opts;
  int sock = -1;
  int port = 0;
  // The server thread polls and drains wake[0]; other threads write a byte to wake[1].
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  mutable std::mutex mu;
  std::map<uint32_t, Handler> handlers;            // guarded by mu
  std::vector<Received> received;                  // guarded by mu
  int connections = 0;                             // guarded by mu
  int closed_by_peer = 0;                          // guarded by mu
  std::deque<std::function<void()>> commands;      // guarded by mu

  std::vector<Conn> conns;  // the server thread's

  bool udp() const { return opts.transport == kUdp; }

  // Queues the command before writing the wake-up byte, so a thread woken by that byte finds the
  // command in the list.
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mu);
      commands.push_back(std::move(fn));
    }
    char b = 1;
    (void)!write(wake[1], &b, 1);
  }

  // Returns once the server thread has run fn. It must not be called on that thread, for instance
  // from a handler, since the thread would then wait for itself.
  void PostAndWait(std::function<void()> fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Post([&] {
      fn();
      // Notifying with the lock held keeps the waiter from returning, and so destroying `m` and
      // `cv` on its stack, before notify_all is done.
      std::lock_guard<std::mutex> g(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
  }

  // Writes bytes as the transport carries them. False when the peer is gone.
  bool Write(Conn& c, const std::vector<uint8_t>& bytes) {
    // Splits the bytes into datagrams of at most datagram_limit: 2500 bytes with a limit of 1000
    // go out as 1000, 1000 and 500. The do-while still sends one empty datagram for empty input.
    // The limit must be above 0, or `off` would not advance.
    if (udp()) {
      size_t off = 0;
      do {
        size_t n = std::min(opts.datagram_limit, bytes.size() - off);
        if (sendto(sock, bytes.data() + off, n, 0, (sockaddr*)&c.peer,
                   sizeof c.peer) < 0)
          return false;
        off += n;
      } while (off < bytes.size());
      return true;
    }
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process. A send may take only part of the bytes, hence the loop.
      ssize_t n = send(c.fd, bytes.data() + off, bytes.size() - off,
                       MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += (size_t)n;
    }
    return true;
  }

  // Merged messages are passed to Write as one block, so a client can receive several in a single
  // read or datagram. Otherwise each is written separately, and the first failure skips the rest.
  void Emit(Conn& c, const std::vector<WireMsg>& msgs, bool merge) {
    if (merge) {
      Write(c, Concat(msgs));
      return;
    }
    for (const WireMsg& m : msgs)
      if (!Write(c, m.Bytes())) return;
  }

  // Open appends and Close keeps the order, so the last element is the latest client. The pointer
  // is valid only until conns changes.
  Conn* Newest() { return conns.empty() ? nullptr : &conns.back(); }

  // Erasing shifts later connections down by one, so indexes and references into conns taken
  // earlier must not be used afterwards.
  void Close(size_t i, bool reset) {
    Conn& c = conns[i];
    if (c.fd >= 0) {
      if (reset) {
        // Lingering for zero seconds makes close() abort the connection with a reset instead of
        // the normal shutdown.
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(c.fd);
    }
    conns.erase(conns.begin() + (long)i);
  }

  void Open(int fd, const sockaddr_in& peer) {
    Conn c;
    {
      std::lock_guard<std::mutex> g(mu);
      // Ids start at 1 and are not reused, because the counter only grows.
      c.id = ++connections;
    }
    c.fd = fd;
    c.peer = peer;
    conns.push_back(c);
    // The banner goes out before any input of this client is read, so it precedes every answer.
    if (!opts.banner.empty())
      Write(conns.back(),
            std::vector<uint8_t>(opts.banner.begin(), opts.banner.end()));
  }

  // Parses the connection's bytes; false when an answer closed it.
  bool Parse(size_t i) {
    // Handles every complete message in the buffer, as one read may bring several. A partial
    // header or body stays in `in` until more bytes arrive.
    for (;;) {
      Conn& c = conns[i];
      if (c.in.size() < kHdr) return true;
      dravex_msghdr_t h;
      if (dravex_msghdr_pack(c.in.data(), kHdr, &h, DRAVEXXDR_DECODE) < 0)
        return true;
      if (c.in.size() < kHdr + h.size) return true;
      Received r;
      r.conn = c.id;
      r.msg.hdr = h;
      r.msg.body.assign(c.in.begin() + kHdr, c.in.begin() + (long)(kHdr + h.size));
      c.in.erase(c.in.begin(), c.in.begin() + (long)(kHdr + h.size));
      Handler handler;
      {
        std::lock_guard<std::mutex> g(mu);
        // Recorded before the handler runs, so a test that has seen the answer also finds the
        // request in received().
        received.push_back(r);
        auto it = handlers.find(Key(h.addr.interf, h.type, h.subtype));
        // The handler is copied and then called without `mu`, so it may itself call Handle() or
        // received(), which take that lock.
        if (it != handlers.end()) handler = it->second;
      }
      // A message without a handler is recorded but gets no answer.
      if (!handler) continue;
      Answer a = handler(r);
      Emit(conns[i], a.msgs, a.merge);
      if (a.drop) {
        Close(i, false);
        // Index i now belongs to another connection or lies past the end, so the loop must not go
        // on.
        return false;
      }
    }
  }

  void RunCommands() {
    char buf[64];
    // The pipe is emptied before the list is taken. A command posted in between leaves its byte
    // behind and causes another round; in the reverse order its byte could be swallowed while the
    // command stayed queued.
    while (read(wake[0], buf, sizeof buf) > 0) {
    }
    std::deque<std::function<void()>> todo;
    {
      std::lock_guard<std::mutex> g(mu);
      // Taking the whole list lets the commands run without `mu`, so they may lock it or post
      // further commands.
      todo.swap(commands);
    }
    for (auto& fn : todo) fn();
  }

  void AcceptTcp() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept(sock, (sockaddr*)&peer, &len);
    if (fd < 0) return;
    // A send that makes no progress for 2 s fails, and Write reports it as false.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Open(fd, peer);
  }

  void ReadTcp(size_t i) {
    uint8_t buf[65536];
    ssize_t n = recv(conns[i].fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Both an orderly end (0) and an error such as a reset count as closed by the peer. Drop and
    // dropping answers call Close directly and leave the count alone.
    if (n <= 0) {
      {
        std::lock_guard<std::mutex> g(mu);
        closed_by_peer++;
      }
      Close(i, false);
      return;
    }
    conns[i].in.insert(conns[i].in.end(), buf, buf + n);
    Parse(i);
  }

  void ReadUdp() {
    // Larger than the biggest UDP datagram, so none is cut off.
    static thread_local uint8_t buf[65536];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (sockaddr*)&peer, &len);
    if (n < 0) return;
    size_t i = 0;
    while (i < conns.size() &&
           (conns[i].peer.sin_addr.s_addr != peer.sin_addr.s_addr ||
            conns[i].peer.sin_port != peer.sin_port))
      i++;
    // A reset client gets a new id and an empty input buffer, and moves to the back of conns,
    // where Newest finds it.
    if (n == 0) {
      // An empty datagram opens a client, or resets the peer's one.
      if (i < conns.size()) Close(i, false);
      Open(-1, peer);
      return;
    }
    // Data from a peer that has not opened with an empty datagram is ignored.
    if (i == conns.size()) return;
    conns[i].in.insert(conns[i].in.end(), buf, buf + n);
    Parse(i);
  }

  void Loop() {
    while (!stop) {
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      fds.push_back({sock, POLLIN, 0});
      // UDP clients have no descriptor of their own; their datagrams all arrive on `sock`. TCP
      // connections therefore fill fds from index 2 on.
      for (const Conn& c : conns)
        if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
      // The 100 ms limit makes the loop look at `stop` again even when nothing happens.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents) {
        RunCommands();
        continue;  // commands may have closed connections
      }
      if (fds[1].revents) {
        if (udp())
          ReadUdp();
        else
          AcceptTcp();
      }
      // Serve the ready connections by descriptor: reading one may close it.
      for (size_t k = 2; k < fds.size(); k++) {
        if (!fds[k].revents) continue;
        for (size_t i = 0; i < conns.size(); i++) {
          if (conns[i].fd == fds[k].fd) {
            ReadTcp(i);
            break;
          }
        }
      }
    }
  }

  // Matches on interface and index only; the host and robot of the requested address are not
  // compared.
  const Device* Find(const dravex_devaddr_t& a) const {
    for (const Device& d : opts.devices)
      if (d.interf == a.interf && d.index == a.index) return &d;
    return nullptr;
  }

  // The host is the loopback address in network byte order, and robot carries the port in use.
  dravex_devaddr_t Addr(const Device& d) const {
    dravex_devaddr_t a{};
    a.host = htonl(INADDR_LOOPBACK);
    a.robot = (uint32_t)port;
    a.interf = d.interf;
    a.index = d.index;
    return a;
  }

  // The server's own interface, answered from the device list.
  void InstallDefaults() {
    auto ack = [](const Received& r) { return Answer{{Ack(r.msg)}}; };
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ,
                 DRAVEX_DRAVEX_REQ_DEVLIST)] = [this](const Received& r) {
      auto list = std::make_unique<dravex_device_devlist_t>();
      memset(list.get(), 0, sizeof *list);
      for (const Device& d : opts.devices)
        if (list->devices_count < DRAVEX_MAX_DEVICES)
          list->devices[list->devices_count++] = Addr(d);
      return Answer{{Ack(r.msg, list.get())}};
    };
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ,
                 DRAVEX_DRAVEX_REQ_DRIVERINFO)] = [this](const Received& r) {
      dravex_device_driverinfo_t info{};
      if (!r.msg.Decode(&info)) return Answer{{Nack(r.msg)}};
      const Device* d = Find(info.addr);
      if (!d) return Answer{{Nack(r.msg)}};
      // Clears what was decoded from the request, so the reply holds only the fields set below.
      memset(&info, 0, sizeof info);
      info.addr = Addr(*d);
      snprintf(info.driver_name, sizeof info.driver_name, "%s", d->driver.c_str());
      // The count includes the terminating zero: a driver "abc" gives 4. A longer name was already
      // cut to the field by snprintf.
      info.driver_name_count = (uint32_t)strlen(info.driver_name) + 1;
      return Answer{{Ack(r.msg, &info)}};
    };
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV)] =
        [this](const Received& r) {
          dravex_device_req_t req{};
          if (!r.msg.Decode(&req)) return Answer{{Nack(r.msg)}};
          const Device* d = Find(req.addr);
          // An unknown device gets a Nack that echoes the request with the access set to error and
          // no driver name.
          if (!d) {
            req.access = DRAVEX_ERROR_MODE;
            req.driver_name_count = 0;
            return Answer{{Nack(r.msg, &req)}};
          }
          dravex_device_req_t rep{};
          rep.addr = Addr(*d);
          // Open and close are granted as asked. Any other access mode still gets an Ack, but with
          // the error mode in it.
          rep.access = (req.access == DRAVEX_OPEN_MODE ||
                        req.access == DRAVEX_CLOSE_MODE)
                           ? req.access
                           : (uint8_t)DRAVEX_ERROR_MODE;
          snprintf(rep.driver_name, sizeof rep.driver_name, "%s",
                   d->driver.c_str());
          rep.driver_name_count = (uint32_t)strlen(rep.driver_name) + 1;
          return Answer{{Ack(r.msg, &rep)}};
        };
    // A data request is answered by its Ack and then a Sync message, in that order.
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA)] =
        [](const Received& r) { return Answer{{Ack(r.msg), Sync()}}; };
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ,
                 DRAVEX_DRAVEX_REQ_DATAMODE)] = ack;
    handlers[Key(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ,
                 DRAVEX_DRAVEX_REQ_ADD_REPLACE_RULE)] = ack;
  }
};

FakeServer::FakeServer(Options options) : impl_(new Impl) {
  Impl& m = *impl_;
  m.opts = std::move(options);
  // Fills the codec table that Msg and Decode look kinds up in, so it comes before any message is
  // handled.
  dravexxdr_ftable_init();
  m.sock = socket(AF_INET, m.udp() ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (m.sock < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(m.sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)m.opts.port);
  if (bind(m.sock, (sockaddr*)&a, sizeof a) < 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  // With port 0 the kernel picks a free port; reading the address back gives the real one for
  // port() and Addr.
  getsockname(m.sock, (sockaddr*)&a, &len);
  m.port = ntohs(a.sin_port);
  if (!m.udp() && listen(m.sock, 16) < 0) throw std::runtime_error("listen");
  if (pipe(m.wake) < 0) throw std::runtime_error("pipe");
  // Without this, the draining loop in RunCommands would block once the pipe is empty.
  fcntl(m.wake[0], F_SETFL, O_NONBLOCK);
  m.InstallDefaults();
  // Started last, since Loop uses the socket, the pipe and the handlers without further checks.
  m.thread = std::thread([this] { impl_->Loop(); });
}

FakeServer::~FakeServer() {
  Impl& m = *impl_;
  // Set before the wake-up byte, so the woken thread sees it. The join comes before the closes, so
  // the thread never polls a closed descriptor. Commands still queued may not run.
  m.stop = true;
  char b = 1;
  (void)!write(m.wake[1], &b, 1);
  m.thread.join();
  for (Impl::Conn& c : m.conns)
    if (c.fd >= 0) close(c.fd);
  close(m.sock);
  close(m.wake[0]);
  close(m.wake[1]);
}

static FakeServer::Options OptionsFor(FakeServer::Transport transport,
                                      std::vector<FakeServer::Device> devices) {
  FakeServer::Options o;
  o.transport = transport;
  o.devices = std::move(devices);
  return o;
}

FakeServer::FakeServer(Transport transport)
    : FakeServer(OptionsFor(transport, {})) {}

FakeServer::FakeServer(Transport transport, std::vector<Device> devices)
    : FakeServer(OptionsFor(transport, std::move(devices))) {}

// Needs no lock: the port is fixed before the server thread starts.
int FakeServer::port() const { return impl_->port; }

void FakeServer::Handle(uint16_t interf, uint8_t type, uint8_t subtype,
                        Handler h) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->handlers[Key(interf, type, subtype)] = std::move(h);
}

// Returns before anything is written. The newest connection is chosen when the command runs, and
// without one the messages are discarded.
void FakeServer::Send(std::vector<WireMsg> msgs, bool merge) {
  Impl* m = impl_.get();
  m->Post([m, msgs = std::move(msgs), merge] {
    if (Impl::Conn* c = m->Newest()) m->Emit(*c, msgs, merge);
  });
}

// Sends the bytes without framing, so a test can deliver part of a message or a malformed one.
// Otherwise it works like Send.
void FakeServer::SendRaw(std::vector<uint8_t> bytes) {
  Impl* m = impl_.get();
  m->Post([m, bytes = std::move(bytes)] {
    if (Impl::Conn* c = m->Newest()) m->Write(*c, bytes);
  });
}

// On return the connections are closed, while the listening socket stays open, so clients can
// connect again. It waits for the server thread and so must not be called from a handler.
void FakeServer::Drop(bool reset) {
  Impl* m = impl_.get();
  m->PostAndWait([m, reset] {
    while (!m->conns.empty()) m->Close(m->conns.size() - 1, reset);
  });
}

std::vector<FakeServer::Received> FakeServer::received() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->received;
}

// Filters by the request type too, so other messages of the same interface and subtype are left
// out. The result is in order of arrival.
std::vector<FakeServer::Received> FakeServer::Requests(uint16_t interf,
                                                       uint8_t subtype) const {
  std::vector<Received> out;
  std::lock_guard<std::mutex> g(impl_->mu);
  for (const Received& r : impl_->received)
    if (r.msg.hdr.type == DRAVEX_MSGTYPE_REQ && r.msg.hdr.addr.interf == interf &&
        r.msg.hdr.subtype == subtype)
      out.push_back(r);
  return out;
}

// Counts every connection ever opened, including each reopening of a UDP client, not those open
// now.
int FakeServer::connections() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->connections;
}

int FakeServer::closed_by_peer() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->closed_by_peer;
}

}  // namespace dravex_test
