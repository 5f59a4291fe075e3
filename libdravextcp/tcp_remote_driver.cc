/*
 * Links a local driver to a device on another server. Subscribe starts a thread that connects,
 * reads the banner, sends an open request and feeds what comes back to RemoteReplyReader; once
 * that accepts the answer, the socket is handed to the DravexTCP transport, which serves it
 * through the connection's queue. Connect must come first, as it makes that queue. The outcome
 * travels in a PendingSubscription: the loop thread goes on without waiting, other threads block
 * on it. kill_flag tells that the transport gave the socket up, and Maintain then starts a new
 * attempt.
 */
#include "dravex/tcp_remote_driver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/socket_util.h"
#include "dravex/tcp.h"

namespace {

// How often a waiting handshake looks whether it must end.
const int kSliceMs = 50;
// Least time between two attempts of a connection.
const double kRetryInterval = 1.0;

}  // namespace

// ---------------------------------------------------------------------------
// RemoteReplyReader

RemoteReplyReader::RemoteReplyReader(const dravex_devaddr_t& addr, uint8_t access)
    : addr_(addr), access_(access) {
  memset(driver_name_, 0, sizeof driver_name_);
}

// The number of bytes the next recv may ask for. It stops at the end of the current header or
// body, so nothing behind the answer is taken from the socket and lost to the transport. With 30
// of 100 body bytes in, it is 70; early data are also capped at DRAVEX_REMOTE_BUFFER_SIZE, the
// size of the caller's buffer.
size_t RemoteReplyReader::Want() const {
  if (state_ != kMore) return 0;
  if (phase_ == kHeader) return DRAVEX_MSGHDR_WIRE_SIZE - have_;
  size_t left = body_ - have_;
  if (phase_ == kData && left > DRAVEX_REMOTE_BUFFER_SIZE) return DRAVEX_REMOTE_BUFFER_SIZE;
  return left;
}

RemoteReplyReader::State RemoteReplyReader::Fail() {
  state_ = kFailed;
  return state_;
}

// Takes the stream in pieces of any size: a header is gathered, then its body, until the answer is
// complete. Bytes beyond Want() are dropped, so callers must read no more than that. After success
// or failure the state stays and input is ignored.
RemoteReplyReader::State RemoteReplyReader::Take(const char* data, size_t n) {
  if (state_ != kMore) return state_;
  if (n > Want()) n = Want();
  if (phase_ == kData) {
    // A message that came before the answer: kept as it came.
    early_.append(data, n);
    have_ += n;
  } else {
    memcpy(buf_ + have_, data, n);
    have_ += n;
  }

  if (phase_ == kHeader && have_ == DRAVEX_MSGHDR_WIRE_SIZE) {
    dravex_msghdr_t rh;
    if (dravex_msghdr_pack(buf_, DRAVEX_MSGHDR_WIRE_SIZE, &rh, DRAVEXXDR_DECODE) < 0) {
      DRAVEX_ERROR("error   : failed to decode header\n");
      return Fail();
    }
    // For data, the sizes are summed in 64 bits, so one near the 32-bit limit cannot wrap and pass
    // the check. The headers count too, as they are kept in early_ for the transport to parse.
    if (rh.type == DRAVEX_MSGTYPE_DATA) {
      // The other server's data may overtake its answer.
      if ((uint64_t)rh.size + DRAVEX_MSGHDR_WIRE_SIZE + early_.size() >
          DRAVEX_MAX_MESSAGE_SIZE) {
        DRAVEX_ERROR(
            "error   : data before the reply from remote server exceed %d bytes\n",
            DRAVEX_MAX_MESSAGE_SIZE);
        return Fail();
      }
      early_.append(buf_, DRAVEX_MSGHDR_WIRE_SIZE);
      phase_ = kData;
      body_ = rh.size;
      have_ = 0;
    } else if (rh.type != DRAVEX_MSGTYPE_RESP_ACK || rh.subtype != DRAVEX_DRAVEX_REQ_DEV) {
      DRAVEX_ERROR("error   : got wrong kind of reply %d:%d %d:%d\n", (int)rh.type,
                   (int)rh.subtype, (int)rh.addr.interf, (int)rh.addr.index);
      DRAVEX_ERROR("error   : was trying to subscribe to  %d:%d %d:%d\n",
                   (int)addr_.host, (int)addr_.robot, (int)addr_.interf,
                   (int)addr_.index);
      return Fail();
    } else if (rh.size > DRAVEX_REMOTE_MAX_REPLY_BODY) {
      // Refused before any of it is read: the buffer holds no more.
      DRAVEX_ERROR(
          "error   : reply from remote server announces %u bytes of body (at "
          "most %d)\n",
          (unsigned)rh.size, DRAVEX_REMOTE_MAX_REPLY_BODY);
      return Fail();
    } else {
      phase_ = kReplyBody;
      body_ = rh.size;
      have_ = 0;
    }
  }

  // Checked in the same call as the header, so an empty body (0 == 0) ends at once. Otherwise
  // Want() would give 0, and a recv of 0 bytes returns 0, which Handshake takes for a closed
  // connection.
  if (phase_ == kData && have_ == body_) {
    phase_ = kHeader;
    have_ = 0;
  } else if (phase_ == kReplyBody && have_ == body_) {
    dravex_device_req_t rep;
    memset(&rep, 0, sizeof rep);
    if (dravex_device_req_pack(buf_, body_, &rep, DRAVEXXDR_DECODE) < 0) {
      DRAVEX_ERROR("error   : failed to decode reply\n");
      return Fail();
    }
    memcpy(driver_name_, rep.driver_name, sizeof driver_name_);
    driver_name_[sizeof driver_name_ - 1] = '\0';
    dravex_device_req_t_cleanup(&rep);
    // The other server acknowledges a failed subscription too, with DRAVEX_ERROR_MODE in access,
    // so the header alone does not tell.
    if (rep.access != access_) {
      DRAVEX_ERROR("error   : got wrong access\n");
      return Fail();
    }
    state_ = kDone;
  }
  return state_;
}

// ---------------------------------------------------------------------------
// TCPRemoteDriverConnection

TCPRemoteDriverConnection::TCPRemoteDriverConnection(DravexTCP* t, uint32_t h,
                                                     uint16_t p)
    : tcp(t), host(h), port(p), sock(-1), timeout(3.0), kill_flag(0), link_(t->Link()) {
  memset(host_text, 0, sizeof host_text);
}

// The thread uses this object, so it is ended first. Then the transport lets go of the socket
// before it is closed, or it could use a number that already belongs to another file.
TCPRemoteDriverConnection::~TCPRemoteDriverConnection() {
  Join(true);
  if (handed_ && !Killed()) {
    // The shared lock keeps DravexTCP's destructor from clearing link_->tcp between the look and
    // the call.
    std::shared_lock<std::shared_mutex> g(link_->mutex);
    if (link_->tcp) link_->tcp->DeleteClient(queue, link_->tcp->InOwnThread());
  }
  handed_ = false;
  CloseSocket();
}

bool TCPRemoteDriverConnection::Killed() const {
  return __atomic_load_n(&kill_flag, __ATOMIC_SEQ_CST) != 0;
}

void TCPRemoteDriverConnection::CloseSocket() {
  if (sock >= 0) close(sock);
  sock = -1;
}

// Opens no socket: it makes the queue, and the handshake started by Subscribe does the rest. A
// second call returns the same queue; a killed connection gives an empty one. Throws when the
// address is the server itself or the transport is gone.
QueuePointer TCPRemoteDriverConnection::Connect() {
  if (Killed()) return QueuePointer();
  if (queue != NULL) return queue;

  packedaddr_to_dottedip(host_text, sizeof host_text, host);
  bool self = false, gone = false;
  {
    std::shared_lock<std::shared_mutex> g(link_->mutex);
    gone = !link_->tcp;
    self = !gone && link_->tcp->GetHost() == host && link_->tcp->Listening(port);
  }
  if (self) {
    DRAVEX_ERROR("error   : tried to connect to self (%s:%d:%d)\n\n", host_text,
                 (int)host, (int)port);
    throw "Tried to connect to self";
  }
  if (gone) {
    DRAVEX_ERROR("error   : the server's TCP transport is gone\n");
    throw "Connection failed";
  }
  __atomic_store_n(&kill_flag, 0, __ATOMIC_SEQ_CST);
  queue = QueuePointer(false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN);
  return queue;
}

QueuePointer TCPRemoteDriverConnection::Disconnect() {
  QueuePointer q = queue;
  queue = QueuePointer();
  return q;
}

// The old thread is joined before anything it writes is reset. Each attempt gets its own
// PendingSubscription, so a waiter on an earlier one keeps that result. The retry time counts from
// the start: an attempt begun at 10.0 that fails at 10.2 is repeated no sooner than 11.0.
void TCPRemoteDriverConnection::Start() {
  Join(false);
  CloseSocket();
  cancel_.store(false);
  __atomic_store_n(&kill_flag, 0, __ATOMIC_SEQ_CST);
  next_attempt_ = dravex_monotonic_seconds() + kRetryInterval;
  pending_ = std::make_shared<PendingSubscription>();
  thread_ = std::thread(&TCPRemoteDriverConnection::Handshake, this, pending_);
}

// With cancel set, a handshake in WaitReady ends within about one slice; without it, the caller
// may wait for the whole timeout.
void TCPRemoteDriverConnection::Join(bool cancel) {
  if (cancel) cancel_.store(true);
  if (thread_.joinable()) thread_.join();
}

// Needs a queue from Connect. On the loop thread it returns before the result is known; elsewhere
// it blocks and throws if the handshake fails. addr_ is set before Start because the thread reads
// it.
void TCPRemoteDriverConnection::Subscribe(dravex_devaddr_t addr) {
  // Two subscriptions would hand the same socket to the transport twice.
  if (use_count > 0 || subscribed_) {
    DRAVEX_ERROR("error   : remote connection already carries a subscription\n");
    throw "Failed to subscribe";
  }
  if (queue == NULL || Killed()) throw "Failed to subscribe";
  addr_ = addr;
  subscribed_ = true;
  Start();
  bool in_loop = false;
  {
    std::shared_lock<std::shared_mutex> g(link_->mutex);
    in_loop = link_->tcp && link_->tcp->InLoopThread();
  }
  if (in_loop) {
    // The loop never waits: the client's answer does, or, without one,
    // a failure is tried again later.
    if (PendingScope* scope = PendingScope::Current()) scope->Add(pending_);
  } else if (!pending_->Wait()) {
    Join(false);
    subscribed_ = false;
    throw "Failed to subscribe";
  }
  RemoteConnection::Subscribe(addr);
}

// After the join, sock and handed_ no longer change under it. The kill flag stays set, so Connect
// then gives no queue and Subscribe throws: a connection is not used again after this.
void TCPRemoteDriverConnection::Unsubscribe(dravex_devaddr_t addr) {
  Join(true);
  subscribed_ = false;
  // Taken back first: nothing the transport does may touch the socket (or
  // this connection's flag) once the close request goes out.
  if (handed_ && !Killed()) {
    std::shared_lock<std::shared_mutex> g(link_->mutex);
    if (link_->tcp) link_->tcp->DeleteClient(queue, link_->tcp->InOwnThread());
  }
  bool was_handed = handed_;
  handed_ = false;
  __atomic_store_n(&kill_flag, 1, __ATOMIC_SEQ_CST);
  int r = sock >= 0 && was_handed ? SendClose(addr) : 0;
  CloseSocket();
  RemoteConnection::Unsubscribe(addr);
  if (r != 0) throw "Failed to unsubscribe";
}

void TCPRemoteDriverConnection::PutMsg(dravex_msghdr_t* hdr, void* body) {
  // Nobody writes to a socket the transport gave up.
  if (queue == NULL || Killed()) return;
  Message m(*hdr, body, queue, true);
  if (!queue->Push(m))
    DRAVEX_WARN("warning : queue to remote server %s:%u is full; message dropped\n",
                host_text, (unsigned)port);
}

// Restarts a subscription that failed or was lost. It leaves alone an attempt still running and
// one whose result a client's deferred answer still holds, since ResolveDeferred may be about to
// undo it. The join is short, as the thread has already reported.
void TCPRemoteDriverConnection::Maintain() {
  if (!subscribed_ || !pending_ || !pending_->Done() || pending_->Held()) return;
  Join(false);
  if (handed_) {
    if (!Killed()) return;
    DRAVEX_WARN(
        "warning : lost the connection to remote device %s:%u:%s:%u; trying "
        "again\n",
        host_text, (unsigned)port, interf_to_str(addr_.interf),
        (unsigned)addr_.index);
    // The transport does not own handed-over sockets, so closing them falls to this class.
    handed_ = false;
    CloseSocket();
  }
  if (dravex_monotonic_seconds() < next_attempt_) return;
  Start();
}

// Returns 1 when ready, 0 at the deadline, -1 when cancelled or on a poll error. Waiting goes in
// slices so that cancel_ is seen soon: with 0.12 s left, ms is 121 and poll gets 50. The added 1
// keeps a rest under a millisecond from becoming a busy poll of 0. A socket error also counts as
// ready; the next call on the socket reports it.
int TCPRemoteDriverConnection::WaitReady(int fd, short events, double end) {
  for (;;) {
    if (cancel_.load() || dravex_quit) return -1;
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return 0;
    int ms = (int)(left * 1000.0) + 1;
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, ms < kSliceMs ? ms : kSliceMs);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// Encodes the body first, behind the room left for the header, because the header carries its
// size. Returns the whole length or -1; buf needs room for a header and
// DRAVEX_REMOTE_MAX_REPLY_BODY bytes.
int TCPRemoteDriverConnection::EncodeRequest(char* buf, dravex_devaddr_t addr,
                                             uint8_t access) {
  DRAVEX_MSG(8, "TCPRemote sub for: %d %d %d %d\n", (int)addr.host,
             (int)addr.robot, (int)addr.interf, (int)addr.index);
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr = addr;
  req.access = access;
  int body = dravex_device_req_pack(buf + DRAVEX_MSGHDR_WIRE_SIZE,
                                    DRAVEX_REMOTE_MAX_REPLY_BODY, &req,
                                    DRAVEXXDR_ENCODE);
  if (body < 0) {
    DRAVEX_ERROR("error   : failed to encode request\n");
    return -1;
  }
  dravex_msghdr_t hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.addr.interf = DRAVEX_DRAVEX_CODE;
  hdr.type = DRAVEX_MSGTYPE_REQ;
  hdr.subtype = DRAVEX_DRAVEX_REQ_DEV;
  if (GlobalTime) GlobalTime->GetTimeDouble(&hdr.timestamp);
  hdr.size = (uint32_t)body;
  if (dravex_msghdr_pack(buf, DRAVEX_MSGHDR_WIRE_SIZE, &hdr, DRAVEXXDR_ENCODE) < 0) {
    DRAVEX_ERROR("error   : failed to encode header\n");
    return -1;
  }
  return DRAVEX_MSGHDR_WIRE_SIZE + body;
}

// Sends until the request is out or the timeout is over, and reads no answer. The transport must
// have let go of the socket, or its bytes could mix with these.
int TCPRemoteDriverConnection::SendClose(dravex_devaddr_t addr) {
  char buf[DRAVEX_REMOTE_BUFFER_SIZE];
  int len = EncodeRequest(buf, addr, DRAVEX_CLOSE_MODE);
  if (len < 0) return -1;
  double end = dravex_monotonic_seconds() + timeout;
  int done = 0;
  while (done < len) {
    ssize_t n = send(sock, buf + done, (size_t)(len - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += (int)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      DRAVEX_ERROR("error   : write failed: %s\n", strerror(errno));
      return -1;
    }
    // No cancellation here: the close request is the connection's last word.
    double left = end - dravex_monotonic_seconds();
    struct pollfd p = {sock, POLLOUT, 0};
    if (left <= 0 || poll(&p, 1, (int)(left * 1000.0) + 1) == 0) {
      DRAVEX_ERROR(
          "error   : timed out sending subscription request to remote server\n");
      return -1;
    }
  }
  DRAVEX_MSG(5, "unsubscribed from remote device %s:%d:%d:%d (%s)\n", host_text,
             (int)addr.robot, (int)addr.interf, (int)addr.index, "");
  return 0;
}

// Runs on its own thread. One deadline covers all steps: with 3.0 s, a connect that takes 1 s
// leaves 2 s for banner, request and answer. The socket stays local until the hand-over, so a
// break before it leads to one close below, and waiters are told through Finish on success and
// failure alike.
void TCPRemoteDriverConnection::Handshake(std::shared_ptr<PendingSubscription> done) {
  const double end = dravex_monotonic_seconds() + timeout;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    DRAVEX_ERROR("error   : socket() failed; socket not created: %s\n",
                 strerror(errno));
    done->Finish(false);
    return;
  }
  bool ok = false;
  do {
    if (!dravex_set_nonblocking_or_report(fd)) break;

    // Connecting.
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = host;
    sa.sin_port = htons(port);
    int err = 0;
    if (connect(fd, (struct sockaddr*)&sa, sizeof sa) < 0) {
      err = errno;
      // A non-blocking connect goes on in the background; writability marks its end and SO_ERROR
      // its result.
      if (err == EINPROGRESS || err == EINTR) {
        int r = WaitReady(fd, POLLOUT, end);
        socklen_t len = sizeof err;
        if (r < 0) break;  // cancelled
        if (r == 0)
          err = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
          err = errno;
      }
    }
    if (err != 0) {
      DRAVEX_ERROR("error   : connect call on [%s:%u] failed with error [%s]\n",
                   host_text, (unsigned)port, strerror(err));
      break;
    }
    DRAVEX_MSG(2, "connected to: %s:%u\n\n", host_text, (unsigned)port);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // The banner, read and not interpreted.
    char banner[DRAVEX_IDENT_STRLEN];
    size_t got = 0;
    int failed = 0;  // 1 error, 2 time-out, 3 cancelled
    // Exactly the banner is read, since the bytes behind it already belong to the first message.
    while (got < sizeof banner && !failed) {
      ssize_t n = recv(fd, banner + got, sizeof banner - got, 0);
      if (n > 0) {
        got += (size_t)n;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        failed = 1;
      } else {
        int r = WaitReady(fd, POLLIN, end);
        failed = r == 0 ? 2 : r < 0 ? 3 : 0;
      }
    }
    if (failed == 1) DRAVEX_ERROR("error   : error reading banner from remote device\n");
    if (failed == 2) DRAVEX_ERROR("error   : timed out reading banner from remote server\n");
    if (failed) break;
    DRAVEX_MSG(5, "Adding new TCPRemoteDriver to the DravexTCP Client List\n");

    // The request.
    char buf[DRAVEX_REMOTE_BUFFER_SIZE];
    int len = EncodeRequest(buf, addr_, DRAVEX_OPEN_MODE);
    if (len < 0) break;
    int sent = 0;
    while (sent < len && !failed) {
      ssize_t n = send(fd, buf + sent, (size_t)(len - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += (int)n;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        DRAVEX_ERROR("error   : write failed: %s\n", strerror(errno));
        failed = 1;
      } else {
        int r = WaitReady(fd, POLLOUT, end);
        if (r == 0)
          DRAVEX_ERROR(
              "error   : timed out sending subscription request to remote "
              "server\n");
        failed = r == 0 ? 2 : r < 0 ? 3 : 0;
      }
    }
    if (failed) break;

    // The reply, and whatever data overtake it.
    RemoteReplyReader reader(addr_, DRAVEX_OPEN_MODE);
    while (reader.state() == RemoteReplyReader::kMore && !failed) {
      ssize_t n = recv(fd, buf, reader.Want(), 0);
      if (n > 0) {
        reader.Take(buf, (size_t)n);
        continue;
      }
      if (n == 0) errno = ECONNRESET;  // the other server closed
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        DRAVEX_ERROR("error   : read failed: %s\n", strerror(errno));
        failed = 1;
        break;
      }
      int r = WaitReady(fd, POLLIN, end);
      if (r == 0)
        DRAVEX_ERROR(reader.InHeader()
                         ? "error   : timed out reading response header from remote server\n"
                         : "error   : timed out reading response body from remote server\n");
      failed = r == 0 ? 2 : r < 0 ? 3 : 0;
    }
    if (failed || reader.state() != RemoteReplyReader::kDone) break;
    DRAVEX_MSG(5, "Adding new TCPRemoteDriver to the DravexTCP Client List...Success\n");
    DRAVEX_MSG(5, "subscribed to remote device %s:%d:%d:%d (%s)\n", host_text,
               (int)addr_.robot, (int)addr_.interf, (int)addr_.index,
               reader.driver_name());

    // From here the socket is the transport's.
    std::shared_lock<std::shared_mutex> g(link_->mutex);
    // A cancel that comes this late still counts: the socket is closed below and does not reach
    // the transport. The lock is held through the hand-over, so the transport cannot go away in
    // between.
    if (!link_->tcp || cancel_.load()) break;
    sock = fd;
    handed_ = true;
    // The early data go along as input, which the transport parses before anything it reads
    // itself.
    link_->tcp->AddClient(nullptr, host, port, fd, false, &kill_flag, false, queue,
                          std::move(reader.early()));
    ok = true;
  } while (false);
  if (!ok) close(fd);
  // Comes once sock and handed_ are settled, because it lets Subscribe and Maintain go on.
  done->Finish(ok);
  // A client's answer may wait for this.
  if (fileWatcher) fileWatcher->Wake();
}

// ---------------------------------------------------------------------------
// TCPRemoteDriver

TCPRemoteDriver::TCPRemoteDriver(dravex_devaddr_t addr, DravexTCP* t)
    : RemoteDriver(nullptr, 0), tcp(t), host(addr.host), port((uint16_t)addr.robot) {
  provided_addr = addr;
}

// arg must point to the DravexTCP that will serve the connections; the cast checks nothing.
Driver* TCPRemoteDriver::TCPRemoteDriver_Init(dravex_devaddr_t addr, void* arg) {
  // A port that no server can have names no device.
  if (!arg || addr.robot == 0 || addr.robot > 65535) return nullptr;
  return new TCPRemoteDriver(addr, static_cast<DravexTCP*>(arg));
}

// Gives a new connection per call, since one carries a single subscription.
RemoteConnection* TCPRemoteDriver::CreateConnection() {
  return new TCPRemoteDriverConnection(tcp, host, port);
}
