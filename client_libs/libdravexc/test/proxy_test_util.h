// Pieces the proxy tests share: a connection in push mode to the fake
// server, through which every message the server sends reaches the proxies
// as the library reads it; a proxy that is destroyed with the test; data
// messages handed straight to a proxy's handler; and the commands a fake
// server received.
#ifndef DRAVEXC_TEST_PROXY_TEST_UTIL_H
#define DRAVEXC_TEST_PROXY_TEST_UTIL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "client_test_util.h"
#include "dravex/dravexc.h"
#include "dravex_test/fake_server.h"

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


// A proxy made by create(client, index), released by destroy at the end.
template <class T, void (*Destroy)(T*)>
struct Owned {
  template <class Create>
  Owned(Create create, dravexc_client_t* c, uint32_t index) : p(create(c, index)) {}
  ~Owned() { Destroy(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return p; }
  T* p;
};

// Hands a message with this body (of `size` bytes in memory; 0 and NULL for
// none) to the proxy's data handler, as the message loop does.
inline void PutMsg(dravexc_device_t* dev, uint8_t type, uint8_t subtype, void* body,
                   uint32_t size) {
  dravex_msghdr_t h{};
  h.addr = dev->addr;
  h.type = type;
  h.subtype = subtype;
  h.size = size;
  dev->putmsg(dev, &h, body);
}

template <class T>
void PutData(dravexc_device_t* dev, uint8_t subtype, T* body) {
  PutMsg(dev, DRAVEX_MSGTYPE_DATA, subtype, body, sizeof *body);
}

// The commands of one interface that the fake server received, in order.
inline std::vector<dravex_test::WireMsg> Commands(const dravex_test::FakeServer& fs,
                                                  uint16_t interf) {
  std::vector<dravex_test::WireMsg> out;
  for (const auto& r : fs.received())
    if (r.msg.hdr.type == DRAVEX_MSGTYPE_CMD && r.msg.hdr.addr.interf == interf)
      out.push_back(r.msg);
  return out;
}

}  // namespace dravexc_test

#endif
