/*
 * Runs a server inside the test process, its loop on a thread of its own, and offers small socket
 * and subscription helpers. The constructor sets up the global tables before the TCP and UDP
 * objects, and the destructor stops the loop before it takes them down.
 */
#include "dravex_test/test_server.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"

#include "dravex/devicetable.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/server_loop.h"
#include "dravex/tcp.h"
#include "dravex/udp.h"
#include "dravex/xdr.h"

namespace dravex_test {

TestServer::TestServer() {
  dravex_globals_init();
  itable_init();
  dravexxdr_ftable_init();
  tcp = new DravexTCP();
  udp = new DravexUDP();
  loop_ = std::make_unique<ServerLoop>(tcp, udp);
}

TestServer::~TestServer() {
  Stop();
  deviceTable->SetRemoteDriverFn(nullptr, nullptr);
  delete tcp;
  delete udp;
  dravex_globals_fini();
}

bool TestServer::Start(const std::vector<int>& ports) {
  std::vector<int> p(ports), used(ports.size());
  // used receives the ports really bound, which UDP then takes over, so both protocols share the
  // same numbers.
  if (tcp->Listen(p.data(), (int)p.size(), used.data()) < 0) return false;
  if (udp->Listen(used.data(), (int)used.size()) < 0) return false;
  thread_ = std::thread([this] { loop_->Run(); });
  return true;
}

void TestServer::Stop() {
  loop_->Stop();
  // The thread may never have started or may already be joined, as when the destructor follows an
  // explicit Stop.
  if (thread_.joinable()) thread_.join();
}

// Nobody accepts here, yet the kernel completes connections up to the backlog, so a client
// connects and then hears nothing. The caller closes the descriptor.
int SilentListener(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons((uint16_t)port);
  if (bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (getsockname(fd, (struct sockaddr*)&sa, &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

bool SendSubscription(WirePeer& peer, uint16_t interf, uint16_t index) {
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = interf;
  req.addr.index = index;
  req.access = DRAVEX_OPEN_MODE;
  return peer.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV, &req);
}

int GrantedAccess(const WireMessage& reply) {
  auto* rep = (dravex_device_req_t*)reply.Decode();
  if (!rep) return -1;
  // Copied out before the decoded request is freed; -1 stands for a reply that does not decode.
  int access = rep->access;
  dravex_device_req_t_free(rep);
  return access;
}

}  // namespace dravex_test
