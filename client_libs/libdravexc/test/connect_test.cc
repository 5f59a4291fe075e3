// Opening and closing connections: banner, resolution, time-outs, signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "client_test_util.h"

namespace dravexc_test {
namespace {

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

TEST(Connect, UnconnectedClientOwnsNoDescriptor) {
  Client c(1);
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(c->sock, -1);
  // Closing a client that never connected must not close standard input.
  EXPECT_EQ(dravexc_client_disconnect(c.get()), -1);
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST(Connect, OpensInPullModeWithTheBanner) {
  for (FakeServer::Transport t : {FakeServer::kTcp, FakeServer::kUdp}) {
    SCOPED_TRACE(t == FakeServer::kTcp ? "tcp" : "udp");
    FakeServer fs(t);
    // "localhost" may list ::1 first; the IPv4 socket must still reach it.
    Client c(fs.port(), t, "localhost");
    std::string err = Stderr([&] { ASSERT_EQ(dravexc_client_connect(c.get()), 0); });
    EXPECT_NE(err.find("[Dravex v.3.0.2] connected on [localhost:" +
                       std::to_string(fs.port()) + "]"),
              std::string::npos)
        << err;
    EXPECT_EQ(c->connected, 1);
    EXPECT_EQ(c->server_addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(c->data_mode, DRAVEX_DATAMODE_PULL);
    auto modes = fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DATAMODE);
    ASSERT_EQ(modes.size(), 1u);
    dravex_device_datamode_req_t m{};
    ASSERT_TRUE(modes[0].msg.Decode(&m));
    EXPECT_EQ(m.mode, DRAVEX_DATAMODE_PULL);

    EXPECT_EQ(dravexc_client_disconnect(c.get()), 0);
    EXPECT_EQ(c->sock, -1);
    EXPECT_EQ(c->connected, 0);
  }
}

// A peer that sends no banner, or only part of one, is given up after 2 s
// and its socket closed. A datagram carries the banner whole, so a short one
// fails at once.
TEST(Connect, FailsWithoutAWholeBanner) {
  struct Case {
    const char* name;
    FakeServer::Transport transport;
    std::string banner;
    bool waits;
  } cases[] = {
      {"tcp silent", FakeServer::kTcp, "", true},
      {"tcp 20 bytes", FakeServer::kTcp, std::string(20, 'x'), true},
      {"udp silent", FakeServer::kUdp, "", true},
      {"udp 20 bytes", FakeServer::kUdp, std::string(20, 'x'), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer::Options o;
    o.transport = k.transport;
    o.banner = k.banner;
    FakeServer fs(o);
    Client c(fs.port(), k.transport);
    auto start = std::chrono::steady_clock::now();
    int rc = 0;
    std::string err = Stderr([&] { rc = dravexc_client_connect(c.get()); });
    double took = Since(start);
    EXPECT_EQ(rc, -1);
    if (k.waits) {
      EXPECT_GT(took, 1.8);
    }
    EXPECT_LT(took, 3.5);
    EXPECT_NE(err.find("dravexc error   : incomplete initialization string\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(c->sock, -1);
    EXPECT_EQ(c->connected, 0);
    if (k.transport == FakeServer::kTcp) {
      EXPECT_TRUE(FakeServer::WaitFor([&] { return fs.closed_by_peer() == 1; }));
    }
  }
}

// A listener whose accept queue is full drops new connection attempts, so
// connect hangs until the request time-out.
TEST(Connect, TimesOutAfterTheRequestTimeout) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, (sockaddr*)&a, sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(l, (sockaddr*)&a, &len);
  ASSERT_EQ(listen(l, 0), 0);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, (sockaddr*)&a, sizeof a), 0);

  // Whole seconds through the setter, and a fraction set in the record.
  for (double timeout : {1.0, 0.3}) {
    SCOPED_TRACE(timeout);
    Client c(ntohs(a.sin_port));
    if (timeout == 1.0)
      dravexc_client_set_request_timeout(c.get(), 1);
    else
      c->request_timeout = timeout;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dravexc_client_connect(c.get()), -1);
    double took = Since(start);
    EXPECT_GT(took, timeout * 0.9);
    EXPECT_LT(took, timeout + 1.5);
    EXPECT_EQ(std::string(dravexc_error_str()),
              "connect call on [127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                  "] failed with error [110:Connection timed out]");
    EXPECT_EQ(c->sock, -1);
  }
  close(filler);
  close(l);
}

int alarms = 0;
void OnAlarm(int) { alarms++; }

// The program's own SIGALRM handler and interval timer survive connects
// that succeed and connects that fail.
TEST(Connect, LeavesSignalsAndTimersAlone) {
  struct sigaction mine {};
  mine.sa_handler = OnAlarm;
  sigemptyset(&mine.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &mine, &old), 0);
  itimerval timer{};
  timer.it_value.tv_sec = 600;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  FakeServer fs(FakeServer::kTcp);
  Client ok(fs.port());
  EXPECT_EQ(dravexc_client_connect(ok.get()), 0);
  int closed_port = 0;
  {
    FakeServer gone(FakeServer::kTcp);
    closed_port = gone.port();
  }
  Client refused(closed_port);
  EXPECT_EQ(dravexc_client_connect(refused.get()), -1);
  EXPECT_EQ(std::string(dravexc_error_str()),
            "connect call on [127.0.0.1:" + std::to_string(closed_port) +
                "] failed with error [111:Connection refused]");

  struct sigaction now {};
  sigaction(SIGALRM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &OnAlarm);
  itimerval left{};
  getitimer(ITIMER_REAL, &left);
  EXPECT_GT(left.it_value.tv_sec, 500);
  EXPECT_EQ(alarms, 0);

  timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigaction(SIGALRM, &old, nullptr);
}

}  // namespace
}  // namespace dravexc_test
