// Requests to the server's own interface: device list, driver names,
// device access, data mode and replace rules.
#include <cstdio>
#include <cstring>

#include "client_test_util.h"

#ifndef DRAVEX_PROBE
#error "DRAVEX_PROBE names the probe program"
#endif

namespace dravexc_test {
namespace {

using dravex_test::Ack;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

// Both devices sit at index 0 and share a driver name, so only the interface tells one entry from
// the other and shows whether the order was kept.
std::vector<FakeServer::Device> GpsAndLaser() {
  return {{DRAVEX_GPS_CODE, 0, "dummy"}, {DRAVEX_LASER_CODE, 0, "dummy"}};
}

// Each case gets a server and a client of its own; the list lands in the client's devinfo array
// and is compared entry by entry with the devices the server was given.
TEST(DeviceList, ListsDevicesAndDriversInTheOrderServed) {
  std::vector<FakeServer::Device> many;
  // The list is filled to DRAVEX_MAX_DEVICES, and each driver name repeats its index (r0, r1,
  // ...), so a name attached to the wrong device shows.
  for (int i = 0; i < DRAVEX_MAX_DEVICES; i++)
    many.push_back({DRAVEX_RANGER_CODE, (uint16_t)i, "r" + std::to_string(i)});
  // With its terminator this name takes 64 bytes; the last entry has to come back uncut.
  many.back().driver = std::string(63, 'n');
  struct Case {
    const char* name;
    FakeServer::Transport transport;
    std::vector<FakeServer::Device> devices;
  } cases[] = {
      {"tcp", FakeServer::kTcp, GpsAndLaser()},
      {"udp", FakeServer::kUdp, GpsAndLaser()},
      {"tcp, a full list", FakeServer::kTcp, many},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer::Options o;
    o.transport = k.transport;
    o.devices = k.devices;
    // The server comes first because the client needs its port, and at the end of the round the
    // client is destroyed before it.
    FakeServer fs(o);
    Client c(fs.port(), k.transport);
    ASSERT_EQ(dravexc_client_connect(c.get()), 0);
    ASSERT_EQ(dravexc_client_get_devlist(c.get()), 0) << dravexc_error_str();
    // The exact count is required before the loop, which indexes devinfo by the number of devices
    // served.
    ASSERT_EQ(c->devinfo_count, (int)k.devices.size());
    for (size_t i = 0; i < k.devices.size(); i++) {
      EXPECT_EQ(c->devinfo[i].addr.interf, k.devices[i].interf);
      EXPECT_EQ(c->devinfo[i].addr.index, k.devices[i].index);
      // The robot part of a listed address is the port of the server it came from, not a value
      // taken from the device table.
      EXPECT_EQ(c->devinfo[i].addr.robot, (uint32_t)fs.port());
      // Converting to std::string compares the characters, not the pointers; the fatal check keeps
      // a long list from printing one failure per device.
      ASSERT_EQ(std::string(c->devinfo[i].drivername), k.devices[i].driver);
    }
  }
}

// Driver names are fetched by a request of their own. When that one is refused, the whole call
// fails, although the server does know both devices.
TEST(DeviceList, FailsWhenADriverIsUnknown) {
  FakeServer fs(FakeServer::kTcp, GpsAndLaser());
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DRIVERINFO,
            [](const Received& r) { return Answer{{dravex_test::Nack(r.msg)}}; });
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  EXPECT_EQ(dravexc_client_get_devlist(c.get()), -1);
  EXPECT_STREQ(dravexc_error_str(), "failed to get response");
}

// The probe program, as the end-to-end tests run it.
std::string RunProbe(const std::string& args, int* status) {
  // If popen() fails, the result stays empty and *status is not written, which is why callers
  // start it at -1.
  std::string out;
  // The probe's stderr is discarded, so the tests compare its standard output alone.
  FILE* p = popen((std::string(DRAVEX_PROBE) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  // A line longer than 255 characters arrives in several pieces, which the appending joins again.
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

TEST(DeviceList, ProbeListsTheDevices) {
  for (FakeServer::Transport t : {FakeServer::kTcp, FakeServer::kUdp}) {
    FakeServer fs(t, GpsAndLaser());
    int status = -1;
    std::string out = RunProbe(std::string(t == FakeServer::kUdp ? "-u " : "") +
                                   "127.0.0.1 " + std::to_string(fs.port()) +
                                   " list",
                               &status);
    // This is the wait status from pclose(): 0 means that the probe ended by itself with exit code
    // 0.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "gps:0 dummy\nlaser:0 dummy\n");
  }
}

// One data request is answered with an acknowledgement, the same ranges message twice and a sync.
// The four lines expected below are therefore two such answers, matching the 2 on the command
// line.
TEST(DeviceList, ProbeReadsADevice) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_RANGER_CODE, 1, "urg"}});
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
            [](const Received& r) {
              WireMsg data = Ranges(1, {1.5});
              return Answer{{Ack(r.msg), data, data, dravex_test::Sync()}};
            });
  int status = -1;
  std::string out = RunProbe(
      "127.0.0.1 " + std::to_string(fs.port()) + " read ranger:1 2", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "data ranger:1 1\ndata ranger:1 1\ndata ranger:1 1\ndata ranger:1 1\n");
  // Opened, then closed at the end.
  EXPECT_EQ(fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DEV).size(), 2u);
}

TEST(Subscription, OpensAndClosesTheDevice) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_RANGER_CODE, 2, "urg"}});
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  std::vector<Seen> log;
  LogProxy p;
  InitLogProxy(&p, c.get(), 2, &log);
  ASSERT_EQ(dravexc_device_subscribe(&p.dev, DRAVEX_OPEN_MODE), 0);
  EXPECT_EQ(p.dev.subscribed, 1);
  // The request carries no driver name (see the count of 0 below), so this one was taken from the
  // server's reply.
  EXPECT_STREQ(p.dev.driver_name, "urg");
  ASSERT_EQ(dravexc_device_unsubscribe(&p.dev), 0);
  EXPECT_EQ(p.dev.subscribed, 0);

  auto reqs = fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DEV);
  ASSERT_EQ(reqs.size(), 2u);
  // The expected access of each request in order of arrival: first the opening one, then the
  // closing one.
  uint8_t modes[] = {DRAVEX_OPEN_MODE, DRAVEX_CLOSE_MODE};
  for (int i = 0; i < 2; i++) {
    dravex_device_req_t r{};
    ASSERT_TRUE(reqs[i].msg.Decode(&r));
    EXPECT_EQ(r.addr.interf, DRAVEX_RANGER_CODE);
    EXPECT_EQ(r.addr.index, 2);
    EXPECT_EQ(r.access, modes[i]);
    EXPECT_EQ(r.driver_name_count, 0u);
  }
  dravexc_device_term(&p.dev);
}

// A subscription can fail in two ways: the server refuses the request, or it acknowledges it but
// reports another access than the one asked for.
TEST(Subscription, FailsUnlessTheAccessIsGranted) {
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_RANGER_CODE, 0, "urg"}});
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  char name[64] = "";
  // Unknown device: a refusal.
  EXPECT_EQ(dravexc_client_subscribe(c.get(), DRAVEX_RANGER_CODE, 5,
                                     DRAVEX_OPEN_MODE, name, sizeof name),
            -1);
  EXPECT_STREQ(dravexc_error_str(), "failed to get response");
  // A driver whose set-up failed: acknowledged with the error mode.
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
            [](const Received& r) {
              // The request is decoded into the reply, so the address is echoed as sent and only
              // the access differs.
              dravex_device_req_t rep{};
              r.msg.Decode(&rep);
              rep.access = DRAVEX_ERROR_MODE;
              return Answer{{Ack(r.msg, &rep)}};
            });
  EXPECT_EQ(dravexc_client_subscribe(c.get(), DRAVEX_RANGER_CODE, 0,
                                     DRAVEX_OPEN_MODE, name, sizeof name),
            -1);
  // The acknowledgement alone is not enough: the client compares the modes, here 1 for open and 3
  // for error.
  EXPECT_STREQ(dravexc_error_str(), "requested [1] access, but got [3] access");
}

TEST(ServerRequests, CarryTheirValues) {
  FakeServer fs(FakeServer::kTcp);
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  ASSERT_EQ(dravexc_client_datamode(c.get(), DRAVEX_DATAMODE_PUSH), 0);
  EXPECT_EQ(c->data_mode, DRAVEX_DATAMODE_PUSH);
  // The arguments are, in order, interface, index, type, subtype and replace flag, as the decoded
  // request shows below.
  ASSERT_EQ(dravexc_client_set_replace_rule(c.get(), 62, 1, 1, 2, 1), 0);

  auto modes = fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DATAMODE);
  ASSERT_EQ(modes.size(), 2u);  // pull at connect, then push
  dravex_device_datamode_req_t m{};
  ASSERT_TRUE(modes[1].msg.Decode(&m));
  EXPECT_EQ(m.mode, DRAVEX_DATAMODE_PUSH);
  auto rules = fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_ADD_REPLACE_RULE);
  ASSERT_EQ(rules.size(), 1u);
  dravex_device_set_replace_rule_req_t r{};
  ASSERT_TRUE(rules[0].msg.Decode(&r));
  EXPECT_EQ(r.interf, 62);
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.subtype, 2);
  EXPECT_EQ(r.replace, 1);
  // Push mode sends no data request.
  EXPECT_EQ(dravexc_client_requestdata(c.get()), 0);
  EXPECT_TRUE(fs.Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DATA).empty());
}

}  // namespace
}  // namespace dravexc_test
