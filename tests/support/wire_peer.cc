/*
 * Speaks the wire protocol to a server on the loopback interface, as a client would, over TCP or
 * UDP. Fill appends received bytes to buf_, and TakeOne cuts complete messages off its front; the
 * reading methods alternate the two until a message fits or the deadline passes. Messages that
 * ReadUntil and Request pass over are parked in kept_, where Read and ReadUntil look first. Open
 * must come before any of these reads, because the server's 32-byte banner precedes the first
 * message in buf_.
 */
#include "dravex_test/wire_peer.h"

#include <atomic>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"

namespace dravex_test {

// Returns a newly allocated record that the caller must free, with the type's own free function if
// it has nested parts, as Subscribe does. Null when the body is empty, the message type has no
// table row or unpacking fails.
void* WireMessage::Decode() const {
  const dravex_xdr_function_t* row =
      dravexxdr_get_ftrow(hdr.addr.interf, hdr.type, hdr.subtype);
  if (!row || body.empty()) return nullptr;
  void* out = calloc(1, row->struct_size);
  if (row->packfunc((void*)body.data(), body.size(), out, DRAVEXXDR_DECODE) < 0) {
    free(out);
    return nullptr;
  }
  return out;
}

// A failure leaves fd_ at -1, which the destructor takes as nothing to close.
WirePeer::WirePeer(Kind kind, int port) : kind_(kind) {
  fd_ = socket(AF_INET, kind == TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons((uint16_t)port);
  if (kind == TCP) {
    int one = 1;
    // Sends small messages at once instead of holding them back to be merged with later ones.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    // Asks for 4 MiB, so that a burst of datagrams can queue while the test is busy; the kernel
    // may grant less.
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  // On UDP this only fixes the peer address for send and recv. No packet goes out, so success does
  // not show that a server is there.
  if (connect(fd_, (struct sockaddr*)&sa, sizeof sa) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

WirePeer::~WirePeer() {
  if (fd_ >= 0) close(fd_);
}

bool WirePeer::SendRaw(const void* data, size_t len) {
  // MSG_NOSIGNAL turns a closed connection into a false result instead of a SIGPIPE that would end
  // the test process.
  ssize_t n = send(fd_, data, len, MSG_NOSIGNAL);
  return n == (ssize_t)len;
}

bool WirePeer::Fill(double timeout) {
  struct pollfd p = {fd_, POLLIN, 0};
  // A deadline already past polls with 0 ms, which still picks up data that is waiting. Fractions
  // are cut off: 0.0125 s becomes 12 ms.
  int ms = timeout < 0 ? 0 : (int)(timeout * 1000);
  if (poll(&p, 1, ms) <= 0) return false;
  uint8_t tmp[65536];
  ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
  // Zero bytes mean a closed connection on TCP but a valid empty datagram on UDP, which is
  // recorded with size 0 and counts as success.
  if (n <= 0 && kind_ == TCP) return false;
  if (n < 0) return false;
  if (kind_ == UDP) datagrams_.push_back((size_t)n);
  buf_.insert(buf_.end(), tmp, tmp + n);
  return true;
}

bool WirePeer::Open(std::string* banner, double timeout) {
  // UDP has no connection for the server to notice, so an empty datagram announces the client.
  if (kind_ == UDP && !SendRaw("", 0)) return false;
  double end = dravex_monotonic_seconds() + timeout;
  while (buf_.size() < 32)
    if (!Fill(end - dravex_monotonic_seconds())) return false;
  if (banner) banner->assign((const char*)buf_.data(), 32);
  // Only the banner is removed; messages that arrived in the same read stay for TakeOne.
  buf_.erase(buf_.begin(), buf_.begin() + 32);
  return true;
}

bool WirePeer::Send(uint16_t interf, uint16_t index, uint8_t type,
                    uint8_t subtype, void* body) {
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr.interf = interf;
  h.addr.index = index;
  h.type = type;
  h.subtype = subtype;
  std::vector<uint8_t> out(DRAVEX_MSGHDR_WIRE_SIZE);
  if (body) {
    const dravex_xdr_function_t* row = dravexxdr_get_ftrow(interf, type, subtype);
    if (!row) return false;
    size_t len = row->wiresize(body);
    out.resize(DRAVEX_MSGHDR_WIRE_SIZE + len);
    int n = row->packfunc(out.data() + DRAVEX_MSGHDR_WIRE_SIZE, len, body,
                          DRAVEXXDR_ENCODE);
    if (n < 0) return false;
    h.size = (uint32_t)n;
  }
  // The header is packed last, since its size field is known only once the body has been encoded
  // behind it.
  dravex_msghdr_pack(out.data(), DRAVEX_MSGHDR_WIRE_SIZE, &h, DRAVEXXDR_ENCODE);
  return SendRaw(out.data(), out.size());
}

// Leaves buf_ untouched until header and body are both complete, so it can simply be called again
// after each Fill.
bool WirePeer::TakeOne(WireMessage* out) {
  if (buf_.size() < DRAVEX_MSGHDR_WIRE_SIZE) return false;
  dravex_msghdr_t h;
  dravex_msghdr_pack(buf_.data(), DRAVEX_MSGHDR_WIRE_SIZE, &h, DRAVEXXDR_DECODE);
  size_t total = DRAVEX_MSGHDR_WIRE_SIZE + (size_t)h.size;
  if (buf_.size() < total) return false;
  out->hdr = h;
  out->body.assign(buf_.begin() + DRAVEX_MSGHDR_WIRE_SIZE, buf_.begin() + (long)total);
  buf_.erase(buf_.begin(), buf_.begin() + (long)total);
  return true;
}

bool WirePeer::Read(WireMessage* out, double timeout) {
  if (!kept_.empty()) {
    *out = kept_.front();
    kept_.erase(kept_.begin());
    return true;
  }
  // One fixed deadline covers all the reads, so data trickling in cannot stretch the timeout.
  double end = dravex_monotonic_seconds() + timeout;
  while (!TakeOne(out))
    if (!Fill(end - dravex_monotonic_seconds())) return false;
  return true;
}

bool WirePeer::ReadUntil(WireMessage* out, uint8_t type, uint8_t subtype,
                         double timeout) {
  for (size_t i = 0; i < kept_.size(); i++) {
    if (kept_[i].hdr.type == type && kept_[i].hdr.subtype == subtype) {
      *out = kept_[i];
      kept_.erase(kept_.begin() + (long)i);
      return true;
    }
  }
  double end = dravex_monotonic_seconds() + timeout;
  WireMessage m;
  for (;;) {
    while (!TakeOne(&m))
      if (!Fill(end - dravex_monotonic_seconds())) return false;
    if (m.hdr.type == type && m.hdr.subtype == subtype) {
      *out = m;
      return true;
    }
    // Parked in arrival order, so later calls still see the skipped messages oldest first.
    kept_.push_back(m);
  }
}

// True means that an answer came, be it an ACK or a NACK; the caller tells them apart by
// reply->hdr.type. Data messages arriving in between are parked for later reads.
bool WirePeer::Request(uint16_t interf, uint16_t index, uint8_t subtype,
                       void* body, WireMessage* reply, double timeout) {
  if (!Send(interf, index, DRAVEX_MSGTYPE_REQ, subtype, body)) return false;
  double end = dravex_monotonic_seconds() + timeout;
  WireMessage m;
  for (;;) {
    while (!TakeOne(&m))
      if (!Fill(end - dravex_monotonic_seconds())) return false;
    if ((m.hdr.type == DRAVEX_MSGTYPE_RESP_ACK ||
         m.hdr.type == DRAVEX_MSGTYPE_RESP_NACK) &&
        m.hdr.subtype == subtype && m.hdr.addr.interf == interf) {
      *reply = m;
      return true;
    }
    kept_.push_back(m);
  }
}

int WirePeer::Subscribe(uint16_t interf, uint16_t index, uint8_t access,
                        std::string* driver_name) {
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = interf;
  req.addr.index = index;
  req.access = access;
  WireMessage reply;
  if (!Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEV, &req, &reply)) return -1;
  auto* rep = (dravex_device_req_t*)reply.Decode();
  // A refusal without a body also ends here, because Decode gives null for it.
  if (!rep) return -1;
  int granted = rep->access;
  // Copied before the record that holds the name is freed.
  if (driver_name) *driver_name = rep->driver_name;
  dravex_device_req_t_free(rep);
  return granted;
}

dravex_devaddr_t LoopbackAddr(int port, uint16_t interf, uint16_t index) {
  dravex_devaddr_t a;
  memset(&a, 0, sizeof a);
  a.host = htonl(INADDR_LOOPBACK);
  a.robot = (uint32_t)port;
  a.interf = interf;
  a.index = index;
  return a;
}

int FreePort() {
  // Below the ephemeral range, so that no client connection of this or any
  // other test holds the number; checked free for TCP and UDP, and so is the
  // next one.
  static std::atomic<unsigned> seed{(unsigned)getpid() * 7919u};
  for (int attempt = 0; attempt < 200; attempt++) {
    // Yields 20000 to 31999, so the neighbour checked below is at most 32000.
    int port = 20000 + (int)((seed += 2654435761u) % 12000u);
    bool ok = true;
    for (int p = port; p <= port + 1 && ok; p++) {
      int u = socket(AF_INET, SOCK_DGRAM, 0);
      int t = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      // Lets the TCP bind succeed although old connections on the port still linger in TIME_WAIT.
      setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      struct sockaddr_in sa;
      memset(&sa, 0, sizeof sa);
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = INADDR_ANY;
      sa.sin_port = htons((uint16_t)p);
      ok = bind(u, (struct sockaddr*)&sa, sizeof sa) == 0 &&
           bind(t, (struct sockaddr*)&sa, sizeof sa) == 0;
      close(u);
      close(t);
    }
    if (ok) return port;
  }
  return -1;
}

}  // namespace dravex_test
