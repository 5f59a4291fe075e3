#include "dravex/tcp_remote_driver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/tcp.h"

// ---------------------------------------------------------------------------
// TCPRemoteDriverConnection

TCPRemoteDriverConnection::TCPRemoteDriverConnection(DravexTCP* t, uint32_t h,
                                                     uint16_t p)
    : tcp(t), host(h), port(p), sock(-1), timeout(3.0), kill_flag(0) {
  memset(host_text, 0, sizeof host_text);
}

TCPRemoteDriverConnection::~TCPRemoteDriverConnection() {
  if (handed_queue_ != NULL && !Killed())
    tcp->DeleteClient(handed_queue_, tcp->InOwnThread());
  handed_queue_ = QueuePointer();
  CloseSocket();
}

bool TCPRemoteDriverConnection::Killed() const {
  return __atomic_load_n(&kill_flag, __ATOMIC_SEQ_CST) != 0;
}

void TCPRemoteDriverConnection::CloseSocket() {
  if (sock >= 0) close(sock);
  sock = -1;
}

int TCPRemoteDriverConnection::Transfer(bool out, char* buf, size_t len) {
  double end = dravex_monotonic_seconds() + timeout;
  size_t done = 0;
  while (done < len) {
    ssize_t n = out ? send(sock, buf + done, len - done, MSG_NOSIGNAL)
                    : recv(sock, buf + done, len - done, 0);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    if (n == 0) {  // the other server closed the connection
      errno = ECONNRESET;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return -2;
    // Sleep until the socket is ready or the phase's time is up.
    struct pollfd p = {sock, (short)(out ? POLLOUT : POLLIN), 0};
    if (poll(&p, 1, (int)(left * 1000.0) + 1) < 0 && errno != EINTR) return -1;
  }
  return 0;
}

QueuePointer TCPRemoteDriverConnection::Connect() {
  if (Killed()) return QueuePointer();
  if (sock >= 0) return queue;

  packedaddr_to_dottedip(host_text, sizeof host_text, host);
  if (tcp->GetHost() == host && tcp->Listening(port)) {
    DRAVEX_ERROR("error   : tried to connect to self (%s:%d:%d)\n\n", host_text,
                 (int)host, (int)port);
    throw "Tried to connect to self";
  }

  sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    DRAVEX_ERROR("error   : socket() failed; socket not created: %s\n",
                 strerror(errno));
    throw "Connection failed";
  }
  // Non-blocking before connecting, so that an unreachable server cannot
  // hold the caller longer than the time-out.
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) {
    perror(
        "create_and_bind_socket():fcntl() while getting socket access flags; "
        "socket not created.");
    CloseSocket();
    throw "Connection failed";
  }
  if (fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
    perror(
        "create_and_bind_socket():fcntl() failed while setting socket access "
        "flags; socket not created.");
    CloseSocket();
    throw "Connection failed";
  }

  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = host;
  sa.sin_port = htons(port);
  int err = 0;
  if (connect(sock, (struct sockaddr*)&sa, sizeof sa) < 0) {
    err = errno;
    if (err == EINPROGRESS) {
      struct pollfd p = {sock, POLLOUT, 0};
      int ready;
      do {
        ready = poll(&p, 1, (int)(timeout * 1000.0));
      } while (ready < 0 && errno == EINTR);
      socklen_t len = sizeof err;
      if (ready == 0)
        err = ETIMEDOUT;
      else if (ready < 0)
        err = errno;
      else if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
    }
  }
  if (err != 0) {
    DRAVEX_ERROR("error   : connect call on [%s:%u] failed with error [%s]\n",
                 host_text, (unsigned)port, strerror(err));
    CloseSocket();
    throw "Connection Failed";
  }
  DRAVEX_MSG(2, "connected to: %s:%u\n\n", host_text, (unsigned)port);
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // The banner is read and not interpreted.
  char banner[DRAVEX_IDENT_STRLEN];
  int r = Transfer(false, banner, sizeof banner);
  if (r == -1) {
    DRAVEX_ERROR("error   : error reading banner from remote device\n");
    CloseSocket();
    throw "Connection Failed";
  }
  if (r == -2) {
    DRAVEX_ERROR("error   : timed out reading banner from remote server\n");
    CloseSocket();
    throw "Connection Failed";
  }

  DRAVEX_MSG(5, "Adding new TCPRemoteDriver to the DravexTCP Client List\n");
  __atomic_store_n(&kill_flag, 0, __ATOMIC_SEQ_CST);
  queue = QueuePointer(false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN);
  return queue;
}

QueuePointer TCPRemoteDriverConnection::Disconnect() {
  QueuePointer q = queue;
  queue = QueuePointer();
  return q;
}

void TCPRemoteDriverConnection::Subscribe(dravex_devaddr_t addr) {
  // Two subscriptions would hand the same socket to the transport twice.
  if (use_count > 0 || handed_queue_ != NULL) {
    DRAVEX_ERROR("error   : remote connection already carries a subscription\n");
    throw "Failed to subscribe";
  }
  if (SubscribeRemote(addr, DRAVEX_OPEN_MODE) != 0) throw "Failed to subscribe";
  if (!Killed() && sock >= 0 && queue != NULL) {
    tcp->AddClient(nullptr, host, port, sock, false, &kill_flag,
                   tcp->InOwnThread(), queue);
    handed_queue_ = queue;
  }
  RemoteConnection::Subscribe(addr);
}

void TCPRemoteDriverConnection::Unsubscribe(dravex_devaddr_t addr) {
  // Taken back first: nothing the transport does may touch the socket (or
  // this connection's flag) once the close request goes out.
  if (handed_queue_ != NULL && !Killed())
    tcp->DeleteClient(handed_queue_, tcp->InOwnThread());
  handed_queue_ = QueuePointer();
  __atomic_store_n(&kill_flag, 1, __ATOMIC_SEQ_CST);
  int r = SubscribeRemote(addr, DRAVEX_CLOSE_MODE);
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

int TCPRemoteDriverConnection::SubscribeRemote(dravex_devaddr_t addr,
                                               uint8_t access) {
  if (sock < 0) return 0;
  DRAVEX_MSG(8, "TCPRemote sub for: %d %d %d %d\n", (int)addr.host,
             (int)addr.robot, (int)addr.interf, (int)addr.index);

  char buf[DRAVEX_REMOTE_BUFFER_SIZE];
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr = addr;
  req.access = access;
  req.driver_name_count = 0;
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
  hdr.addr.index = 0;
  hdr.type = DRAVEX_MSGTYPE_REQ;
  hdr.subtype = DRAVEX_DRAVEX_REQ_DEV;
  if (GlobalTime) GlobalTime->GetTimeDouble(&hdr.timestamp);
  hdr.size = (uint32_t)body;
  if (dravex_msghdr_pack(buf, DRAVEX_MSGHDR_WIRE_SIZE, &hdr, DRAVEXXDR_ENCODE) < 0) {
    DRAVEX_ERROR("error   : failed to encode header\n");
    return -1;
  }

  int r = Transfer(true, buf, DRAVEX_MSGHDR_WIRE_SIZE + (size_t)body);
  if (r == -1) {
    DRAVEX_ERROR("error   : write failed: %s\n", strerror(errno));
    return -1;
  }
  if (r == -2) {
    DRAVEX_ERROR(
        "error   : timed out sending subscription request to remote server\n");
    return -1;
  }

  if (access == DRAVEX_CLOSE_MODE) {
    DRAVEX_MSG(5, "unsubscribed from remote device %s:%d:%d:%d (%s)\n", host_text,
               (int)addr.robot, (int)addr.interf, (int)addr.index,
               req.driver_name);
    return 0;
  }

  // Only the reply is read: what the other server sends after it is the
  // transport's.
  r = Transfer(false, buf, DRAVEX_MSGHDR_WIRE_SIZE);
  if (r == -1) {
    DRAVEX_ERROR("error   : read failed: %s\n", strerror(errno));
    return -1;
  }
  if (r == -2) {
    DRAVEX_ERROR(
        "error   : timed out reading response header from remote server\n");
    return -1;
  }
  dravex_msghdr_t rh;
  if (dravex_msghdr_pack(buf, DRAVEX_MSGHDR_WIRE_SIZE, &rh, DRAVEXXDR_DECODE) < 0) {
    DRAVEX_ERROR("error   : failed to decode header\n");
    return -1;
  }
  if (rh.type != DRAVEX_MSGTYPE_RESP_ACK || rh.subtype != DRAVEX_DRAVEX_REQ_DEV) {
    DRAVEX_ERROR("error   : got wrong kind of reply %d:%d %d:%d\n", (int)rh.type,
                 (int)rh.subtype, (int)rh.addr.interf, (int)rh.addr.index);
    DRAVEX_ERROR("error   : was trying to subscribe to  %d:%d %d:%d\n",
                 (int)addr.host, (int)addr.robot, (int)addr.interf,
                 (int)addr.index);
    return -1;
  }
  // Refused before any of it is read: the buffer holds no more.
  if (rh.size > DRAVEX_REMOTE_MAX_REPLY_BODY) {
    DRAVEX_ERROR(
        "error   : reply from remote server announces %u bytes of body (at most "
        "%d)\n",
        (unsigned)rh.size, DRAVEX_REMOTE_MAX_REPLY_BODY);
    return -1;
  }
  r = Transfer(false, buf, rh.size);
  if (r == -1) {
    DRAVEX_ERROR("error   : read failed: %s\n", strerror(errno));
    return -1;
  }
  if (r == -2) {
    DRAVEX_ERROR("error   : timed out reading response body from remote server\n");
    return -1;
  }
  dravex_device_req_t rep;
  memset(&rep, 0, sizeof rep);
  if (dravex_device_req_pack(buf, rh.size, &rep, DRAVEXXDR_DECODE) < 0) {
    DRAVEX_ERROR("error   : failed to decode reply\n");
    return -1;
  }
  rep.driver_name[sizeof rep.driver_name - 1] = '\0';
  dravex_device_req_t_cleanup(&rep);
  if (rep.access != access) {
    DRAVEX_ERROR("error   : got wrong access\n");
    return -1;
  }
  DRAVEX_MSG(5, "Adding new TCPRemoteDriver to the DravexTCP Client List...Success\n");
  DRAVEX_MSG(5, "subscribed to remote device %s:%d:%d:%d (%s)\n", host_text,
             (int)addr.robot, (int)addr.interf, (int)addr.index,
             rep.driver_name);
  return 0;
}

// ---------------------------------------------------------------------------
// TCPRemoteDriver

TCPRemoteDriver::TCPRemoteDriver(dravex_devaddr_t addr, DravexTCP* t)
    : RemoteDriver(nullptr, 0), tcp(t), host(addr.host), port((uint16_t)addr.robot) {
  provided_addr = addr;
}

Driver* TCPRemoteDriver::TCPRemoteDriver_Init(dravex_devaddr_t addr, void* arg) {
  // A port that no server can have names no device.
  if (!arg || addr.robot == 0 || addr.robot > 65535) return nullptr;
  return new TCPRemoteDriver(addr, static_cast<DravexTCP*>(arg));
}

RemoteConnection* TCPRemoteDriver::CreateConnection() {
  return new TCPRemoteDriverConnection(tcp, host, port);
}
