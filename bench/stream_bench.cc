// Throughput of a byte-stream device: bytes written by a loopback "device"
// go through the server's tcpstream driver to a subscribed TCP client,
// beside a raw loopback copy of the same bytes measured in the same run.
//
//   build/bench/bench_stream [megabytes per step]
//
// The device offers its bytes at rising rates (10 MB/s, doubling); the
// figure is the highest rate the server carried without losing a byte.
// The server is the real program, started on a configuration this benchmark
// writes, as a user would run it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/wire_peer.h"

#ifndef DRAVEX_SERVER_PATH
#error "DRAVEX_SERVER_PATH names the server program"
#endif

using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) exit(1);
  getsockname(fd, (sockaddr*)&a, &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void WriteAll(int fd, const std::vector<char>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

// Bytes per second of a plain socket copy between two threads.
double RawCopy(size_t total) {
  int port;
  int lfd = Listen(&port);
  std::vector<char> bytes(total, 'x');
  std::thread writer([&] {
    int c = accept(lfd, nullptr, nullptr);
    WriteAll(c, bytes);
    close(c);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  connect(fd, (sockaddr*)&a, sizeof a);
  std::vector<char> buf(1 << 16);
  size_t got = 0;
  double t0 = Now();
  while (got < total) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got += (size_t)n;
  }
  double dt = Now() - t0;
  writer.join();
  close(fd);
  close(lfd);
  return (double)got / dt;
}

// Writes total bytes at rate bytes per second, in 64 KiB pieces.
void WritePaced(int fd, size_t total, double rate) {
  std::vector<char> piece(64 << 10, 'y');
  double t0 = Now();
  size_t sent = 0;
  while (sent < total) {
    double due = t0 + (double)sent / rate;
    double wait = due - Now();
    if (wait > 0) usleep((useconds_t)(wait * 1e6));
    size_t n = std::min(piece.size(), total - sent);
    WriteAll(fd, std::vector<char>(piece.begin(), piece.begin() + (long)n));
    sent += n;
  }
}

struct Step {
  double rate;      // offered, bytes per second
  double carried;   // delivered, bytes per second
  bool whole;       // every byte arrived
};

// The server carries the device's bytes at increasing offered rates; each
// step sends total bytes.
std::vector<Step> ThroughServer(size_t total) {
  int dev_port;
  int lfd = Listen(&dev_port);
  int port = dravex_test::FreePort();
  char path[] = "/tmp/dravex-bench-stream-XXXXXX";
  int cfd = mkstemp(path);
  std::string cfg = "driver {\n  name = tcpstream\n  provides = [" + std::to_string(port) +
                    ":opaque:0]\n  host = \"127.0.0.1\"\n  port = " +
                    std::to_string(dev_port) + "\n}\n";
  if (write(cfd, cfg.data(), cfg.size()) != (ssize_t)cfg.size()) exit(1);
  close(cfd);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(DRAVEX_SERVER_PATH, DRAVEX_SERVER_PATH, "-q", path, (char*)nullptr);
    _exit(127);
  }
  std::unique_ptr<WirePeer> peer;
  double until = Now() + 5.0;
  while (Now() < until) {
    peer.reset(new WirePeer(WirePeer::TCP, port));
    if (peer->ok() && peer->Open(nullptr, 0.5)) break;
    peer.reset();
    usleep(20000);
  }
  if (!peer || peer->Subscribe(DRAVEX_OPAQUE_CODE, 0) != DRAVEX_OPEN_MODE) {
    fprintf(stderr, "subscription refused\n");
    exit(1);
  }
  int dev = accept(lfd, nullptr, nullptr);
  std::vector<Step> steps;
  for (double rate = 10e6; rate <= 1280e6; rate *= 2) {
    std::thread writer([&] { WritePaced(dev, total, rate); });
    size_t got = 0;
    double t0 = Now();
    WireMessage m;
    while (got < total && peer->Read(&m, 1.0)) {
      if (m.hdr.addr.interf != DRAVEX_OPAQUE_CODE || m.hdr.type != DRAVEX_MSGTYPE_DATA) continue;
      // The body is a count and the bytes, padded to four.
      if (m.body.size() >= 4) got += (size_t)ntohl(*(uint32_t*)m.body.data());
    }
    double dt = Now() - t0;
    writer.join();
    steps.push_back(Step{rate, (double)got / dt, got == total});
    if (got != total) break;
  }
  close(dev);
  close(lfd);
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  unlink(path);
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  size_t mb = argc > 1 ? (size_t)atoi(argv[1]) : 16;
  size_t total = mb << 20;
  double raw = RawCopy(total);
  printf("raw loopback copy: %.1f MB/s\n", raw / 1e6);
  double best = 0;
  for (const Step& st : ThroughServer(total)) {
    printf("offered %7.1f MB/s  carried %7.1f MB/s  (%.3f x raw)%s\n", st.rate / 1e6,
           st.carried / 1e6, st.carried / raw, st.whole ? "" : "  bytes lost");
    if (st.whole && st.carried > best) best = st.carried;
  }
  printf("tcpstream carries %.1f MB/s without loss (%.3f x raw)\n", best / 1e6, best / raw);
  return best >= 10e6 ? 0 : 1;
}
