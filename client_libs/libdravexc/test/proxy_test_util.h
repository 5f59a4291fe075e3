// Pieces the proxy tests share: a proxy that is destroyed with the test, a
// data message handed straight to a proxy's handler, and the commands a
// fake server received.
#ifndef DRAVEXC_TEST_PROXY_TEST_UTIL_H
#define DRAVEXC_TEST_PROXY_TEST_UTIL_H

#include <cstdint>
#include <vector>

#include "dravex/dravexc.h"
#include "dravex_test/fake_server.h"

namespace dravexc_test {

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
