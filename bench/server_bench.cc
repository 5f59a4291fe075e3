// Round trips and fan-out through the server, each beside peers measured in
// the same run: a raw loopback TCP ping-pong and, when the ZeroMQ library was
// found at configure time, ZeroMQ REQ/REP and PUB/SUB.
//
//   build/bench/bench_server [round_trips] [fanout_messages]
//
// Every party runs in a process of its own, as a user would run them: the
// server (its real loop and TCP transport, with an echo driver without a
// thread, a threaded echo driver and a threaded scanner), the echo peers and
// publishers, and each client or subscriber. Clients speak the wire
// protocol over plain blocking sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#ifdef DRAVEX_HAVE_ZMQ
#include <zmq.h>
#endif

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/globals.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wire_peer.h"
#include "camera_frame.h"
#include "server_process.h"

namespace {

// Request and answer: a 40-byte header and a 64-byte body each way.
const size_t kBody = 64;
const size_t kFrame = DRAVEX_MSGHDR_WIRE_SIZE + kBody;
// Opaque bytes that make a 64-byte body (count + one item per byte).
const uint32_t kOpaqueBytes = (kBody - 4) / 4;
// Laser readings of a 3 KB scan.
const int kReadings = 361;

// ---------------------------------------------------------------------------
// The server's drivers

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

// Publishes 3 KB scans on laser:0 when a request to its opaque device asks
// for them: the body's first two 32-bit items are the count and the rate in
// scans per second (0: as fast as it can). Scan ids count from 0.
class Scanner : public ThreadedDriver {
 public:
  // A worker's timed wait with no message to take (the scanner takes no
  // requests while it publishes).
  static void TimedSleep(double seconds) {
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
  }
  Scanner(dravex_devaddr_t laser, dravex_devaddr_t control)
      : ThreadedDriver(nullptr, 0, false, 1024), laser_(laser) {
    AddInterface(laser);
    AddInterface(control);
  }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_REQ || !data) return -1;
    auto* d = (dravex_opaque_data_t*)data;
    if (d->data_count >= 8) {
      memcpy(&count_, d->data, 4);
      memcpy(&rate_, d->data + 4, 4);
    }
    dravex_msghdr_t h = *hdr;
    h.type = DRAVEX_MSGTYPE_RESP_ACK;
    Publish(q, &h, data);
    return 0;
  }
  void Main() override {
    std::vector<float> r(kReadings, 4.0f);
    std::vector<uint8_t> in(kReadings, 3);
    for (;;) {
      Wait(0);
      ProcessMessages();
      uint32_t n = count_, rate = rate_;
      count_ = 0;
      double t0 = dravex_monotonic_seconds();
      for (uint32_t i = 0; i < n; i++) {
        // Paced: what is due goes at once, then the worker sleeps until the
        // next one is.
        double left = rate ? t0 + i / (double)rate - dravex_monotonic_seconds() : 0;
        if (left > 0) TimedSleep(left);
        dravex_laser_data_t s;
        memset(&s, 0, sizeof s);
        s.ranges_count = s.intensity_count = kReadings;
        s.ranges = r.data();
        s.intensity = in.data();
        s.id = i;
        Publish(laser_, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &s);
      }
    }
  }

 private:
  dravex_devaddr_t laser_;
  uint32_t count_ = 0, rate_ = 0;
};

// ---------------------------------------------------------------------------
// Processes

struct Child {
  pid_t pid = -1;
  int from = -1;  // what the child reports
  int to = -1;    // closed to tell the child to end
};

// Runs body(report, end) in a child; report is the write end of a pipe to
// the parent, end the read end that sees EOF when the parent lets go.
template <class Body>
Child Spawn(Body body) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) exit(1);
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) exit(1);
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    body(up[1], down[0]);
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  return Child{pid, up[0], down[1]};
}

void Finish(Child& c) {
  if (c.to >= 0) close(c.to);
  if (c.from >= 0) close(c.from);
  if (c.pid > 0) waitpid(c.pid, nullptr, 0);
  c = Child{};
}

bool ReadFull(int fd, void* p, size_t n) {
  char* b = (char*)p;
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= (size_t)r;
  }
  return true;
}

bool WriteFull(int fd, const void* p, size_t n) {
  const char* b = (const char*)p;
  while (n > 0) {
    ssize_t r = write(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= (size_t)r;
  }
  return true;
}

void WaitForEnd(int end) {
  char c;
  while (read(end, &c, 1) > 0) {
  }
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons((uint16_t)port);
  for (int i = 0; i < 200; i++) {
    if (connect(fd, (sockaddr*)&sa, sizeof sa) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    usleep(10000);
    fd = socket(AF_INET, SOCK_STREAM, 0);
  }
  fprintf(stderr, "cannot connect to port %d\n", port);
  exit(1);
}

// ---------------------------------------------------------------------------
// Figures

struct Stats {
  double median = 0, p99 = 0;
};

Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, (size_t)((double)v.size() * 0.99))]};
}

typedef std::vector<double> Samples;

// Seconds per round trip, after a warm-up.
template <class Trip>
Samples MeasureTrips(int rounds, Trip trip) {
  Samples t;
  t.reserve((size_t)rounds);
  for (int i = 0; i < rounds + 200; i++) {
    double t0 = dravex_monotonic_seconds();
    if (!trip()) {
      fprintf(stderr, "round trip failed\n");
      exit(1);
    }
    if (i >= 200) t.push_back(dravex_monotonic_seconds() - t0);
  }
  return t;
}

// Samples measured in a child process and reported to the parent.
template <class Measure>
Samples InChild(Measure m) {
  Child c = Spawn([&](int report, int) {
    Samples s = m();
    size_t n = s.size();
    WriteFull(report, &n, sizeof n);
    WriteFull(report, s.data(), n * sizeof(double));
  });
  size_t n = 0;
  if (!ReadFull(c.from, &n, sizeof n)) exit(1);
  Samples s(n);
  if (!ReadFull(c.from, s.data(), n * sizeof(double))) exit(1);
  Finish(c);
  return s;
}

// A raw TCP ping-pong of kFrame bytes between two processes.
Samples RawPingPong(int rounds) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, (sockaddr*)&sa, sizeof sa);
  socklen_t sl = sizeof sa;
  getsockname(ls, (sockaddr*)&sa, &sl);
  listen(ls, 1);
  int port = ntohs(sa.sin_port);
  Child echo = Spawn([&](int, int) {
    int c = accept(ls, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b[kFrame];
    while (recv(c, b, kFrame, MSG_WAITALL) == (ssize_t)kFrame) send(c, b, kFrame, 0);
  });
  close(ls);
  Samples s = InChild([&] {
    int c = Connect(port);
    char b[kFrame];
    memset(b, 'x', sizeof b);
    Samples r = MeasureTrips(rounds, [&] {
      return send(c, b, kFrame, 0) == (ssize_t)kFrame &&
             recv(c, b, kFrame, MSG_WAITALL) == (ssize_t)kFrame;
    });
    close(c);
    return r;
  });
  Finish(echo);
  return s;
}

// The wire bytes of a message to interf:index with its body.
std::vector<char> Encode(uint16_t interf, uint16_t index, uint8_t type, uint8_t subtype,
                         void* body) {
  const dravex_xdr_function_t* row = dravexxdr_get_ftrow(interf, type, subtype);
  size_t len = row->wiresize(body);
  std::vector<char> out(DRAVEX_MSGHDR_WIRE_SIZE + len);
  int n = row->packfunc(out.data() + DRAVEX_MSGHDR_WIRE_SIZE, len, body, DRAVEXXDR_ENCODE);
  dravex_msghdr_t h{};
  h.addr.interf = interf;
  h.addr.index = index;
  h.type = type;
  h.subtype = subtype;
  h.size = (uint32_t)n;
  dravex_msghdr_pack(out.data(), DRAVEX_MSGHDR_WIRE_SIZE, &h, DRAVEXXDR_ENCODE);
  out.resize(DRAVEX_MSGHDR_WIRE_SIZE + (size_t)n);
  return out;
}

// A request to opaque:index carrying bytes.
std::vector<char> EncodeRequest(uint16_t index, const std::vector<uint8_t>& bytes) {
  dravex_opaque_data_t body;
  body.data_count = (uint32_t)bytes.size();
  body.data = (uint8_t*)bytes.data();
  return Encode(DRAVEX_OPAQUE_CODE, index, DRAVEX_MSGTYPE_REQ, 1, &body);
}

// Reads one whole message into buf (header first); its header, or false.
bool ReadMessage(int fd, std::vector<char>& buf, size_t& have, dravex_msghdr_t* h) {
  for (;;) {
    if (have >= DRAVEX_MSGHDR_WIRE_SIZE) {
      dravex_msghdr_pack(buf.data(), DRAVEX_MSGHDR_WIRE_SIZE, h, DRAVEXXDR_DECODE);
      size_t total = DRAVEX_MSGHDR_WIRE_SIZE + h->size;
      if (buf.size() < total) buf.resize(total);
      if (have >= total) {
        memmove(buf.data(), buf.data() + total, have - total);
        have -= total;
        return true;
      }
    }
    ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) return false;
    have += (size_t)n;
  }
}

// A client of the server: connected, banner read.
int OpenClient(int port) {
  int fd = Connect(port);
  char banner[32];
  if (recv(fd, banner, sizeof banner, MSG_WAITALL) != (ssize_t)sizeof banner) exit(1);
  return fd;
}

Samples ServerRoundTrip(int port, uint16_t index, int rounds) {
  return InChild([&] {
    int fd = OpenClient(port);
    std::vector<char> req = EncodeRequest(index, std::vector<uint8_t>(kOpaqueBytes, 7));
    std::vector<char> buf(65536);
    size_t have = 0;
    Samples s = MeasureTrips(rounds, [&] {
      if (send(fd, req.data(), req.size(), 0) != (ssize_t)req.size()) return false;
      dravex_msghdr_t h;
      do {
        if (!ReadMessage(fd, buf, have, &h)) return false;
      } while (h.type != DRAVEX_MSGTYPE_RESP_ACK);
      return true;
    });
    close(fd);
    return s;
  });
}

// One subscriber's report of a fan-out run.
struct Received {
  uint64_t count = 0;
  double last = 0;  // monotonic time of the last message
};

// The summed delivery of one fan-out run.
struct FanResult {
  double rate = 0;   // messages delivered per second, all subscribers
  uint64_t delivered = 0;
  uint64_t dropped = 0;
};

// Starts `clients` subscribers; each reports when ready (one byte), then
// its Received after `messages` arrived or the stream went quiet.
template <class Subscribe, class Next>
std::vector<Child> StartSubscribers(int clients, int messages, Subscribe subscribe, Next next) {
  std::vector<Child> subs;
  for (int i = 0; i < clients; i++) {
    subs.push_back(Spawn([&](int report, int) {
      auto s = subscribe();
      char ready = 1;
      WriteFull(report, &ready, 1);
      Received r;
      while ((int)r.count < messages && next(s)) {
        r.count++;
        r.last = dravex_monotonic_seconds();
      }
      WriteFull(report, &r, sizeof r);
    }));
    char ready;
    if (!ReadFull(subs.back().from, &ready, 1)) exit(1);
  }
  return subs;
}

FanResult Collect(std::vector<Child>& subs, int messages, double t0) {
  FanResult f;
  double last = t0;
  for (Child& c : subs) {
    Received r;
    if (ReadFull(c.from, &r, sizeof r)) {
      f.delivered += r.count;
      last = std::max(last, r.last);
    }
    f.dropped += (uint64_t)messages - r.count;
    Finish(c);
  }
  f.rate = last > t0 ? (double)f.delivered / (last - t0) : 0;
  return f;
}

// A dravex subscriber's wait for the next scan: 1 s of silence ends it.
bool NextScan(int fd, std::vector<char>& buf, size_t& have) {
  for (;;) {
    if (have < DRAVEX_MSGHDR_WIRE_SIZE ||
        have < DRAVEX_MSGHDR_WIRE_SIZE + ntohl(*(uint32_t*)(buf.data() + 36))) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
    }
    dravex_msghdr_t h;
    if (!ReadMessage(fd, buf, have, &h)) return false;
    if (h.type == DRAVEX_MSGTYPE_DATA && h.addr.interf == DRAVEX_LASER_CODE) return true;
  }
}

// Opens laser:0 for a client and waits for the answer.
void SubscribeLaser(int fd, std::vector<char>& buf, size_t& have) {
  dravex_device_req_t req{};
  req.addr.interf = DRAVEX_LASER_CODE;
  req.access = DRAVEX_OPEN_MODE;
  std::vector<char> out =
      Encode(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV, &req);
  send(fd, out.data(), out.size(), 0);
  dravex_msghdr_t a;
  do {
    if (!ReadMessage(fd, buf, have, &a)) exit(1);
  } while (a.type != DRAVEX_MSGTYPE_RESP_ACK);
}

// Asks the scanner for count scans at rate per second (0: at once).
void AskScans(int port, uint32_t count, uint32_t rate) {
  int fd = OpenClient(port);
  uint32_t ask[2] = {count, rate};
  std::vector<uint8_t> bytes(8);
  memcpy(bytes.data(), ask, 8);
  std::vector<char> req = EncodeRequest(2, bytes);
  send(fd, req.data(), req.size(), 0);
  std::vector<char> buf(4096);
  size_t have = 0;
  dravex_msghdr_t h;
  ReadMessage(fd, buf, have, &h);
  close(fd);
}

// Resident kilobytes of a process.
long RssKiB(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  fclose(f);
  return kb;
}

// Server memory per subscriber that took a burst of scans and is now idle.
double KiBPerIdleSubscriber(int port, pid_t server, int clients) {
  long before = RssKiB(server);
  Child c = Spawn([&](int report, int end) {
    struct Sub {
      int fd;
      std::vector<char> buf;
      size_t have;
    };
    std::vector<Sub> subs;
    for (int i = 0; i < clients; i++) {
      subs.push_back(Sub{OpenClient(port), std::vector<char>(1 << 16), 0});
      SubscribeLaser(subs.back().fd, subs.back().buf, subs.back().have);
    }
    AskScans(port, 200, 0);
    for (Sub& s : subs)
      for (int k = 0; k < 200 && NextScan(s.fd, s.buf, s.have); k++) {
      }
    char done = 1;
    WriteFull(report, &done, 1);
    WaitForEnd(end);
  });
  char done;
  ReadFull(c.from, &done, 1);
  usleep(200000);
  long after = RssKiB(server);
  Finish(c);
  return (double)(after - before) / clients;
}

FanResult DravexFanOut(int port, int clients, int messages, uint32_t rate) {
  struct Sub {
    int fd;
    std::vector<char> buf;
    size_t have;
  };
  std::vector<Child> subs = StartSubscribers(
      clients, messages,
      [&] {
        Sub s{OpenClient(port), std::vector<char>(1 << 18), 0};
        SubscribeLaser(s.fd, s.buf, s.have);
        return s;
      },
      [&](Sub& s) { return NextScan(s.fd, s.buf, s.have); });
  double t0 = dravex_monotonic_seconds();
  AskScans(port, (uint32_t)messages, rate);
  FanResult f = Collect(subs, messages, t0);
  return f;
}

#ifdef DRAVEX_HAVE_ZMQ
int ZmqPort() { return dravex_test::FreePort(); }

std::string Endpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

Samples ZmqReqRep(int rounds) {
  int port = ZmqPort();
  Child rep = Spawn([&](int report, int end) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_REP);
    zmq_bind(s, Endpoint(port).c_str());
    char ready = 1;
    WriteFull(report, &ready, 1);
    char b[kFrame];
    int timeout = 200;
    zmq_setsockopt(s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    for (;;) {
      int n = zmq_recv(s, b, sizeof b, 0);
      if (n < 0) {
        struct pollfd p = {end, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
        continue;
      }
      zmq_send(s, b, (size_t)n, 0);
    }
    zmq_close(s);
    zmq_ctx_term(ctx);
  });
  char ready;
  ReadFull(rep.from, &ready, 1);
  Samples st = InChild([&] {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_REQ);
    zmq_connect(s, Endpoint(port).c_str());
    char b[kFrame];
    memset(b, 'x', sizeof b);
    Samples r = MeasureTrips(rounds, [&] {
      return zmq_send(s, b, kFrame, 0) == (int)kFrame && zmq_recv(s, b, kFrame, 0) == (int)kFrame;
    });
    zmq_close(s);
    zmq_ctx_term(ctx);
    return r;
  });
  Finish(rep);
  return st;
}

// The wire size of one scan, for ZeroMQ's messages.
size_t ScanBytes() {
  std::vector<float> r(kReadings, 4.0f);
  std::vector<uint8_t> in(kReadings, 3);
  dravex_laser_data_t s{};
  s.ranges_count = s.intensity_count = kReadings;
  s.ranges = r.data();
  s.intensity = in.data();
  return DRAVEX_MSGHDR_WIRE_SIZE +
         dravexxdr_get_ftrow(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN)
             ->wiresize(&s);
}

FanResult ZmqFanOut(int clients, int messages) {
  int port = ZmqPort();
  size_t bytes = ScanBytes();
  // The publisher binds first; subscribers connect, and a short pause lets
  // their subscriptions reach it.
  Child pub = Spawn([&](int report, int end) {
    void* ctx = zmq_ctx_new();
    void* s = zmq_socket(ctx, ZMQ_PUB);
    zmq_bind(s, Endpoint(port).c_str());
    char ready = 1;
    WriteFull(report, &ready, 1);
    char go;
    if (!ReadFull(end, &go, 1)) _exit(1);
    std::vector<char> b(bytes, 'x');
    double t0 = dravex_monotonic_seconds();
    for (int i = 0; i < messages; i++) {
      memcpy(b.data(), &i, sizeof i);
      zmq_send(s, b.data(), b.size(), 0);
    }
    WriteFull(report, &t0, sizeof t0);
    WaitForEnd(end);
    int linger = 0;
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(s);
    zmq_ctx_term(ctx);
  });
  char ready;
  ReadFull(pub.from, &ready, 1);
  struct Sub {
    void* ctx;
    void* s;
    std::vector<char> b;
  };
  std::vector<Child> subs = StartSubscribers(
      clients, messages,
      [&] {
        Sub s{zmq_ctx_new(), nullptr, std::vector<char>(bytes)};
        s.s = zmq_socket(s.ctx, ZMQ_SUB);
        zmq_setsockopt(s.s, ZMQ_SUBSCRIBE, "", 0);
        int timeout = 1000;
        zmq_setsockopt(s.s, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_connect(s.s, Endpoint(port).c_str());
        usleep(100000);
        return s;
      },
      [&](Sub& s) { return zmq_recv(s.s, s.b.data(), s.b.size(), 0) >= 0; });
  usleep(200000);
  char go = 1;
  WriteFull(pub.to, &go, 1);
  double t0;
  ReadFull(pub.from, &t0, sizeof t0);
  FanResult f = Collect(subs, messages, t0);
  Finish(pub);
  return f;
}
#endif

// ---------------------------------------------------------------------------

// The fastest of rounds runs of op, in seconds.
template <class Op>
double Best(int rounds, Op op) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t0 = dravex_monotonic_seconds();
    op();
    best = std::min(best, dravex_monotonic_seconds() - t0);
  }
  return best;
}

// A 640x480 RGB888 camera frame encoded and decoded, beside memcpy of its
// wire bytes, each the best of some rounds.
void CameraFrame() {
  dravex_bench::FrameFixture f;
  const dravex_xdr_function_t* row =
      dravexxdr_get_ftrow(DRAVEX_CAMERA_CODE, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE);
  std::vector<uint8_t>& wire = f.wire;
  std::vector<uint8_t> copy(wire.size());
  dravex_camera_data_t& frame = f.frame;
  int len = f.len;
  double enc = Best(30, [&] {
    len = row->packfunc(wire.data(), wire.size(), &frame, DRAVEXXDR_ENCODE);
  });
  double dec = Best(30, [&] {
    dravex_camera_data_t out{};
    row->packfunc(wire.data(), (size_t)len, &out, DRAVEXXDR_DECODE);
    row->cleanup(&out);
  });
  double mem = Best(30, [&] {
    memcpy(copy.data(), wire.data(), (size_t)len);
    __asm__ __volatile__("" : : "r"(copy.data()) : "memory");
  });
  printf("camera frame 640x480 (%d wire bytes): encode %.2f ms, decode %.2f ms, memcpy %.2f ms; "
         "encode + decode at %.0f %% of memcpy bandwidth\n",
         len, enc * 1e3, dec * 1e3, mem * 1e3, 100.0 * mem / (enc + dec));
}

// Scans per second that one client receives from the real server program's
// dummy laser configured at rate Hz.
double DummyRate(double rate) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess server;
  if (!server.Start("driver {\n  name = dummy\n  provides = [" + std::to_string(port) +
                    ":laser:0]\n  rate = " + std::to_string(rate) + "\n}\n",
                    {"-q"}) ||
      !server.WaitListening())
    return 0;
  int fd = OpenClient(port);
  std::vector<char> buf(1 << 18);
  size_t have = 0;
  SubscribeLaser(fd, buf, have);
  for (int i = 0; i < 100; i++) NextScan(fd, buf, have);  // settled
  const double span = 1.0;
  double t0 = dravex_monotonic_seconds();
  long n = 0;
  while (dravex_monotonic_seconds() < t0 + span && NextScan(fd, buf, have)) n++;
  double secs = dravex_monotonic_seconds() - t0;
  close(fd);
  return (double)n / secs;
}

void RunServer(int port, int report, int end) {
  // Overflows are counted by the subscribers; the server's own report of
  // each episode would only crowd the figures.
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
  dravex_test::TestServer server;
  new Echo(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 0));
  auto* threaded = new ThreadedEcho(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));
  auto* scanner = new Scanner(dravex_test::LoopbackAddr(port, DRAVEX_LASER_CODE, 0),
                              dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 2));
  // Their threads run from the start.
  threaded->Subscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));
  scanner->Subscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 2));
  char ok = server.Start({port}) ? 1 : 0;
  WriteFull(report, &ok, 1);
  WaitForEnd(end);
  server.Stop();
  threaded->Unsubscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 1));
  scanner->Unsubscribe(dravex_test::LoopbackAddr(port, DRAVEX_OPAQUE_CODE, 2));
}

void PrintTrip(const char* what, Stats s, Stats raw) {
  printf("%-34s median %7.1f us (%5.2fx raw), p99 %7.1f us (%5.2fx raw)\n", what,
         s.median * 1e6, s.median / raw.median, s.p99 * 1e6, s.p99 / raw.p99);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int rounds = argc > 1 ? atoi(argv[1]) : 5000;
  int fan = argc > 2 ? atoi(argv[2]) : 5000;
  int port = dravex_test::FreePort();
  Child server = Spawn([&](int report, int end) { RunServer(port, report, end); });
  char ok = 0;
  if (!ReadFull(server.from, &ok, 1) || !ok) {
    fprintf(stderr, "the server cannot listen\n");
    return 1;
  }

  // Before any other client, so that no memory freed by earlier ones is
  // reused.
  double idle_kib = KiBPerIdleSubscriber(port, server.pid, 100);

  // In blocks taken in turn, so that a change of the machine's load falls
  // on every party alike.
  const int kBlocks = 5;
  Samples raw, zmq, plain, threaded;
  auto add = [](Samples& to, const Samples& from) { to.insert(to.end(), from.begin(), from.end()); };
  for (int b = 0; b < kBlocks; b++) {
    add(raw, RawPingPong(rounds / kBlocks));
#ifdef DRAVEX_HAVE_ZMQ
    add(zmq, ZmqReqRep(rounds / kBlocks));
#endif
    add(plain, ServerRoundTrip(port, 0, rounds / kBlocks));
    add(threaded, ServerRoundTrip(port, 1, rounds / kBlocks));
  }
  Stats r = Summarise(raw);
  printf("raw TCP ping-pong (%zu bytes):      median %7.1f us, p99 %7.1f us\n", kFrame,
         r.median * 1e6, r.p99 * 1e6);
#ifdef DRAVEX_HAVE_ZMQ
  PrintTrip("ZeroMQ REQ/REP:", Summarise(zmq), r);
#else
  printf("ZeroMQ: not found at configure time; its figures are left out\n");
#endif
  PrintTrip("request, driver without thread:", Summarise(plain), r);
  PrintTrip("request, threaded driver:", Summarise(threaded), r);

  for (int n : {1, 10, 100}) {
    FanResult d = DravexFanOut(port, n, fan, 0);
#ifdef DRAVEX_HAVE_ZMQ
    FanResult z = ZmqFanOut(n, fan);
    printf("fan-out to %3d: ZeroMQ PUB/SUB as fast as it goes: %9.0f msg/s (%llu dropped)\n", n,
           z.rate, (unsigned long long)z.dropped);
    printf("fan-out to %3d: dravex as fast as it goes:         %9.0f msg/s (%llu dropped)\n", n,
           d.rate, (unsigned long long)d.dropped);
    // Paced at ZeroMQ's rate, then at rising multiples of it: the highest
    // that loses nothing is dravex's figure.
    double per = z.rate / n;
    double best = 0;
    for (int times : {1, 2, 3, 4, 6, 8}) {
      if (per <= 0) break;
      uint32_t rate = (uint32_t)(per * times);
      int count = std::max(500, std::min(fan, (int)rate));  // about a second at most
      FanResult p = DravexFanOut(port, n, count, rate);
      printf("fan-out to %3d: dravex at %dx ZeroMQ's rate (%u scans/s): %9.0f msg/s (%llu dropped)\n",
             n, times, rate, p.rate, (unsigned long long)p.dropped);
      if (p.dropped) break;
      best = p.rate;
    }
    printf("fan-out to %3d: dravex carries %.2fx ZeroMQ PUB/SUB without loss\n", n,
           z.rate > 0 ? best / z.rate : 0.0);
#else
    printf("fan-out to %3d: dravex %9.0f msg/s (%llu dropped)\n", n, d.rate,
           (unsigned long long)d.dropped);
#endif
  }
  printf("server memory per idle subscriber after a burst of 200 scans: %.0f KiB\n", idle_kib);
  Finish(server);
  CameraFrame();
  for (double rate : {10000.0, 50000.0}) {
    double got = DummyRate(rate);
    printf("dummy laser at %6.0f Hz: %8.0f scans/s delivered (%.2f of its rate)\n", rate, got,
           got / rate);
  }
  return 0;
}
