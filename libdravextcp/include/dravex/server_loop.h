// The server's main loop, run by the server program, by the in-process
// test server and by the benchmarks.
//
// One pass: wait at most 0.01 s for a watched descriptor (or a queue's
// wake-up), then, when descriptors are ready, accept new TCP connections,
// read the TCP clients and the UDP listeners; update the devices (drivers
// without a thread run here); write the TCP clients, then the UDP clients.
// Every reader takes a bounded amount per pass (connections, datagrams,
// bytes per client), so no peer holds the others; what is left is taken at
// the next pass, which follows at once since its descriptor is still ready.
// Nothing waits inside a pass.
#ifndef DRAVEX_SERVER_LOOP_H
#define DRAVEX_SERVER_LOOP_H

#include <atomic>

class DravexTCP;
class DravexUDP;

class ServerLoop {
 public:
  // Either transport may be NULL.
  ServerLoop(DravexTCP* tcp, DravexUDP* udp);

  // One pass; false (after its error) when a transport failed.
  bool Pass();
  // Passes until dravex_quit is set or Stop is called; false when a
  // transport failure ended it.
  bool Run();
  // Ends Run after the current pass; from any thread.
  void Stop();
  bool Quitting() const;

 private:
  DravexTCP* tcp_;
  DravexUDP* udp_;
  std::atomic<bool> stop_{false};
};

#endif
