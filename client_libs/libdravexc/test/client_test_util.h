// Shared pieces of the client-library tests: a connection object that
// cleans up after itself, a proxy that logs what reaches its handler, and
// ranger messages.
#ifndef DRAVEXC_TEST_CLIENT_TEST_UTIL_H
#define DRAVEXC_TEST_CLIENT_TEST_UTIL_H

#include <string>
#include <vector>

#include "dravex/dravexc.h"
#include "dravex_test/fake_server.h"

namespace dravexc_test {

using dravex_test::FakeServer;
using dravex_test::WireMsg;

// A connection object for host:port; disconnected and destroyed at the end.
class Client {
 public:
  Client(int port, FakeServer::Transport transport = FakeServer::kTcp,
         const char* host = "127.0.0.1");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  dravexc_client_t* get() const { return c_; }
  dravexc_client_t* operator->() const { return c_; }

 private:
  dravexc_client_t* c_;
};

// What one data message brought to a proxy.
struct Seen {
  uint8_t subtype;
  std::vector<double> ranges;
};

// A ranger proxy of the tests: the device record and a log of its data.
struct LogProxy {
  dravexc_device_t dev;
  std::vector<Seen>* log;
};

// Registers proxy p for ranger:index of the client, logging into log.
void InitLogProxy(LogProxy* p, dravexc_client_t* c, uint16_t index,
                  std::vector<Seen>* log);

// A ranger range message (data 1) of device ranger:index.
WireMsg Ranges(uint16_t index, const std::vector<double>& ranges);

// The texts the library printed on standard error while fn ran.
template <class F>
std::string Stderr(F fn);

}  // namespace dravexc_test

#include <gtest/gtest.h>

template <class F>
std::string dravexc_test::Stderr(F fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

#endif
