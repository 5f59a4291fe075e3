// One server program started on a free port with a configuration written by
// the test, and one TCP client of it subscribed to one device: the start of
// most end-to-end driver tests.
#ifndef DRAVEX_TEST_SERVED_CLIENT_H
#define DRAVEX_TEST_SERVED_CLIENT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace dravex_test {

struct ServedClient {
  // Starts the server with "-p <port>", connects and subscribes to
  // interf:index.
  testing::AssertionResult Start(const std::string& config, uint16_t interf, uint16_t index) {
    if (!server.Start(config, {"-p", std::to_string(port)}))
      return testing::AssertionFailure() << "the server did not start";
    if (!server.WaitListening())
      return testing::AssertionFailure() << "not listening: " << server.Stderr();
    peer.reset(new WirePeer(WirePeer::TCP, port));
    if (!peer->Open()) return testing::AssertionFailure() << "no banner";
    if (peer->Subscribe(interf, index) != DRAVEX_OPEN_MODE)
      return testing::AssertionFailure() << "subscription refused";
    return testing::AssertionSuccess();
  }
  // The next data message of subtype from interf:index.
  bool Next(uint16_t interf, uint16_t index, uint8_t subtype, WireMessage* m,
            double timeout = 3.0) {
    return ReadFrom(*peer, interf, index, DRAVEX_MSGTYPE_DATA, subtype, m, timeout);
  }

  int port = FreePort();
  ServerProcess server;
  std::unique_ptr<WirePeer> peer;
};

}  // namespace dravex_test

#endif
