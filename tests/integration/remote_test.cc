// Two server programs: A serves, through the test-only relay, a laser that
// lives on server B (or on a peer that stands in for it), and a wire client
// of A watches what comes through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

std::string RelayConfig(int required_port, int required_index) {
  std::ostringstream c;
  c << "driver {\n"
       "  name = relay\n"
       "  plugin = \"" DRAVEX_RELAY_PLUGIN "\"\n"
       "  provides = [laser:0]\n"
       "  requires = [localhost:"
    << required_port << ":laser:" << required_index << "]\n}\n";
  return c.str();
}

const char* kDummyLaserConfig =
    "driver {\n"
    "  name = dummy\n"
    "  provides = [laser:0]\n"
    "}\n";

// Seconds of CPU the process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The devices A lists on its port.
bool ListsLaser(WirePeer& c, int port) {
  WireMessage reply;
  if (!c.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &reply))
    return false;
  auto* list = (dravex_device_devlist_t*)reply.Decode();
  if (!list) return false;
  bool found = false;
  for (uint32_t i = 0; i < list->devices_count; i++)
    found = found || (list->devices[i].interf == DRAVEX_LASER_CODE &&
                      list->devices[i].robot == (uint32_t)port);
  dravex_device_devlist_t_free(list);
  return found;
}

// Subscribes c to laser:0 with a long enough wait for A's handshake with its
// remote server; the access granted, or -1.
int SubscribeLaser(WirePeer& c, double timeout) {
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = DRAVEX_LASER_CODE;
  req.access = DRAVEX_OPEN_MODE;
  WireMessage reply;
  if (!c.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEV, &req, &reply, timeout))
    return -1;
  auto* rep = (dravex_device_req_t*)reply.Decode();
  if (!rep) return -1;
  int access = rep->access;
  dravex_device_req_t_free(rep);
  return access;
}

struct RemoteServers : ::testing::Test {
  int p2 = dravex_test::FreePort();
  int p1 = dravex_test::FreePort();
  ServerProcess a, b;

  void SetUp() override {
    for (int i = 0; i < 10 && p1 == p2; i++) p1 = dravex_test::FreePort();
    ASSERT_GT(p1, 0);
    ASSERT_GT(p2, 0);
    ASSERT_NE(p1, p2);
  }
  void StartA(const std::string& config) {
    ASSERT_TRUE(a.Start(config, {"-p", std::to_string(p1)}));
    ASSERT_TRUE(a.WaitListening()) << a.Stderr();
  }
};

// The scans of B's dummy laser reach A's client; when B dies, A keeps serving, the scans stop
// and A idles.
TEST_F(RemoteServers, RelaysScansOfAnotherServer) {
  ASSERT_TRUE(b.Start(kDummyLaserConfig, {"-p", std::to_string(p2)}));
  ASSERT_TRUE(b.WaitListening()) << b.Stderr();
  StartA(RelayConfig(p2, 0));
  // The remote device is not listened on.
  EXPECT_NE(a.Stdout().find("Listening on ports: " + std::to_string(p1) + " \n"),
            std::string::npos)
      << a.Stdout();

  WirePeer c(WirePeer::TCP, p1);
  ASSERT_TRUE(c.Open());
  double start = dravex_monotonic_seconds();
  ASSERT_EQ(SubscribeLaser(c, 5.0), DRAVEX_OPEN_MODE) << a.Stderr();
  WireMessage m;
  ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 5.0))
      << a.Stderr();
  printf("first relayed scan after %.3f s\n", dravex_monotonic_seconds() - start);
  EXPECT_EQ(m.hdr.addr.interf, DRAVEX_LASER_CODE);
  EXPECT_EQ(m.hdr.addr.robot, (uint32_t)p1);
  auto* scan = (dravex_laser_data_t*)m.Decode();
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->ranges_count, 361u);
  dravex_laser_data_t_free(scan);
  ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 3.0));

  b.Signal(SIGKILL);
  ASSERT_EQ(b.WaitExit(), -1);
  // What was on its way still comes; then nothing.
  double end = dravex_monotonic_seconds() + 3.0;
  while (c.Read(&m, 0.5)) ASSERT_LT(dravex_monotonic_seconds(), end);
  double cpu = CpuSeconds(a.pid());
  EXPECT_FALSE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 1.0));
  double used = CpuSeconds(a.pid()) - cpu;
  printf("server A used %.2f s of CPU in 1 s after B died\n", used);
  EXPECT_LT(used, 0.5);  // idles: no loop spinning on the dead connection

  EXPECT_TRUE(a.Running());
  EXPECT_TRUE(ListsLaser(c, p1));
  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(), 0) << a.Stderr();
}

// A relay that requires a device of A's own host and port that A does not
// provide: refused when the configuration is loaded, without a connection to
// itself.
TEST_F(RemoteServers, RequiringAnOwnDeviceNobodyProvidesIsRefusedAtStartup) {
  ASSERT_TRUE(a.Start(RelayConfig(p1, 1), {"-p", std::to_string(p1)}));
  EXPECT_EQ(a.WaitExit(), 255);
  EXPECT_NE(a.Stderr().find(a.ConfigPath() + ":1: driver \"relay\" requires laser:1 (127.0.0.1:" +
                            std::to_string(p1) + ":laser:1), which no driver of this server provides"),
            std::string::npos)
      << a.Stderr();
}

// A peer that accepts and never sends its banner: A gives up after its
// time-out, refuses the subscription and goes on serving.
TEST_F(RemoteServers, SilentPeerTimesOut) {
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons((uint16_t)p2);
  int one = 1;
  setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(silent, (struct sockaddr*)&sa, sizeof sa), 0);
  ASSERT_EQ(listen(silent, 4), 0);  // the kernel accepts for it

  StartA(RelayConfig(p2, 0));
  WirePeer c(WirePeer::TCP, p1);
  ASSERT_TRUE(c.Open());
  double start = dravex_monotonic_seconds();
  EXPECT_EQ(SubscribeLaser(c, 8.0), DRAVEX_ERROR_MODE);
  double took = dravex_monotonic_seconds() - start;
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 5.0);
  EXPECT_NE(a.Stderr().find("error   : timed out reading banner from remote server\n"),
            std::string::npos)
      << a.Stderr();
  EXPECT_TRUE(ListsLaser(c, p1));
  close(silent);
  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(), 0) << a.Stderr();
}

}  // namespace
