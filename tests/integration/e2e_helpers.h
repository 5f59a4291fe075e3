// What the end-to-end tests of the drivers share: the shipped example
// configurations, counting lines of the server's output, and decoded bodies.
#ifndef DRAVEX_TEST_E2E_HELPERS_H
#define DRAVEX_TEST_E2E_HELPERS_H

#include <fstream>
#include <sstream>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/wire_peer.h"

#ifndef DRAVEX_SOURCE_DIR
#error "DRAVEX_SOURCE_DIR names the source tree"
#endif

namespace dravex_test {

// A file of config/; with a port, the addresses that name the default port
// (":6665:") name that one instead.
inline std::string ShippedConfig(const char* name, int port = 0) {
  std::ifstream in(std::string(DRAVEX_SOURCE_DIR "/config/") + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (port)
    for (size_t at = s.find(":6665:"); at != std::string::npos; at = s.find(":6665:", at + 1))
      s.replace(at + 1, 4, std::to_string(port));
  return s;
}

// How often what stands in text.
inline int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// The next message of that kind from interf:index; the same kind from other
// devices is passed over.
inline bool ReadFrom(WirePeer& peer, uint16_t interf, uint16_t index, uint8_t type,
                     uint8_t subtype, WireMessage* out, double timeout) {
  double end = dravex_monotonic_seconds() + timeout;
  for (;;) {
    double left = end - dravex_monotonic_seconds();
    if (left <= 0 || !peer.ReadUntil(out, type, subtype, left)) return false;
    if (out->hdr.addr.interf == interf && out->hdr.addr.index == index) return true;
  }
}

// The decoded body of a message, released with its kind's free function.
template <class T>
struct Decoded {
  explicit Decoded(const WireMessage& m) : m_(m), p(static_cast<T*>(m.Decode())) {}
  ~Decoded() {
    if (p) dravexxdr_free_message(p, m_.hdr.addr.interf, m_.hdr.type, m_.hdr.subtype);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  const WireMessage& m_;
  T* p;
};

}  // namespace dravex_test

#endif
