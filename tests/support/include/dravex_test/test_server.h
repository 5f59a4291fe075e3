// The server's loop (ServerLoop) in a thread of the test, over the real TCP
// and UDP transports, for tests that build their drivers in-process.
#ifndef DRAVEX_TEST_TEST_SERVER_H
#define DRAVEX_TEST_TEST_SERVER_H

#include <memory>
#include <thread>
#include <vector>

class DravexTCP;
class DravexUDP;
class ServerLoop;

namespace dravex_test {

class TestServer {
 public:
  // Creates the globals and the codec tables.
  TestServer();
  // Stops the loop, clears the remote-driver hook, deletes the transports and releases the globals (which
  // deletes every driver).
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
