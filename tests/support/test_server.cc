#include "dravex_test/test_server.h"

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
  if (tcp->Listen(p.data(), (int)p.size(), used.data()) < 0) return false;
  if (udp->Listen(used.data(), (int)used.size()) < 0) return false;
  thread_ = std::thread([this] { loop_->Run(); });
  return true;
}

void TestServer::Stop() {
  loop_->Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dravex_test
