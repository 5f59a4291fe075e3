// The server program as a user runs it: options, start-up errors, serving
// dummy devices over TCP and UDP, and stopping on SIGINT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

using dravex_test::ServerProcess;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

namespace {

// Each address names its port, so one server listens on two ports with one device on each.
std::string TwoDevices(int p1, int p2) {
  return "driver {\n  name = dummy\n  provides = [" + std::to_string(p1) +
         ":laser:0]\n  rate = 20\n}\n"
         "driver {\n  name = dummy\n  provides = [" + std::to_string(p2) +
         ":dio:0]\n}\n";
}

// The entries "." and ".." are counted as well, so the result is good for comparing only. It is 0
// when the directory cannot be opened, as after the process has ended, so a caller looking for a
// low count must also check that the server runs.
int CountFds(pid_t pid) {
  int n = 0;
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(path.c_str());
  while (d && readdir(d)) n++;
  if (d) closedir(d);
  return n;
}

TEST(ServerProgram, UsageAndStartupFailures) {
  {
    ServerProcess s;
    // With an empty text no file name is passed, and the program prints its usage.
    ASSERT_TRUE(s.Start(""));
    EXPECT_EQ(s.WaitExit(), 255);
    std::string err = s.Stderr();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(err.rfind("Dravex v.3.0.2\n", 0), 0u) << err;
    EXPECT_NE(err.find("USAGE:  dravex [options] [<configfile>]"), std::string::npos);
    EXPECT_NE(err.find("drivers were compiled into Dravex:"), std::string::npos);
    EXPECT_NE(err.find("dummy "), std::string::npos);
  }
  {
    ServerProcess s;
    // A file of comments alone parses without error, yet leaves the server without any device.
    ASSERT_TRUE(s.Start("# nothing here\n"));
    EXPECT_EQ(s.WaitExit(), 255);
    EXPECT_NE(s.Stderr().find(
                  "error   : No devices read in configuration file. Is it correct?"),
              std::string::npos);
  }
  {
    ServerProcess s;
    ASSERT_TRUE(s.Start("driver {\n  name = nosuchdriver\n  provides = [laser:0]\n}\n"));
    EXPECT_EQ(s.WaitExit(), 255);
    EXPECT_NE(s.Stderr().find("error   : failed to parse config file " + s.ConfigPath() +
                              " driver blocks"),
              std::string::npos)
        << s.Stderr();
  }
  {
    ServerProcess s;
    ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [laser:0\n}\n"));
    EXPECT_EQ(s.WaitExit(), 255);
    EXPECT_NE(s.Stderr().find(s.ConfigPath() + ":4: "), std::string::npos) << s.Stderr();
  }
}

// Requirements that cannot work are refused before anything starts, each
// with an error naming what is wrong.
TEST(ServerProgram, RefusesBrokenRequirementsAtStartup) {
  struct Case {
    const char* name;
    const char* config;
    std::string error;  // after the configuration's path
  } cases[] = {
      {"cycle",
       "driver {\n  name = rangertolaser\n  provides = [laser:1]\n  requires = [ranger:0]\n}\n"
       "driver {\n  name = lasertoranger\n  provides = [ranger:0]\n  requires = [laser:1]\n}\n",
       ":1: the requirements form a cycle: rangertolaser (line 1) requires ranger:0 of "
       "lasertoranger (line 6), which requires laser:1 of rangertolaser (line 1)"},
      {"missing own device",
       "driver {\n  name = dummy\n  provides = [laser:0]\n}\n"
       "driver {\n  name = lasertoranger\n  provides = [ranger:0]\n  requires = [laser:3]\n}\n",
       ":5: driver \"lasertoranger\" requires laser:3 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess s;
    ASSERT_TRUE(s.Start(c.config));
    EXPECT_EQ(s.WaitExit(), 255);
    // The path is known only once the server has been started, so it is put before the expected
    // text here.
    EXPECT_NE(s.Stderr().find(s.ConfigPath() + c.error), std::string::npos) << s.Stderr();
  }
}

TEST(ServerProgram, ServesDummyDevicesOverTcpAndUdp) {
  int p1 = dravex_test::FreePort(), p2 = p1 + 1;
  ServerProcess s;
  ASSERT_TRUE(s.Start(TwoDevices(p1, p2)));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  // Every port is followed by a space, the last one too, hence the space before the newline.
  EXPECT_NE(s.Stdout().find("Listening on ports: " + std::to_string(p1) + " " +
                            std::to_string(p2) + " \n"),
            std::string::npos);

  // Both passes use the same server. The UDP client is sent scans without asking for them,
  // although the TCP client before it switched to pull mode, so the mode belongs to a client and
  // not to the server.
  for (WirePeer::Kind kind : {WirePeer::TCP, WirePeer::UDP}) {
    SCOPED_TRACE(kind == WirePeer::TCP ? "tcp" : "udp");
    WirePeer c(kind, p1);
    std::string banner;
    ASSERT_TRUE(c.Open(&banner));
    EXPECT_EQ(banner.size(), 32u);
    // The length of 15 is given explicitly to keep the terminating zero: the text has 14
    // characters, and the byte after it must be 0 within the 32-byte banner.
    EXPECT_EQ(banner.substr(0, 15), std::string("Dravex v.3.0.2\0", 15));

    WireMessage reply;
    ASSERT_TRUE(c.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr, &reply));
    auto* list = (dravex_device_devlist_t*)reply.Decode();
    ASSERT_NE(list, nullptr);
    // One device, not two: the list covers the port the client is connected to, and the dio device
    // is on the other.
    ASSERT_EQ(list->devices_count, 1u);
    // The host is in network byte order, and the robot field carries the port number.
    EXPECT_EQ(list->devices[0].host, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(list->devices[0].robot, (uint32_t)p1);
    EXPECT_EQ(list->devices[0].interf, DRAVEX_LASER_CODE);
    // A decoded message belongs to the caller and is released with the free function of its own
    // type.
    dravex_device_devlist_t_free(list);

    dravex_device_driverinfo_t info;
    // Only the interface is set below; the zeroed index then selects laser:0.
    memset(&info, 0, sizeof info);
    info.addr.interf = DRAVEX_LASER_CODE;
    ASSERT_TRUE(c.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DRIVERINFO, &info, &reply));
    auto* got = (dravex_device_driverinfo_t*)reply.Decode();
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->driver_name, "dummy");
    dravex_device_driverinfo_t_free(got);

    std::string name;
    ASSERT_EQ(c.Subscribe(DRAVEX_LASER_CODE, 0, 1, &name), 1);
    EXPECT_EQ(name, "dummy");
    // 20 Hz: ten scans take about half a second.
    double t0 = dravex_monotonic_seconds();
    for (int i = 0; i < 10; i++) {
      WireMessage m;
      ASSERT_TRUE(c.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 2.0));
      auto* scan = (dravex_laser_data_t*)m.Decode();
      ASSERT_NE(scan, nullptr);
      EXPECT_EQ(scan->ranges_count, 361u);
      EXPECT_FLOAT_EQ(scan->ranges[0], 8.0f);
      dravex_laser_data_t_free(scan);
    }
    double elapsed = dravex_monotonic_seconds() - t0;
    // Ten scans in 0.2 s would be 50 a second, far above the configured 20; the upper limit of 2.5
    // s allows for a slow machine.
    EXPECT_GT(elapsed, 0.2);
    EXPECT_LT(elapsed, 2.5);

    // Pull mode: the answer to the data request, then data, then a sync.
    dravex_device_datamode_req_t mode{DRAVEX_DATAMODE_PULL};
    ASSERT_TRUE(c.Request(DRAVEX_DRAVEX_CODE, 0, DRAVEX_DRAVEX_REQ_DATAMODE, &mode, &reply));
    WireMessage m;
    // At 20 Hz a scan comes every 0.05 s, so 0.3 s without a message spans six periods: the loop
    // ends only once the server has stopped pushing.
    while (c.Read(&m, 0.3)) {
    }  // what was sent before the switch
    ASSERT_TRUE(c.Send(DRAVEX_DRAVEX_CODE, 0, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA));
    std::vector<int> types;
    // Collects the message types up to the first sync. If none comes, the read times out and the
    // check of the last entry fails.
    while (c.Read(&m, 2.0)) {
      types.push_back(m.hdr.type);
      if (m.hdr.type == DRAVEX_MSGTYPE_SYNC) break;
    }
    // Must be an ASSERT: the lines below read the first, second and last entry.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), DRAVEX_MSGTYPE_RESP_ACK);
    EXPECT_EQ(types[1], DRAVEX_MSGTYPE_DATA);
    EXPECT_EQ(types.back(), DRAVEX_MSGTYPE_SYNC);
  }

  // SIGINT with a subscribed client: "Quitting." and status 0 within 2 s.
  WirePeer held(WirePeer::TCP, p1);
  ASSERT_TRUE(held.Open());
  ASSERT_EQ(held.Subscribe(DRAVEX_LASER_CODE, 0), 1);
  s.Signal(SIGINT);
  // A time-out would return -1, so the 0 proves both a normal exit and that it came within the two
  // seconds.
  EXPECT_EQ(s.WaitExit(2.0), 0);
  EXPECT_NE(s.Stdout().find("Quitting.\n"), std::string::npos);
}

TEST(ServerProgram, ChurningClientsDoNotDisturbASteadyReader) {
  int port = dravex_test::FreePort();
  ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [" + std::to_string(port) +
                      ":laser:0]\n  rate = 50\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer steady(WirePeer::TCP, port);
  ASSERT_TRUE(steady.Open());
  ASSERT_EQ(steady.Subscribe(DRAVEX_LASER_CODE, 0), 1);
  // Taken with the steady client connected and subscribed, so its descriptors are part of the
  // level the server must come back to.
  int fds_before = CountFds(s.pid());

  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 5; t++) {
    // The threads use stop and port by reference, so they have to be joined while both still
    // exist.
    churn.emplace_back([&] {
      while (!stop) {
        // The batch is destroyed at the end of each pass, which drops its ten clients at once;
        // five threads hold up to 50 connections together.
        std::vector<std::unique_ptr<WirePeer>> batch;
        for (int i = 0; i < 10; i++) {
          batch.push_back(std::make_unique<WirePeer>(WirePeer::TCP, port));
          // A failed Open is no test failure: under this load a client may be turned away, and
          // only the steady reader's data counts.
          if (batch.back()->Open(nullptr, 1.0))
            batch.back()->Subscribe(DRAVEX_LASER_CODE, 0);
        }
        // Abrupt ends: closed with data still flowing.
      }
    });
  }
  double end = dravex_monotonic_seconds() + 10;
  double last = dravex_monotonic_seconds();
  double worst_gap = 0;
  while (dravex_monotonic_seconds() < end) {
    WireMessage m;
    // This two-second limit is the real check on the steady reader; at 50 Hz a scan is due every
    // 0.02 s. On failure the last 4000 characters of the log are shown, and the size test keeps
    // the unsigned subtraction from wrapping round.
    ASSERT_TRUE(steady.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 2.0))
        << s.Stderr().substr(s.Stderr().size() > 4000 ? s.Stderr().size() - 4000 : 0);
    double now = dravex_monotonic_seconds();
    // The longest gap is only printed, since its size depends on the machine.
    worst_gap = std::max(worst_gap, now - last);
    last = now;
  }
  stop = true;
  // All churning clients must be gone before the descriptors are counted, or new connections would
  // keep the number up.
  for (auto& t : churn) t.join();
  printf("longest gap between scans while clients churned: %.3f s\n", worst_gap);
  // The server notices closed connections only after a while, so the count is polled until it is
  // back at the earlier level or lower.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return CountFds(s.pid()) <= fds_before; }, 5.0))
      << CountFds(s.pid()) << " > " << fds_before;
  // Needed besides the count, which would also be low for a server that has ended.
  EXPECT_TRUE(s.Running());
}

}  // namespace
