// Round trips and fan-out through the server's transports, each beside a raw
// loopback TCP ping-pong measured in the same run.
//
//   build/bench/bench_server [round_trips] [fanout_messages]
//
// The server's loop runs in this process over the real TCP transport, with
// two echo drivers: one without a thread (run by the loop) and one with a
// thread of its own. Clients are plain sockets speaking the wire protocol.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/globals.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wire_peer.h"

using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

// Answers every request with its own body.
class Echo : public Driver {
 public:
  Echo(dravex_devaddr_t a) : Driver(nullptr, 0, false, 1024) { AddInterface(a); }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
    dravex_msghdr_t h = *hdr;
    h.type = DRAVEX_MSGTYPE_RESP_ACK;
    Publish(q, &h, data);
    return 0;
  }
};

class ThreadedEcho : public ThreadedDriver {
 public:
  ThreadedEcho(dravex_devaddr_t a) : ThreadedDriver(nullptr, 0, false, 1024) {
    AddInterface(a);
  }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
    dravex_msghdr_t h = *hdr;
    h.type = DRAVEX_MSGTYPE_RESP_ACK;
    Publish(q, &h, data);
    return 0;
  }
  void Main() override {
    for (;;) {
      Wait(0);
      ProcessMessages();
    }
  }
};

// Publishes a 361-reading scan (about 3 KB on the wire) when asked.
class Scanner : public ThreadedDriver {
 public:
  Scanner(dravex_devaddr_t a) : ThreadedDriver(nullptr, 0, false, 1024), addr(a) {
    AddInterface(a);
  }
  void Main() override {
    std::vector<float> r(361, 4.0f);
    std::vector<uint8_t> in(361, 3);
    for (;;) {
      TestCancel();
      int n = pending.exchange(0);
      for (int i = 0; i < n; i++) {
        dravex_laser_data_t s;
        memset(&s, 0, sizeof s);
        s.ranges_count = s.intensity_count = 361;
        s.ranges = r.data();
        s.intensity = in.data();
        s.id = (uint32_t)i;
        Publish(addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
      }
      if (!n) Wait(0.001);
    }
  }
  dravex_devaddr_t addr;
  std::atomic<int> pending{0};
};

struct Stats {
  double median, p99;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[(size_t)(v.size() * 0.99)]};
}

// Raw loopback ping-pong of `len` bytes each way.
Stats RawPingPong(size_t len, int rounds) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, (struct sockaddr*)&sa, sizeof sa);
  socklen_t sl = sizeof sa;
  getsockname(ls, (struct sockaddr*)&sa, &sl);
  listen(ls, 1);
  std::thread echo([&] {
    int c = accept(ls, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> b(len);
    for (int i = 0; i < rounds; i++) {
      if (recv(c, b.data(), len, MSG_WAITALL) != (ssize_t)len) break;
      send(c, b.data(), len, 0);
    }
    close(c);
  });
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, (struct sockaddr*)&sa, sizeof sa);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> b(len, 'x');
  std::vector<double> t;
  for (int i = 0; i < rounds; i++) {
    double t0 = dravex_monotonic_seconds();
    send(c, b.data(), len, 0);
    recv(c, b.data(), len, MSG_WAITALL);
    t.push_back(dravex_monotonic_seconds() - t0);
  }
  echo.join();
  close(c);
  close(ls);
  return Summarise(t);
}

Stats ServerRoundTrip(int port, uint16_t index, int rounds) {
  WirePeer p(WirePeer::TCP, port);
  p.Open();
  uint8_t bytes[14] = {0};
  dravex_opaque_data_t body;
  body.data_count = sizeof bytes;
  body.data = bytes;
  std::vector<double> t;
  WireMessage reply;
  for (int i = 0; i < rounds + 100; i++) {
    double t0 = dravex_monotonic_seconds();
    if (!p.Request(DRAVEX_OPAQUE_CODE, index, 1, &body, &reply)) {
      fprintf(stderr, "request failed\n");
      exit(1);
    }
    if (i >= 100) t.push_back(dravex_monotonic_seconds() - t0);  // warm-up
  }
  return Summarise(t);
}

void FanOut(int port, Scanner* scanner, int clients, int messages, double raw_median) {
  std::vector<std::unique_ptr<WirePeer>> peers;
  for (int i = 0; i < clients; i++) {
    peers.push_back(std::make_unique<WirePeer>(WirePeer::TCP, port));
    peers.back()->Open();
    peers.back()->Subscribe(DRAVEX_LASER_CODE, 0);
  }
  std::atomic<long> received{0};
  std::vector<double> latencies;
  std::vector<std::thread> readers;
  std::mutex lat_mutex;
  for (auto& p : peers) {
    readers.emplace_back([&, peer = p.get()] {
      WireMessage m;
      int got = 0;
      while (got < messages && peer->Read(&m, 5.0)) {
        if (m.hdr.type != DRAVEX_MSGTYPE_DATA) continue;
        got++;
        received++;
        double now;
        GlobalTime->GetTimeDouble(&now);
        if (got % 10 == 0) {
          std::lock_guard<std::mutex> g(lat_mutex);
          latencies.push_back(now - m.hdr.timestamp);
        }
      }
    });
  }
  double t0 = dravex_monotonic_seconds();
  // Feed in steps no client queue can overflow.
  for (int sent = 0; sent < messages; sent += 100) {
    scanner->pending += 100;
    long want = (long)(sent + 100) * clients;
    double deadline = dravex_monotonic_seconds() + 5;
    while (received < want - 50L * clients && dravex_monotonic_seconds() < deadline)
      usleep(100);
  }
  for (auto& r : readers) r.join();
  double secs = dravex_monotonic_seconds() - t0;
  Stats lat = Summarise(latencies.empty() ? std::vector<double>{0} : latencies);
  // Throughput beside the raw ping-pong's round trips per second, latency
  // beside its round trip.
  double raw_rate = 1.0 / raw_median;
  printf("fan-out to %3d clients: %9.0f msg/s delivered (%5.1fx raw round trips/s; "
         "%7.0f per client), latency median %7.1f us (%5.1fx raw rtt), p99 %7.1f us\n",
         clients, received / secs, received / secs / raw_rate, received / secs / clients,
         lat.median * 1e6, lat.median / raw_median, lat.p99 * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5000;
  int fan = argc > 2 ? atoi(argv[2]) : 2000;
  int port = dravex_test::FreePort();
  dravex_test::TestServer server;
  new Echo(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 0));
  auto* threaded = new ThreadedEcho(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));
  auto* scanner = new Scanner(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, 0));
  threaded->Subscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));  // start its thread
  if (!server.Start({port})) {
    fprintf(stderr, "cannot listen\n");
    return 1;
  }
  // 40-byte header + 64-byte body each way.
  Stats raw = RawPingPong(104, rounds);
  printf("raw TCP ping-pong (104 bytes): median %7.1f us, p99 %7.1f us\n",
         raw.median * 1e6, raw.p99 * 1e6);
  Stats plain = ServerRoundTrip(port, 0, rounds);
  printf("request, driver without thread: median %7.1f us (%4.2fx), p99 %7.1f us (%4.2fx)\n",
         plain.median * 1e6, plain.median / raw.median, plain.p99 * 1e6,
         plain.p99 / raw.p99);
  Stats thr = ServerRoundTrip(port, 1, rounds);
  printf("request, threaded driver:       median %7.1f us (%4.2fx), p99 %7.1f us (%4.2fx)\n",
         thr.median * 1e6, thr.median / raw.median, thr.p99 * 1e6, thr.p99 / raw.p99);
  for (int n : {1, 10, 100}) FanOut(port, scanner, n, fan, raw.median);
  threaded->Unsubscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));
  return 0;
}
