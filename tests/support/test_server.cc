#include "dravex_test/test_server.h"

#include "dravex/devicetable.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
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
}

TestServer::~TestServer() {
  Stop();
  delete tcp;
  delete udp;
  dravex_globals_fini();
}

bool TestServer::Start(const std::vector<int>& ports) {
  std::vector<int> p(ports), used(ports.size());
  if (tcp->Listen(p.data(), (int)p.size(), used.data()) < 0) return false;
  if (udp->Listen(used.data(), (int)used.size()) < 0) return false;
  thread_ = std::thread(&TestServer::Loop, this);
  return true;
}

void TestServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TestServer::Loop() {
  while (!stop_) {
    if (fileWatcher->Wait(0.01) > 0) {
      tcp->Accept(0);
      tcp->Read(0, false);
      udp->Read(0);
    }
    deviceTable->UpdateDevices();
    tcp->Write(false);
    udp->Write();
  }
}

}  // namespace dravex_test
