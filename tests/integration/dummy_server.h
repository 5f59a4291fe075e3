// A server program with one dummy device, for the proxy tests: it publishes
// canned data for the device and refuses every request.
#ifndef DRAVEX_TEST_DUMMY_SERVER_H
#define DRAVEX_TEST_DUMMY_SERVER_H

#include <gtest/gtest.h>

#include <string>

#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace dravex_test {

class DummyServer : public testing::Test {
 protected:
  // Starts the server with the dummy device ("ptz:0") on a free port.
  void Serve(const std::string& device) {
    port_ = FreePort();
    std::string p = std::to_string(port_);
    ASSERT_TRUE(server_.Start("driver {\n  name = dummy\n  provides = [" + p + ":" + device +
                              "]\n}\n"));
    ASSERT_TRUE(server_.WaitListening()) << server_.Stderr();
  }
  int port_ = 0;
  ServerProcess server_;
};

}  // namespace dravex_test

#endif
