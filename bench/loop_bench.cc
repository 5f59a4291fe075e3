// The server program under peers that would hold it or pin its memory,
// each figure beside its target:
//
//   build/bench/bench_loop [scenario ...] [--seconds N] [--long]
//
// Scenarios (all by default): udp-flood, silent-remote, ack-first,
// udp-peers, camera, idle-tcp, trickle, restart. --seconds sets how long the
// camera client refuses to read (30); --long also waits for the UDP clients
// to expire (over a minute).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/fake_server.h"
#include "dravex_test/test_server.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

// Starts real server processes on free loopback ports, puts each under one kind of difficult peer,
// and prints what it measured next to the target. Each scenario stands alone: it writes a
// configuration with Dummy or Relay, starts its servers, drives them through WirePeer or raw
// sockets, and stops them again; Trickle instead runs the probe program against a fake server.
// Main prepares the process limits and message tables first, then runs the chosen scenarios one
// after another. Targets are printed but not enforced, so the exit status does not reflect them.
double Now() { return dravex_monotonic_seconds(); }

// Resident memory of a process, in MB.
double RssMb(pid_t pid) {
  // The kernel gives VmRSS in kB, so a line with 20480 yields 20.0. The result is -1 if the
  // process is gone or has no such line.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return atof(line.c_str() + 6) / 1024.0;
  return -1;
}

std::string Dummy(const char* device, int rate) {
  std::ostringstream c;
  c << "driver {\n  name = dummy\n  provides = [" << device << "]\n  rate = " << rate
    << "\n}\n";
  return c.str();
}

std::string Relay(int port) {
  std::ostringstream c;
  // The plugin path is joined in as an adjacent string literal, so the macro must expand to a
  // quoted string.
  c << "driver {\n  name = relay\n  plugin = \"" DRAVEX_RELAY_PLUGIN
       "\"\n  provides = [laser:0]\n  requires = [localhost:"
    << port << ":laser:0]\n}\n";
  return c.str();
}

bool Start(ServerProcess& s, const std::string& config, int port) {
  // Waits until the server listens, so callers can connect at once; on failure the server's own
  // error output is shown and the scenario gives up.
  if (!s.Start(config, {"-p", std::to_string(port)}) || !s.WaitListening()) {
    fprintf(stderr, "the server did not start:\n%s\n", s.Stderr().c_str());
    return false;
  }
  return true;
}

int Stop(ServerProcess& s) {
  s.Signal(SIGINT);
  return s.WaitExit(5.0);
}

struct sockaddr_in Loopback(int port) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons((uint16_t)port);
  return sa;
}

int UdpSocketTo(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in sa = Loopback(port);
  // Connecting a UDP socket sends nothing; it fixes the destination so that send needs no address.
  // Each socket gets its own local port, which makes it a separate peer to the server.
  connect(fd, (struct sockaddr*)&sa, sizeof sa);
  return fd;
}

// A UDP peer sending empty datagrams as fast as it can for 3 s, beside a TCP
// subscriber of a 50 Hz laser.
void UdpFlood() {
  int port = dravex_test::FreePort();
  ServerProcess s;
  if (!Start(s, Dummy("laser:0", 50), port)) return;
  WirePeer sub(WirePeer::TCP, port);
  sub.Open();
  sub.Subscribe(DRAVEX_LASER_CODE, 0);
  WireMessage m;
  // The first scan must arrive before the flood starts, so that subscription time does not count
  // against the first window.
  sub.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    int fd = UdpSocketTo(port);
    while (!stop) {
      if (send(fd, nullptr, 0, 0) == 0) sent++;
      // The server's banners are read off so that they never block it.
      char b[64];
      while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
      }
    }
    close(fd);
  });
  int worst = 1 << 30;
  double t0 = Now();
  for (int w = 1; w <= 6; w++) {
    int got = 0;
    // Window ends are computed from t0, not from the previous window, so delays do not add up. At
    // 50 Hz a half second should hold 25 scans; a worst window of 20 prints as 80 %.
    double end = t0 + 0.5 * w;
    while (Now() < end && sub.Read(&m, end - Now()))
      if (m.hdr.type == DRAVEX_MSGTYPE_DATA) got++;
    worst = std::min(worst, got);
  }
  stop = true;
  flood.join();
  printf("udp-flood: %ld empty datagrams in 3 s; fewest scans in a half second %d of 25 "
         "(%.0f %%; target >= 80 %%)\n",
         sent.load(), worst, worst * 100.0 / 25);
  Stop(s);
}

// Another server that accepts and never answers.
void SilentRemote() {
  int p1 = dravex_test::FreePort(), p2 = dravex_test::FreePort();
  // Connections to this port succeed but get no reply, so the relay's handshake with it has to run
  // into its time limit.
  int silent = dravex_test::SilentListener(p2);
  if (silent < 0) {
    fprintf(stderr, "silent-remote: cannot listen\n");
    return;
  }
  ServerProcess a;
  if (!Start(a, Relay(p2), p1)) return;
  WirePeer sub(WirePeer::TCP, p1), other(WirePeer::TCP, p1);
  sub.Open();
  other.Open();
  double t0 = Now();
  dravex_test::SendSubscription(sub, DRAVEX_LASER_CODE);
  double worst = 0, last = Now();
  WireMessage m;
  int access = -1;
  while (Now() - t0 < 6) {
    // The second client keeps asking for the device list, one request after the other. If the
    // server blocks on the handshake, the gap between two replies grows by that time, and worst
    // records it.
    other.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &m);
    double now = Now();
    worst = std::max(worst, now - last);
    last = now;
    struct pollfd p = {sub.fd(), POLLIN, 0};
    // Polling with a zero timeout keeps this check from lengthening the gaps being measured.
    if (poll(&p, 1, 0) == 1 &&
        sub.ReadUntil(&m, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEV, 0.1)) {
      access = dravex_test::GrantedAccess(m);
      break;
    }
  }
  double answered = Now() - t0;
  // Subscribes again to start a new handshake, so that the SIGINT below arrives while one is
  // pending.
  dravex_test::SendSubscription(sub, DRAVEX_LASER_CODE);
  other.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &m);
  double s0 = Now();
  a.Signal(SIGINT);
  int status = a.WaitExit(5.0);
  printf("silent-remote: longest gap for another client %.1f ms (target <= 100); access "
         "%d after %.2f s (target 3 after about 3 s); SIGINT during a handshake: exit %d "
         "after %.2f s (target < 2)\n",
         worst * 1e3, access, answered, status, Now() - s0);
  close(silent);
}

// 300 fresh connections subscribing to a 20 kHz laser.
void AckFirst() {
  int port = dravex_test::FreePort();
  ServerProcess s;
  if (!Start(s, Dummy("laser:0", 20000), port)) return;
  WirePeer steady(WirePeer::TCP, port);
  steady.Open();
  // This subscriber stays for the whole scenario, so the laser is already running when each new
  // client joins. At 20 kHz a scan is due every 50 microseconds, giving data many chances to get
  // ahead of an acknowledgement.
  steady.Subscribe(DRAVEX_LASER_CODE, 0);
  int first_is_ack = 0;
  for (int i = 0; i < 300; i++) {
    WirePeer p(WirePeer::TCP, port);
    p.Open();
    dravex_test::SendSubscription(p, DRAVEX_LASER_CODE);
    WireMessage m;
    // Only the very first frame is looked at; a scan in its place, or a timeout, counts as a miss.
    if (p.Read(&m) && m.hdr.type == DRAVEX_MSGTYPE_RESP_ACK &&
        m.hdr.subtype == DRAVEX_DRAVEX_REQ_DEV)
      first_is_ack++;
  }
  printf("ack-first: %d of 300 first frames were the acknowledgement (target 300)\n",
         first_is_ack);
  Stop(s);
}

// 2000 UDP peers each sending one empty datagram.
void UdpPeers(bool wait_expiry) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  if (!Start(s, Dummy("laser:0", 10), port)) return;
  usleep(200000);
  double before = RssMb(s.pid());
  std::vector<int> fds;
  for (int i = 0; i < 2000; i++) {
    int fd = UdpSocketTo(port);
    send(fd, nullptr, 0, 0);
    // The sockets stay open until memory has been read, so no local port is reused and the server
    // sees 2000 distinct addresses.
    fds.push_back(fd);
  }
  usleep(500000);
  double after = RssMb(s.pid());
  printf("udp-peers: RSS %.1f MB before, %.1f MB after 2000 peers (+%.1f MB; target < 20)\n",
         before, after, after - before);
  for (int fd : fds) close(fd);
  if (wait_expiry) {
    // Closing a UDP socket tells the server nothing, so its records can only go by expiry, which
    // this outlasts.
    sleep(63);
    printf("udp-peers: RSS %.1f MB once they expired\n", RssMb(s.pid()));
  }
  Stop(s);
}

// A client with a 4 KiB receive buffer that subscribes to a 200 Hz camera
// and never reads.
void Camera(int seconds) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  if (!Start(s, Dummy("camera:0", 200), port)) return;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  // Set before connect, because the TCP window scaling is settled in the handshake. With so small
  // a buffer the unread images soon pile up on the server's side.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  struct sockaddr_in sa = Loopback(port);
  connect(fd, (struct sockaddr*)&sa, sizeof sa);
  char banner[32];
  // Takes exactly the 32 banner bytes; nothing is read from this socket afterwards.
  recv(fd, banner, sizeof banner, MSG_WAITALL);
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = DRAVEX_CAMERA_CODE;
  req.access = DRAVEX_OPEN_MODE;
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr.interf = DRAVEX_DRAVEX_CODE;
  h.type = DRAVEX_MSGTYPE_REQ;
  h.subtype = DRAVEX_DRAVEX_REQ_DEV;
  char buf[512];
  // The body is packed first, behind the 40 bytes kept for the header, because the header carries
  // the body's encoded size.
  int body = dravex_device_req_pack(buf + 40, sizeof buf - 40, &req, DRAVEXXDR_ENCODE);
  h.size = (uint32_t)body;
  dravex_msghdr_pack(buf, 40, &h, DRAVEXXDR_ENCODE);
  send(fd, buf, (size_t)(40 + body), 0);
  double peak = 0;
  for (int i = 0; i < seconds; i++) {
    sleep(1);
    // Sampled once a second, so a shorter spike can go unseen. A failed reading of -1 cannot raise
    // the peak.
    peak = std::max(peak, RssMb(s.pid()));
  }
  std::string err = s.Stderr();
  int lines = 0;
  // Stepping one past each match finds the next one, so this counts occurrences of the message.
  for (size_t at = 0; (at = err.find("tried to push", at)) != std::string::npos; at++)
    lines++;
  printf("camera: RSS peak %.1f MB over %d s (target < 100); %d overflow lines (target: "
         "a handful)\n",
         peak, seconds, lines);
  close(fd);
  Stop(s);
}

// 1000 idle TCP connections, then a request followed by a half-close.
void IdleTcp() {
  int port = dravex_test::FreePort();
  ServerProcess s;
  if (!Start(s, Dummy("laser:0", 10), port)) return;
  usleep(200000);
  double before = RssMb(s.pid());
  std::vector<std::unique_ptr<WirePeer>> peers;
  int open = 0;
  for (int i = 0; i < 1000; i++) {
    // Held in the vector so that all connections are still open when memory is read.
    peers.push_back(std::make_unique<WirePeer>(WirePeer::TCP, port));
    open += peers.back()->Open() ? 1 : 0;
  }
  usleep(300000);
  double after = RssMb(s.pid());
  WirePeer p(WirePeer::TCP, port);
  p.Open();
  p.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST);
  // The server now sees end of input right behind the request and must still send its reply over
  // the open direction.
  shutdown(p.fd(), SHUT_WR);
  WireMessage m;
  bool answered = p.ReadUntil(&m, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEVLIST);
  printf("idle-tcp: %d connections; RSS %.1f MB before, %.1f MB after (+%.1f MB; target "
         "< 40); request with half-close %s\n",
         open, before, after, after - before, answered ? "answered" : "NOT answered");
  Stop(s);
}

// dravex_probe list against a server that trickles its reply one byte a
// second.
void Trickle() {
  dravex_test::FakeServer fs(dravex_test::FakeServer::kTcp);
  std::atomic<bool> asked{false}, stop{false};
  dravex_test::WireMsg answer;
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST,
            [&](const dravex_test::FakeServer::Received& r) {
              dravex_device_devlist_t list{};
              // The handler keeps the reply and returns an empty answer, leaving the sending to
              // the trickle thread. Setting asked last ensures that thread sees a complete reply.
              answer = dravex_test::Ack(r.msg, &list);
              asked = true;
              return dravex_test::FakeServer::Answer{};
            });
  std::thread trickle([&] {
    while (!asked && !stop) usleep(1000);
    std::vector<uint8_t> bytes = answer.Bytes();
    for (size_t i = 0; i < bytes.size() && !stop; i++) {
      fs.SendRaw({bytes[i]});
      // One second per byte, slept in 10 ms slices so that stop is noticed quickly. The 40-byte
      // header alone would take about 40 s, so a probe that restarts its timeout on every byte
      // would hang on that long.
      for (int t = 0; t < 100 && !stop; t++) usleep(10000);
    }
  });
  double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string port = std::to_string(fs.port());
    execl(DRAVEX_PROBE, DRAVEX_PROBE, "127.0.0.1", port.c_str(), "list", (char*)nullptr);
    // Reached only if exec fails; _exit skips the parent's exit handlers and buffered output, and
    // 127 shows up as the status.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  double took = Now() - t0;
  stop = true;
  trickle.join();
  printf("trickle: dravex_probe list failed (status %d) after %.1f s (target about 5, "
         "not 40)\n",
         WIFEXITED(st) ? WEXITSTATUS(st) : -1, took);
}

// Server B restarted on the same port while A relays its laser.
void Restart() {
  int p1 = dravex_test::FreePort(), p2 = dravex_test::FreePort();
  auto b = std::make_unique<ServerProcess>();
  if (!Start(*b, Dummy("laser:0", 10), p2)) return;
  ServerProcess a;
  if (!Start(a, Relay(p2), p1)) return;
  WirePeer c(WirePeer::TCP, p1);
  c.Open();
  c.Subscribe(DRAVEX_LASER_CODE, 0, 1);
  WireMessage m;
  c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0);
  // SIGKILL gives B no chance to shut down in order, so A has to notice the loss from the
  // connection itself.
  b->Signal(SIGKILL);
  b->WaitExit();
  // Drains scans from the old B until half a second passes without a message, five periods at 10
  // Hz, so that the next scan seen must come from the new one.
  while (c.Read(&m, 0.5)) {
  }
  b = std::make_unique<ServerProcess>();
  if (!Start(*b, Dummy("laser:0", 10), p2)) return;
  // The clock starts once B listens again, so its start-up time is not charged to A's
  // reconnection.
  double back = Now();
  bool again = c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 10.0);
  printf("restart: scans again %s %.2f s after B was back (target within 3)\n",
         again ? "after" : "NOT within", Now() - back);
  Stop(a);
  Stop(*b);
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a peer that has closed then returns an error instead of ending the whole run.
  signal(SIGPIPE, SIG_IGN);
  // Room for a thousand connections on both sides.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 4096) {
    // Raises only the soft limit, to 4096 or the hard limit if that is lower; the 2000 UDP sockets
    // alone exceed the common default of 1024. Child processes inherit it.
    rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  dravexxdr_ftable_init();
  itable_init();
  std::vector<std::string> want;
  int seconds = 30;
  bool long_run = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = atoi(argv[++i]);
    else if (a == "--long")
      long_run = true;
    else
      want.push_back(a);
  }
  auto on = [&](const char* name) {
    // With no names given everything runs. Order on the command line does not matter, and an
    // unknown name is ignored but still turns off the run-everything default.
    return want.empty() || std::find(want.begin(), want.end(), name) != want.end();
  };
  if (on("udp-flood")) UdpFlood();
  if (on("silent-remote")) SilentRemote();
  if (on("ack-first")) AckFirst();
  if (on("udp-peers")) UdpPeers(long_run);
  if (on("camera")) Camera(seconds);
  if (on("idle-tcp")) IdleTcp();
  if (on("trickle")) Trickle();
  if (on("restart")) Restart();
  return 0;
}
