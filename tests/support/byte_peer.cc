/*
 * Plays the device end of a driver's connection over a pseudo-terminal, a TCP listener or a UDP
 * socket. One thread per peer reads what the driver sends, adds it to the recorded and the
 * unmatched bytes, and answers through a responder or from a queue of scripted steps. Tests call
 * the other methods from their own threads, so the buffers are kept under mutex_ and writes under
 * write_mutex_; where both are needed, write_mutex_ is taken first. Each kind of peer opens its
 * descriptor before Start, and its destructor calls Stop before closing it.
 */
#include "dravex_test/byte_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>


namespace dravex_test {

namespace {

void SleepSeconds(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Returns a listening socket on the loopback address, or -1 with nothing left open. Port 0 lets
// the system choose.
int ListenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets Listen bind the same port again while connections from before CloseAll are still winding
  // down.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Stops the thread but closes no descriptor; that is left to the derived destructors. They have
// called Stop already, and a second call finds nothing to join.
BytePeer::~BytePeer() { Stop(); }

// Held while the descriptor written to is closed or replaced: a write from
// another thread (Send) is then not under way, so it never reaches a number
// the system has since given to something else; one that waits for room
// gives up.
BytePeer::WriteGuard::WriteGuard(BytePeer& peer) : peer_(peer) {
  // Set before the lock is asked for: a writer stuck on a full buffer holds write_mutex_ and looks
  // at this flag after each wait of at most 100 ms. In the other order the lock could wait for as
  // long as the driver does not read.
  peer_.closing_ = true;
  peer_.write_mutex_.lock();
}

BytePeer::WriteGuard::~WriteGuard() {
  peer_.closing_ = false;
  peer_.write_mutex_.unlock();
}

void BytePeer::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

// Run looks at stop_ on each pass and its poll lasts 10 ms at most, so the join is short unless a
// delayed answer is being written.
void BytePeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void BytePeer::SetIo(int fd) {
  std::lock_guard<std::mutex> l(mutex_);
  io_fd_ = fd;
}

int BytePeer::Io() const {
  std::lock_guard<std::mutex> l(mutex_);
  return io_fd_;
}

// Queues one step of the script. The peer's thread sends the answer once the expected bytes have
// arrived, in pieces of chunk bytes (0 for one piece) with the delay before each piece.
void BytePeer::Expect(const Bytes& expect, const Bytes& answer, size_t chunk,
                      double delay) {
  std::lock_guard<std::mutex> l(mutex_);
  steps_.push_back(Step{expect, answer, chunk, delay});
}

void BytePeer::SetResponder(Responder responder) {
  std::unique_lock<std::mutex> l(mutex_);
  // The one being replaced may be running in the peer's thread: its owner
  // may go as soon as this returns.
  if (std::this_thread::get_id() != thread_.get_id())
    cond_.wait(l, [&] { return !responding_; });
  responder_ = std::move(responder);
}

// Offers the unmatched bytes to the responder until it takes none, which means that the request is
// still incomplete. With two commands pending, the first turn takes and answers one and the second
// turn the other. The responder gets a copy and runs without mutex_, so it can call methods that
// lock it.
void BytePeer::Respond() {
  for (;;) {
    Responder r;
    Bytes pending;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (!responder_ || unmatched_.empty()) return;
      r = responder_;
      pending = unmatched_;
      responding_ = true;
    }
    Bytes answer;
    // Capped, so that a responder claiming more than it was shown cannot make the erase run past
    // the end.
    size_t took = std::min(r(pending, &answer), pending.size());
    {
      std::lock_guard<std::mutex> l(mutex_);
      responding_ = false;
    }
    cond_.notify_all();
    if (took == 0) return;
    {
      // Only this thread adds to the unmatched bytes and takes them, so
      // the front is still what the responder saw.
      std::lock_guard<std::mutex> l(mutex_);
      unmatched_.erase(unmatched_.begin(), unmatched_.begin() + (ptrdiff_t)took);
    }
    if (!answer.empty()) WriteChunks(answer, 0, 0);
  }
}

bool BytePeer::Send(const Bytes& bytes, size_t chunk, double delay) {
  return WriteChunks(bytes, chunk, delay);
}

// Holds write_mutex_ for the whole message, delays included, so an answer and a Send from another
// thread never mix. Ten bytes with a chunk of 4 go out as 4, 4 and 2. False means that the peer is
// closing or stopping, has no descriptor, or that a write failed, perhaps after part of the
// message.
bool BytePeer::WriteChunks(const Bytes& bytes, size_t chunk, double delay) {
  std::lock_guard<std::mutex> w(write_mutex_);
  size_t step = chunk ? chunk : bytes.size();
  // The second condition lets an empty datagram through once, as it is a real packet. On a stream,
  // empty input writes nothing and succeeds.
  for (size_t off = 0; off < bytes.size() || (off == 0 && datagrams_ && bytes.empty());) {
    SleepSeconds(delay);
    if (closing_) return false;
    int fd = Io();
    if (fd < 0) return false;
    size_t n = std::min(step, bytes.size() - off);
    if (datagrams_) {
      if (send(fd, bytes.data() + off, n, 0) != (ssize_t)n) return false;
      off += n;
      if (n == 0) break;
      continue;
    }
    size_t done = 0;
    while (done < n) {
      ssize_t r = write(fd, bytes.data() + off + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      // The stream descriptors do not block, so a full buffer shows up here. The wait is kept
      // short to notice a stop or a close.
      if (r < 0 && errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
        if (stop_ || closing_) return false;
        continue;
      }
      if (r <= 0) return false;
      done += (size_t)r;
    }
    off += n;
  }
  return true;
}

// Takes from the script the steps whose bytes have arrived, in order, and drops the input up to
// the end of each match, including any bytes before it. With "xxAByCD" pending and steps for "AB"
// and "CD", both come back and nothing is left. A step that expects nothing matches at once and
// drops nothing. While a responder is set the script stands still.
std::vector<BytePeer::Step> BytePeer::Match() {
  std::vector<Step> out;
  std::lock_guard<std::mutex> l(mutex_);
  if (responder_) return out;
  while (!steps_.empty()) {
    const Bytes& e = steps_.front().expect;
    auto it = e.empty() ? unmatched_.begin()
                        : std::search(unmatched_.begin(), unmatched_.end(),
                                      e.begin(), e.end());
    if (it == unmatched_.end() && !e.empty()) break;
    unmatched_.erase(unmatched_.begin(), it + (ptrdiff_t)e.size());
    out.push_back(steps_.front());
    steps_.pop_front();
    // The step has left the queue but its answer is not written yet; without this count
    // WaitScriptDone could return in between.
    ++answering_;
  }
  return out;
}

void BytePeer::CloseDescriptors() {
  // No thread is running, so the descriptors can be closed right here.
  if (!thread_.joinable()) {
    WriteGuard w(*this);
    std::lock_guard<std::mutex> l(mutex_);
    if (io_fd_ >= 0) close(io_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
    io_fd_ = listen_fd_ = -1;
    return;
  }
  // The peer's thread polls these descriptors: it closes them itself, so
  // that it never reads a number the system has given to something else.
  std::unique_lock<std::mutex> l(mutex_);
  close_requested_ = true;
  // Run closes them at the start of a pass and clears the flag. Calling this from the peer's own
  // thread would therefore wait for ever.
  cond_.wait(l, [&] { return !close_requested_; });
}

// Each pass serves a close request, polls the current descriptors, takes in what came, and then
// lets the responder or the script answer. A pass in which poll reports nothing skips the
// answering, so a step that expects nothing waits for the next event; a new connection is one,
// which lets such a step greet the driver.
void BytePeer::Run() {
  uint8_t buf[65536];
  while (!stop_) {
    struct pollfd p[2];
    int n = 0;
    int io, lfd;
    bool close_now;
    {
      std::lock_guard<std::mutex> l(mutex_);
      close_now = close_requested_;
    }
    if (close_now) {
      // The guard comes before mutex_, the order WriteChunks uses through Io; the reverse could
      // deadlock.
      WriteGuard w(*this);
      std::lock_guard<std::mutex> l(mutex_);
      if (io_fd_ >= 0) close(io_fd_);
      if (listen_fd_ >= 0) close(listen_fd_);
      io_fd_ = listen_fd_ = -1;
      close_requested_ = false;
      cond_.notify_all();
    }
    {
      std::lock_guard<std::mutex> l(mutex_);
      io = io_fd_;
      lfd = listen_fd_;
    }
    if (io >= 0) p[n++] = {io, POLLIN, 0};
    if (lfd >= 0) p[n++] = {lfd, POLLIN, 0};
    if (n == 0) {
      // Nothing to poll, for instance after CloseAll: pause instead of spinning.
      SleepSeconds(0.005);
      continue;
    }
    int r = poll(p, (nfds_t)n, 10);
    if (r <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == lfd) {
        // Non-blocking, so that WriteChunks meets EAGAIN and can give up instead of hanging in
        // write.
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        {
          WriteGuard w(*this);
          std::lock_guard<std::mutex> l(mutex_);
          if (io_fd_ >= 0) close(io_fd_);
          io_fd_ = c;
          // Half a request from the old connection must not be joined to the first bytes of the
          // new one. The record in written_ is kept.
          unmatched_.clear();
        }
        ++accepted_;
        cond_.notify_all();
        continue;
      }
      ssize_t got = read(p[i].fd, buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0 && errno == EIO) {
          // A pseudo-terminal whose last slave closed: wait for the next.
          SleepSeconds(0.005);
          continue;
        }
        // With a listener, the end of input or an error ends this connection alone and the next is
        // awaited. Without one the descriptor cannot be replaced, so it is kept and read again
        // after a pause.
        if (lfd >= 0 || listen_fd_ >= 0) {
          // The driver closed its connection.
          WriteGuard w(*this);
          std::lock_guard<std::mutex> l(mutex_);
          if (io_fd_ == p[i].fd) {
            close(io_fd_);
            io_fd_ = -1;
          }
        } else {
          SleepSeconds(0.005);
        }
        continue;
      }
      {
        std::lock_guard<std::mutex> l(mutex_);
        written_.insert(written_.end(), buf, buf + got);
        unmatched_.insert(unmatched_.end(), buf, buf + got);
        written_total_ += (size_t)got;
      }
      cond_.notify_all();
    }
    Respond();
    for (const Step& s : Match()) {
      if (!s.answer.empty()) WriteChunks(s.answer, s.chunk, s.delay);
      {
        std::lock_guard<std::mutex> l(mutex_);
        // Counted down after the write, so WaitScriptDone returns once the last answer has been
        // handed to the system or given up.
        --answering_;
      }
      cond_.notify_all();
    }
  }
}

Bytes BytePeer::Written() const {
  std::lock_guard<std::mutex> l(mutex_);
  return written_;
}

// Empties the record but leaves written_total_ alone, so WaitWritten goes on counting from the
// peer's creation.
void BytePeer::ClearWritten() {
  std::lock_guard<std::mutex> l(mutex_);
  written_.clear();
}

bool BytePeer::WaitWritten(size_t n, double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, std::chrono::duration<double>(timeout),
                        [&] { return written_total_ >= n; });
}

bool BytePeer::WaitScriptDone(double timeout) const {
  std::unique_lock<std::mutex> l(mutex_);
  return cond_.wait_for(l, std::chrono::duration<double>(timeout),
                        [&] { return steps_.empty() && answering_ == 0; });
}

size_t BytePeer::StepsLeft() const {
  std::lock_guard<std::mutex> l(mutex_);
  return steps_.size() + answering_;
}

// ---------------------------------------------------------------------------

PtyPeer::PtyPeer() {
  // Any failure below returns before Start, leaving a peer without a thread or descriptor, whose
  // writes return false.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return;
  }
  // Kept open for the peer's life, so the master does not see a hang-up when the driver closes its
  // end, and Settings has something to query.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return;
  }
  struct termios t;
  tcgetattr(slave, &t);
  // Raw mode stops the terminal from echoing or translating bytes, which would corrupt binary
  // protocols.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // Writes never block: a driver that stops reading must not hold the
  // peer's thread, which a test's teardown joins.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  slave_ = slave;
  slave_path_ = name;
  SetIo(master);
  Start();
}

PtyPeer::~PtyPeer() {
  Stop();
  CloseDescriptors();
  if (slave_ >= 0) close(slave_);
}

// Terminal settings belong to the device and not to one descriptor, so this shows what the driver
// set through its own. All zero when there is no slave.
struct termios PtyPeer::Settings() const {
  struct termios t {};
  if (slave_ >= 0) tcgetattr(slave_, &t);
  return t;
}

void PtyPeer::Hangup() {
  CloseDescriptors();
  if (slave_ >= 0) close(slave_);
  // Keeps the destructor from closing the same number twice.
  slave_ = -1;
}

// ---------------------------------------------------------------------------

TcpListenerPeer::TcpListenerPeer() {
  // Port 0: the system picks a free one.
  int fd = ListenOn(0);
  if (fd >= 0) {
    struct sockaddr_in a {};
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    std::lock_guard<std::mutex> l(mutex_);
    listen_fd_ = fd;
  }
  Start();
}

TcpListenerPeer::~TcpListenerPeer() {
  Stop();
  CloseDescriptors();
}

// Asks whether a connection is open now; one that came and went between two looks is missed.
bool TcpListenerPeer::WaitConnected(double timeout) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < until) {
    if (Io() >= 0) return true;
    SleepSeconds(0.002);
  }
  return false;
}

void TcpListenerPeer::CloseAll() { CloseDescriptors(); }

// Takes the old port again, so a driver can reconnect to the address it knows. Call it after
// CloseAll: the old descriptor is overwritten, not closed.
bool TcpListenerPeer::Listen() {
  int fd = ListenOn(port_);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> l(mutex_);
  listen_fd_ = fd;
  return true;
}

// ---------------------------------------------------------------------------

UdpSenderPeer::UdpSenderPeer(int driver_port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  struct sockaddr_in to = a;
  to.sin_port = htons((uint16_t)driver_port);
  socklen_t len = sizeof a;
  if (bind(fd_, (struct sockaddr*)&a, sizeof a) != 0 ||
      getsockname(fd_, (struct sockaddr*)&a, &len) != 0 ||
      connect(fd_, (struct sockaddr*)&to, sizeof to) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  local_port_ = ntohs(a.sin_port);
  // Must be set before the thread starts, as WriteChunks reads it without a lock.
  datagrams_ = true;
  SetIo(fd_);
  Start();
}

UdpSenderPeer::~UdpSenderPeer() {
  Stop();
  if (fd_ >= 0) close(fd_);
}

}  // namespace dravex_test
