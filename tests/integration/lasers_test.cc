// Laser scanners in the real server: the RS4 played on a pseudo-terminal
// and the LMS400 on a loopback listener deliver scans to wire clients; the
// server stays idle while there is nothing to read, brings a lost scanner
// back, keeps the password to itself, and stops promptly whatever the
// scanner does.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/lms400_emulator.h"
#include "dravex_test/rs4_emulator.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

using dravex_test::WireMessage;
using dravex_test::WirePeer;

// The steady clock is not moved by changes to the system time, so the limits checked with it hold.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// User and system time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may hold spaces or parentheses of its own, so the
  // fields are counted from the last closing one. Adding 2 skips it and the space after it.
  size_t p = stat.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream fields(stat.substr(p + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  // The kernel counts in clock ticks. At 100 ticks a second, 15 user and 5 system ticks give 0.2
  // s.
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The kernel keeps one directory per thread under task, so the entries are counted without "." and
// "..". The result is -1 if the directory cannot be opened, as when the process is gone.
int Threads(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// CPU time the server uses over two seconds.
double CpuOverTwoSeconds(pid_t pid) {
  // The time is summed over the server's threads. One thread spinning through the two seconds
  // would give about 2.0, so the tests' limit of 0.2 is a tenth of one core.
  double before = CpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return CpuSeconds(pid) - before;
}

// Skips other messages until a scan comes. False means that none came in time or that it could not
// be decoded, and count is then left as it was.
bool NextScan(WirePeer& peer, uint32_t* count, double timeout = 3.0) {
  WireMessage m;
  if (!peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, timeout)) return false;
  auto* d = static_cast<dravex_laser_data_t*>(m.Decode());
  if (!d) return false;
  *count = d->ranges_count;
  dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
  return true;
}

// After the client unsubscribes the worker goes within 1.5 s; then SIGINT
// ends the server within 2 s.
void UnsubscribeAndInterrupt(dravex_test::ServerProcess& s, WirePeer& peer) {
  // The worker is one of the threads now.
  int busy = Threads(s.pid());
  ASSERT_GT(busy, 0);
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
  auto t0 = std::chrono::steady_clock::now();
  // The wait allows 5 s although 1.5 s is the limit, so a worker that is merely late fails on the
  // time below and one that never goes fails here.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return Threads(s.pid()) < busy; }, 5.0));
  EXPECT_LT(Since(t0), 1.5);
  auto t1 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Since(t1), 2.0);
}

TEST(LasersServer, Rs4ScansReachTheClient) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  dravex_test::Rs4Emulator scanner(dev);
  // The telegram carries 133 readings, the number of ranges the client must find in its scan.
  scanner.SetTelegram(dravex_test::Rs4Telegram(std::vector<uint16_t>(133, 0x03E9)));
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = rs4leuze\n  provides = [" + std::to_string(port) +
                      ":laser:0]\n  port = \"" + dev.SlavePath() + "\"\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  uint32_t n = 0;
  ASSERT_TRUE(NextScan(peer, &n));
  EXPECT_EQ(n, 133u);
  ASSERT_TRUE(NextScan(peer, &n));

  scanner.SetTelegram({});  // silent from now on
  // The test goes on only when the driver has noticed the silence, so the unsubscribe meets a
  // worker whose scanner is already lost.
  ASSERT_TRUE(dravex_test::WaitFor(
      [&] { return s.Stderr().find("Laser disconnected") != std::string::npos; }));
  UnsubscribeAndInterrupt(s, peer);
}

// The order of the members matters: scanner is built on net, so net is declared first and
// destroyed last. The peer is a pointer because it can be made only once the server listens.
struct Lms400Server : ::testing::Test {
  dravex_test::TcpListenerPeer net;
  dravex_test::Lms400Emulator scanner{net};
  dravex_test::ServerProcess s;
  int port = dravex_test::FreePort();
  WirePeer* peer = nullptr;

  // Deleting is harmless if Start gave up early, as the pointer is then still null.
  void TearDown() override { delete peer; }
  // The keys are put into the driver block as they are, so each needs its own newline; args go to
  // the server's command line.
  void Start(const std::string& keys = "", const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(net.ok());
    ASSERT_TRUE(s.Start("driver {\n  name = sicklms400\n  provides = [" + std::to_string(port) +
                            ":laser:0]\n  hostname = \"127.0.0.1\"\n  port = " +
                            std::to_string(net.Port()) + "\n" + keys + "}\n",
                        args));
    ASSERT_TRUE(s.WaitListening()) << s.Stderr();
    peer = new WirePeer(WirePeer::TCP, port);
    ASSERT_TRUE(peer->Open());
    ASSERT_EQ(peer->Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  }
};

TEST_F(Lms400Server, IdleWhileNothingIsReadAndBackWhenTheScannerIs) {
  Start();
  uint32_t n = 0;
  ASSERT_TRUE(NextScan(*peer, &n));
  EXPECT_EQ(n, 281u);

  dravex_laser_power_req_t off{0};
  WireMessage reply;
  ASSERT_TRUE(peer->Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_POWER, &off, &reply));
  EXPECT_EQ(reply.hdr.type, DRAVEX_MSGTYPE_RESP_ACK);
  // With its scanner switched off the worker has nothing to read, and it must wait for input
  // without spinning.
  EXPECT_LT(CpuOverTwoSeconds(s.pid()), 0.2);
  dravex_laser_power_req_t on{1};
  ASSERT_TRUE(peer->Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_POWER, &on, &reply));
  ASSERT_TRUE(NextScan(*peer, &n));

  scanner.Stop();
  // The scanner is gone now, so this limit also rules out trying to reconnect without a pause.
  EXPECT_LT(CpuOverTwoSeconds(s.pid()), 0.2);
  ASSERT_TRUE(scanner.Start());
  // Scans come again on the same subscription.
  WireMessage m;
  // Scans sent before the stop may still be queued and would pass for new ones. They are read away
  // until 10 ms go by without a message.
  while (peer->Read(&m, 0.01)) {
  }
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(NextScan(*peer, &n, 5.0));
  EXPECT_LT(Since(t0), 3.0);

  scanner.SetSilent(true);
  UnsubscribeAndInterrupt(s, *peer);
}

TEST_F(Lms400Server, ThePasswordStaysOutOfTheConsoleAndTheLog) {
  // A writable array, because mkdtemp puts the final name in place of the X characters.
  char dir[] = "/tmp/dravex-lms400-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string log = std::string(dir) + "/log";
  // The emulator has to know the password before the server starts and logs in with it.
  scanner.SetPassword("Zq9-pass");
  // Debugging is turned up both in the driver and in the server, so that the log has as much
  // chance as possible to show the password.
  Start("  password = \"Zq9-pass\"\n  debug = 9\n", {"-d", "9", "-l", log});
  uint32_t n = 0;
  ASSERT_TRUE(NextScan(*peer, &n));
  dravex_laser_config_t conf{};
  conf.max_angle = 1;
  WireMessage reply;
  ASSERT_TRUE(peer->Request(DRAVEX_LASER_CODE, 0, DRAVEX_LASER_REQ_SET_CONFIG, &conf, &reply));
  EXPECT_EQ(scanner.CallsOf("SetUserLevel").size(), 2u);
  s.Signal(SIGINT);
  // The log is read after the server has ended, so everything it wrote is there.
  EXPECT_EQ(s.WaitExit(5.0), 0);
  std::string logged = dravex_test::ReadTextFile(log);
  EXPECT_NE(logged.find("SetUserLevel"), std::string::npos);  // debugging was on
  for (const std::string& text : {s.Stdout(), s.Stderr(), logged}) {
    EXPECT_EQ(text.find("Zq9-pass"), std::string::npos);
    // The same password as hexadecimal character codes, Z being 5a and q being 71, in case a dump
    // of the bytes sent was printed.
    EXPECT_EQ(text.find("5a71392d70617373"), std::string::npos);
  }
  // The log goes first, since rmdir removes only an empty directory.
  unlink(log.c_str());
  rmdir(dir);
}

}  // namespace
