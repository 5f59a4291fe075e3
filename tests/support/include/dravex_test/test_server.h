// The server's loop (ServerLoop) in a thread of the test, over the real TCP
// and UDP transports, for tests that build their drivers in-process.
#ifndef DRAVEX_TEST_TEST_SERVER_H
#define DRAVEX_TEST_TEST_SERVER_H

#include <memory>
#include <thread>
#include <vector>

#include <stdint.h>

class DravexTCP;
class DravexUDP;
class ServerLoop;

namespace dravex_test {

class WirePeer;
struct WireMessage;

// A loopback TCP listener whose connections the kernel accepts and nobody
// answers: another server that never speaks. Port 0 takes any; the socket
// (the caller closes it), or -1.
int SilentListener(int port = 0);
// The port a socket is bound to.
int BoundPort(int fd);
// Sends the request to open interf:index without waiting for the answer.
bool SendSubscription(WirePeer& peer, uint16_t interf, uint16_t index = 0);
// The access a device request's answer grants, or -1.
int GrantedAccess(const WireMessage& reply);

class TestServer {
 public:
  // Creates the globals and the codec tables.
  TestServer();
  // Stops the loop, clears the remote-driver hook, deletes the transports
  // and releases the globals (which deletes every driver).
  ~TestServer();

  // Listens on the ports over TCP and UDP and starts the loop.
  bool Start(const std::vector<int>& ports);
  void Stop();

  DravexTCP* tcp = nullptr;
  DravexUDP* udp = nullptr;

 private:
  std::unique_ptr<ServerLoop> loop_;
  std::thread thread_;
};

}  // namespace dravex_test

#endif
