// Shared pieces of the data-proxy tests: a connection in push mode to the
// fake server, through which every message the server sends reaches the
// proxies as the library reads it, and headers for feeding handlers
// directly.
#ifndef DRAVEXC_TEST_PROXY_TEST_UTIL_H
#define DRAVEXC_TEST_PROXY_TEST_UTIL_H

#include <memory>
#include <vector>

#include "client_test_util.h"

namespace dravexc_test {

class PushLink {
 public:
  PushLink();
  dravexc_client_t* c() const { return client_->get(); }
  FakeServer& server() { return *server_; }
  // Sends the messages and reads one message per entry: 1 when it reached a
  // proxy, 0 when nothing came within 5 s, -1 when the library refused it.
  std::vector<int> Deliver(const std::vector<WireMsg>& msgs);

 private:
  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<Client> client_;
};

// A header of the given kind whose body holds `size` bytes in memory.
dravex_msghdr_t Header(uint16_t interf, uint8_t type, uint8_t subtype, uint32_t size);

// Hands `record` to a proxy's handler as data of this subtype.
template <class P, class R>
void Put(void (*putmsg)(P*, dravex_msghdr_t*, void*), P* p, uint16_t code, uint8_t subtype,
         R* record) {
  dravex_msghdr_t h = Header(code, DRAVEX_MSGTYPE_DATA, subtype, sizeof *record);
  putmsg(p, &h, record);
}

// The messages of one kind the server received, once `n` of them came (or
// those there are after 5 s).
std::vector<FakeServer::Received> Got(FakeServer& fs, uint16_t interf, uint8_t type,
                                      uint8_t subtype, size_t n);

}  // namespace dravexc_test

#endif
