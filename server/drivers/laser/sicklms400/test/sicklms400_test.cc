// The LMS400 driver in process against a scanner played on a loopback
// listener: the set-up's calls, scans, each request and its refusals, the
// password, and a link that goes away and comes back.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/lms400_emulator.h"
#include "dravex_test/wait.h"
#include "sicklms400.h"

namespace {

using dravex_test::Lms400Emulator;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Strips the arguments, so that a test can compare the order of a whole run of calls in one
// expectation.
std::vector<std::string> Names(const std::vector<Lms400Emulator::Call>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

// The emulator records arguments as text. A missing one becomes NAN, which equals nothing and lies
// near nothing, so the expectation fails instead of reading past the end of the list.
double Arg(const Lms400Emulator::Call& c, size_t i) {
  return i < c.args.size() ? atof(c.args[i].c_str()) : NAN;
}

// The order of the members matters: scanner holds a reference to net, so net is built before it
// and destroyed after it. diag comes first and goes last, which leaves the capture in place while
// the harness is taken down.
struct Lms400Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::TcpListenerPeer net;
  Lms400Emulator scanner{net};
  dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE);

  // Registration has to come before Configure, because the configuration asks for the driver by
  // its name.
  void SetUp() override {
    ASSERT_TRUE(net.ok());
    sicklms400_Register(driverTable);
  }
  // The keys are pasted as raw lines just before the closing brace, so each one must end with its
  // own newline.
  bool Configure(const std::string& keys = "") {
    return h.Configure("driver {\n  name = sicklms400\n  provides = [laser:0]\n"
                       "  hostname = \"127.0.0.1\"\n  port = " + std::to_string(net.Port()) +
                       "\n" + keys + "}\n");
  }
  // Subscribed and measuring, with the calls of the set-up forgotten.
  void Start(TestClient& c, const std::string& keys = "  password = \"s3cret\"\n") {
    // Matches the password in the default keys. A test that passes other keys without a password
    // makes the driver skip the login, whatever is set here.
    scanner.SetPassword("s3cret");
    ASSERT_TRUE(Configure(keys));
    ASSERT_EQ(c.Subscribe(laser), 0);
    ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, 30.0));
    // A scan can only arrive after StartMeasurement, the last call of the set-up, so clearing at
    // this point leaves nothing of the set-up to turn up later in a test's list.
    scanner.ClearCalls();
  }
  // The answer's type, with no second answer after it.
  int Answer(TestClient& c, uint8_t subtype, void* body = nullptr, size_t len = 0,
             MessagePtr* out = nullptr) {
    // No answer at all gives -1, so a request left hanging fails the caller's comparison with ACK
    // or NACK.
    MessagePtr m = c.Request(laser, subtype, body, len);
    if (!m) return -1;
    // A handler that answers twice would otherwise go unnoticed. Both kinds are watched, since an
    // ACK followed by a NACK is as wrong as two ACKs. Each call therefore costs about 0.2 seconds.
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_RESP_ACK, subtype, 0.1));
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_RESP_NACK, subtype, 0.1));
    int type = m->GetHeader()->type;
    if (out) *out = std::move(m);
    return type;
  }
};

// Pins the full order of the set-up: measuring is stopped first, the login comes before the filter
// calls, and measuring starts only once everything is configured. Ranges travel in millimetres and
// are published in metres, so 2999 becomes 2.999.
TEST_F(Lms400Driver, SetUpConfiguresTheScannerAndScansArrive) {
  scanner.SetPassword("s3cret");
  scanner.SetRanges({1000, 1500, 2999});
  ASSERT_TRUE(Configure("  password = \"s3cret\"\n  mean_filter_parameter = 5\n"
                        "  range_filter_parameters = [800 900]\n  filter = 3\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
  ASSERT_TRUE(m);
  auto* scan = static_cast<dravex_laser_data_t*>(m->GetPayload());
  ASSERT_EQ(scan->ranges_count, 3u);
  EXPECT_FLOAT_EQ(scan->ranges[0], 1.0f);
  EXPECT_FLOAT_EQ(scan->ranges[2], 2.999f);
  EXPECT_NEAR(scan->min_angle, 55 * M_PI / 180, 1e-6);

  auto calls = scanner.Calls();
  std::vector<std::string> expected = {
      "Connect",         "StopMeasurement",     "SetUserLevel",
      "SetMeanFilterParameters", "SetRangeFilterParameters", "EnableFilters",
      "EnableRIS",       "SetResolutionAndFrequency", "StartMeasurement"};
  EXPECT_EQ(Names(calls), expected);
  // The comparison above does not end the test when it fails, so the size is asserted before the
  // list is indexed.
  ASSERT_EQ(calls.size(), expected.size());
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"4", "s3cret"}));
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"5"}));
  EXPECT_EQ(Arg(calls[4], 0), 800);
  EXPECT_EQ(Arg(calls[4], 1), 900);
  EXPECT_EQ(calls[5].args, (std::vector<std::string>{"3"}));
  EXPECT_EQ(calls[6].args, (std::vector<std::string>{"1"}));
  // The keys give no geometry, so these are the driver's defaults: 360 Hz, 0.25 degree steps, a
  // start at 55 degrees and a field 70 degrees wide.
  EXPECT_EQ(Arg(calls[7], 0), 360);
  EXPECT_EQ(Arg(calls[7], 1), 0.25);
  EXPECT_EQ(Arg(calls[7], 2), 55);
  EXPECT_EQ(Arg(calls[7], 3), 70);
  EXPECT_EQ(calls[8].args, (std::vector<std::string>{"1"}));
}

TEST_F(Lms400Driver, ARefusedConnectionFailsTheSetUp) {
  scanner.Refuse("Connect");
  ASSERT_TRUE(Configure());
  TestClient c(h);
  c.Subscribe(laser);
  // The port is taken from the listener at run time, so the expected line has to be put together
  // here.
  std::string text = "error   : > Connecting to SICK LMS400 on [127.0.0.1:" +
                     std::to_string(net.Port()) + "]...[failed!]\n";
  ASSERT_TRUE(diag.WaitFor(text));
  // The set-up ends at the failed connection: no later call may reach the scanner and no scan may
  // be published.
  EXPECT_EQ(scanner.Count("StartMeasurement"), 0);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 0.3));
}

TEST_F(Lms400Driver, SetConfigurationAsksForDegrees) {
  TestClient c(h);
  Start(c);
  dravex_laser_config_t conf{};
  // Clients speak radians, the protocol degrees. 0.9599 is about 55.0 degrees and 2.1817 about
  // 125.0. The protocol takes a start and a width, not two ends, so the last argument expected
  // below is 125 - 55 = 70.
  conf.min_angle = 0.9599f;
  conf.max_angle = 2.1817f;
  conf.resolution = (float)(0.5 * M_PI / 180);
  conf.scanning_frequency = 500;
  conf.intensity = 0;
  MessagePtr m;
  ASSERT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_CONFIG, &conf, sizeof conf, &m),
            DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetHeader()->size, 0u);
  auto set = scanner.CallsOf("SetResolutionAndFrequency");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NEAR(Arg(set[0], 0), 500, 1e-3);
  EXPECT_NEAR(Arg(set[0], 1), 0.5, 1e-4);
  EXPECT_NEAR(Arg(set[0], 2), 55.0, 0.01);
  EXPECT_NEAR(Arg(set[0], 3), 70.0, 0.01);
  // A new geometry needs measuring stopped and a fresh login first, in this order, and measuring
  // is started again afterwards.
  EXPECT_EQ(Names(scanner.Calls()),
            (std::vector<std::string>{"StopMeasurement", "SetUserLevel",
                                      "SetResolutionAndFrequency", "StartMeasurement"}));
  // The intensity flag of the request is not part of SetResolutionAndFrequency. It takes effect
  // through the argument of the restart, here 0 where the set-up had 1.
  EXPECT_EQ(scanner.CallsOf("StartMeasurement")[0].args, (std::vector<std::string>{"0"}));

  scanner.Refuse("SetResolutionAndFrequency");
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_CONFIG, &conf, sizeof conf), DRAVEX_MSGTYPE_RESP_NACK);
  // The first refusal is lifted before the next is set, so that the second NACK can only come from
  // the login.
  scanner.Refuse("SetResolutionAndFrequency", false);
  scanner.Refuse("SetUserLevel");
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_CONFIG, &conf, sizeof conf), DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("s3cret"), 0);
  // A body too short for the record is refused.
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_CONFIG, &conf, 4), DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(Lms400Driver, GetConfigurationReportsTheScannersAngles) {
  // The set-up sends its own 360 Hz and 55 degrees after this, yet the answer must show these
  // values: it comes from the scanner's report, not from what the driver last asked for. Start 60
  // plus width 60 gives the 120 degrees expected as max_angle.
  scanner.SetConfiguration(500, 0.5, 60, 60);
  TestClient c(h);
  Start(c);
  MessagePtr m;
  ASSERT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_CONFIG, nullptr, 0, &m), DRAVEX_MSGTYPE_RESP_ACK);
  // Pins the size of the record as clients receive it, so a change to its layout shows up here.
  EXPECT_EQ(m->GetHeader()->size, 28u);
  auto* conf = static_cast<dravex_laser_config_t*>(m->GetPayload());
  EXPECT_FLOAT_EQ(conf->max_range, 3.0f);
  EXPECT_FLOAT_EQ(conf->range_res, 1.0f);
  EXPECT_EQ(conf->intensity, 1);
  EXPECT_NEAR(conf->min_angle, 60 * M_PI / 180, 1e-6);
  EXPECT_NEAR(conf->max_angle, 120 * M_PI / 180, 1e-6);
  EXPECT_NEAR(conf->resolution, 0.5 * M_PI / 180, 1e-6);
  EXPECT_FLOAT_EQ(conf->scanning_frequency, 500);

  MessagePtr g;
  ASSERT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_GEOM, nullptr, 0, &g), DRAVEX_MSGTYPE_RESP_ACK);
  auto* geom = static_cast<dravex_laser_geom_t*>(g->GetPayload());
  EXPECT_DOUBLE_EQ(geom->size.width, 0.15);
  EXPECT_DOUBLE_EQ(geom->size.length, 0.15);
}

TEST_F(Lms400Driver, IdentityIsTheMacAddressesLastThreeBytes) {
  TestClient c(h);
  Start(c);
  // The serial is the last three groups read as one number, high byte first: 0a, 1b, 2c give
  // 0x0a1b2c. Hexadecimal digits count in either case. Too few groups, a one-digit group, another
  // separator and a non-hexadecimal digit are each refused, and the last case has a good address
  // but a scanner that won't give it.
  struct Case {
    const char* mac;
    bool refused;
    int type;
    uint32_t serial;
  } cases[] = {
      {"12:34:56:0a:1b:2c", false, DRAVEX_MSGTYPE_RESP_ACK, 0x0a1b2c},
      {"00:06:77:FF:FF:FF", false, DRAVEX_MSGTYPE_RESP_ACK, 0xffffff},
      {"12:34", false, DRAVEX_MSGTYPE_RESP_NACK, 0},
      {"12:34:56:0a:1b:2", false, DRAVEX_MSGTYPE_RESP_NACK, 0},
      {"12-34-56-0a-1b-2c", false, DRAVEX_MSGTYPE_RESP_NACK, 0},
      {"12:34:56:0a:1b:zz", false, DRAVEX_MSGTYPE_RESP_NACK, 0},
      {"12:34:56:0a:1b:2c", true, DRAVEX_MSGTYPE_RESP_NACK, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mac);
    scanner.SetMac(k.mac);
    // Called in every round, with false for all but the last, so the refusal applies to that case
    // alone.
    scanner.Refuse("GetMACAddress", k.refused);
    MessagePtr m;
    ASSERT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_ID, nullptr, 0, &m), k.type);
    if (k.type == DRAVEX_MSGTYPE_RESP_ACK) {
      EXPECT_EQ(static_cast<dravex_laser_id_req_t*>(m->GetPayload())->serial_number, k.serial);
    }
  }
  // Measuring was stopped for each question and started again.
  EXPECT_EQ(scanner.Count("StopMeasurement"), 7);
  // Seven cases give seven pairs, the failed ones included: a question that ends in a NACK must
  // still put measuring back on.
  EXPECT_EQ(scanner.Count("StartMeasurement"), 7);
}

TEST_F(Lms400Driver, SetFilterByParameterCount) {
  TestClient c(h);
  Start(c, "  password = \"s3cret\"\n  mean_filter_parameter = 7\n");
  // The parameter count decides how the values are read: one is a mean width, two are range
  // limits, three are limits followed by a mean. Limits in falling order (800, 700) and a mean of
  // 201 are left out without an error. With two parameters the mean filter is still set, although
  // the request carries no value for it.
  struct Case {
    uint32_t count;
    float p[3];
    std::vector<std::string> calls;
    const char* warning;
  } cases[] = {
      {2, {800, 700, 0}, {"StopMeasurement", "SetMeanFilterParameters", "EnableFilters",
                          "StartMeasurement"}, nullptr},
      {2, {800, 900, 0}, {"StopMeasurement", "SetRangeFilterParameters",
                          "SetMeanFilterParameters", "EnableFilters", "StartMeasurement"}, nullptr},
      {1, {4.6f, 0, 0}, {"StopMeasurement", "SetMeanFilterParameters", "EnableFilters",
                         "StartMeasurement"}, nullptr},
      {1, {201, 0, 0}, {"StopMeasurement", "EnableFilters", "StartMeasurement"}, nullptr},
      {3, {700, 3000, 12.4f}, {"StopMeasurement", "SetRangeFilterParameters",
                               "SetMeanFilterParameters", "EnableFilters", "StartMeasurement"},
       nullptr},
      {4, {800, 900, 5}, {"StopMeasurement", "EnableFilters", "StartMeasurement"},
       "warning : > LMS400 doesn't support more than 3 filter parameters.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.count << " " << k.p[0] << " " << k.p[1]);
    scanner.ClearCalls();
    diag.Clear();
    dravex_laser_filter_req_t f{};
    f.filter_type = 2;
    f.parameters_count = k.count;
    // Only three values are filled in, even for the case that claims four. The zero initialisation
    // of f covers the rest.
    for (int i = 0; i < 3; ++i) f.parameters[i] = k.p[i];
    // Skipped parameters do not turn the answer into a NACK. It depends on whether the filter
    // selection itself succeeds, as the refusal at the end of this test shows.
    EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_FILTER, &f, sizeof f), DRAVEX_MSGTYPE_RESP_ACK);
    EXPECT_EQ(Names(scanner.Calls()), k.calls);
    EXPECT_EQ(scanner.CallsOf("EnableFilters")[0].args, (std::vector<std::string>{"2"}));
    if (k.warning) {
      EXPECT_EQ(diag.Count(k.warning), 1);
    }
  }
  auto mean = scanner.CallsOf("SetMeanFilterParameters");
  EXPECT_TRUE(mean.empty());  // the last case had none
  // A refused selection is refused to the client.
  scanner.Refuse("EnableFilters");
  dravex_laser_filter_req_t f{};
  f.parameters_count = 0;
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_FILTER, &f, sizeof f), DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(Lms400Driver, WithoutAPasswordFiltersStayOff) {
  TestClient c(h);
  Start(c, "");
  // Start clears the recorded calls but not the diagnostics, so the warning of the set-up can
  // still be counted here.
  EXPECT_EQ(diag.Count("warning : > Userlevel 3 password not given. Filter(s) disabled!\n"), 1);
  dravex_laser_filter_req_t f{};
  f.parameters_count = 1;
  f.parameters[0] = 5;
  // Filters need the login, so the request is refused before anything is sent. Its warning has a
  // different text from that of the set-up, which lets the two be counted apart.
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_SET_FILTER, &f, sizeof f), DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("warning : > Userlevel 3 password not given or invalid. "
                       "Filter(s) disabled!\n"),
            1);
  EXPECT_EQ(scanner.Count("EnableFilters"), 0);
  // Without a password no login is even tried. The set-up's calls were cleared, so this count
  // covers the request alone.
  EXPECT_EQ(scanner.Count("SetUserLevel"), 0);
}

TEST_F(Lms400Driver, ThePasswordIsNeverPrinted) {
  // The login fails here, which covers the error path as well. It does not end the set-up: scans
  // still arrive.
  scanner.SetPassword("other");  // refused at the set-up
  ASSERT_TRUE(Configure("  password = \"s3cret\"\n  debug = 9\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser));
  // Shows that the password really went through the driver, so that it had a chance to be printed.
  EXPECT_EQ(scanner.CallsOf("SetUserLevel").at(0).args.at(1), "s3cret");
  // Without this check and the next, the loop below would also pass on a run that printed nothing
  // at all.
  EXPECT_GT(diag.Count("lms400_cola: > SetUserLevel"), 0);  // the debug output is on
  EXPECT_GT(diag.Count("'Service'"), 0);
  for (const std::string& line : diag.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("733363726574"), std::string::npos) << line;  // nor its wire form
  }
}

TEST_F(Lms400Driver, PowerSwitchesMeasuring) {
  TestClient c(h);
  Start(c);
  dravex_laser_power_req_t off{0}, on{1};
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_POWER, &off, sizeof off), DRAVEX_MSGTYPE_RESP_ACK);
  // The ACK must come after the scanner has stopped, so there is no waiting here.
  EXPECT_FALSE(scanner.Measuring());
  // Scans published before the stop may still be queued at the client and would break the check
  // for silence.
  c.Drain();
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 0.3));
  // Requests go on while measuring is off, and restart nothing.
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_ID), DRAVEX_MSGTYPE_RESP_ACK);
  // An identity request normally ends by starting measuring again. With the power off it must
  // leave the scanner stopped.
  EXPECT_EQ(scanner.Count("StartMeasurement"), 0);
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_POWER, &on, sizeof on), DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser));
}

TEST_F(Lms400Driver, ALostLinkIsBroughtBack) {
  TestClient c(h);
  Start(c);
  scanner.Stop();
  // Requests are still answered while the scanner is away.
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_GEOM), DRAVEX_MSGTYPE_RESP_ACK);
  // The geometry needs no scanner, but the identity does: without a link it has to be refused
  // promptly, not left open until the link is back.
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_ID), DRAVEX_MSGTYPE_RESP_NACK);
  ASSERT_TRUE(scanner.Start());
  c.Drain();
  // The link is tried again every second, and each try waits for its
  // answers: a loaded machine may take a while.
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, 30.0));
  // A reconnection only connects and starts measuring. Login, filters and resolution are not sent
  // again.
  EXPECT_EQ(Names(scanner.Calls()),
            (std::vector<std::string>{"Connect", "StartMeasurement"}));

  // The same when the scanner drops the line in the middle of a request.
  scanner.ClearCalls();
  // Here the link breaks while the worker is waiting for a reply. The client must still get its
  // one answer, and scans must resume without a new subscription.
  scanner.DropOn("GetMACAddress");
  EXPECT_EQ(Answer(c, DRAVEX_LASER_REQ_GET_ID), DRAVEX_MSGTYPE_RESP_NACK);
  c.Drain();
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, 30.0));
}

// A protocol object of the test's own: scans as the test queues them.
struct FakeProtocol : Lms400Protocol {
  // Borrowed from the test, which keeps the queue alive. The driver's worker takes entries from
  // it, so the test must not touch it while the driver runs.
  std::vector<uint32_t>* counts;
  explicit FakeProtocol(std::vector<uint32_t>* c) : counts(c) {}
  int Connect() override { return 0; }
  int Disconnect() override { return 0; }
  int StopMeasurement() override { return 0; }
  int StartMeasurement(bool) override { return 0; }
  int SetUserLevel(int8_t, const char*) override { return -1; }
  int SetMeanFilterParameters(int) override { return 0; }
  int SetRangeFilterParameters(float*) override { return 0; }
  int EnableFilters(int) override { return 1; }
  int EnableRIS(int) override { return 0; }
  int SetResolutionAndFrequency(float, float, float, float) override { return 0; }
  dravex_laser_data_t ReadMeasurement() override {
    dravex_laser_data_t s{};
    // An empty queue reads as "no scan", which is different from a scan with zero readings.
    s.ranges_count = LMS400_NO_SCAN;
    if (!counts->empty()) {
      uint32_t n = counts->front();
      counts->erase(counts->begin());
      s.ranges_count = n;
      // A count of 0 still asks for one float, because calloc of zero bytes may return null.
      if (n != LMS400_NO_SCAN) s.ranges = (float*)calloc(n ? n : 1, sizeof(float));
    }
    return s;
  }
  dravex_laser_config_t GetConfiguration() override { return {}; }
  int GetMACAddress(char**) override { return -1; }
  int TerminateConfiguration() override { return 0; }
  bool IsConnected() const override { return true; }
};

TEST(Lms400NoScan, AReadWithoutAScanPublishesNothing) {
  dravex_test::DriverHarness h;
  sicklms400_Register(driverTable);
  // Each real scan follows a read without one. If such a read were published, a or b below would
  // carry the wrong count.
  std::vector<uint32_t> counts = {LMS400_NO_SCAN, 4, LMS400_NO_SCAN, 2};
  // The factory is static and therefore shared by every test in the process. It captures counts by
  // reference, so it must be reset before this function ends.
  SickLMS400::protocol_factory = [&](const char*, int, int) { return new FakeProtocol(&counts); };
  ASSERT_TRUE(h.Configure("driver {\n  name = sicklms400\n  provides = [laser:0]\n"
                          "  hostname = \"127.0.0.1\"\n}\n"));
  dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  MessagePtr a = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
  MessagePtr b = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<dravex_laser_data_t*>(a->GetPayload())->ranges_count, 4u);
  EXPECT_EQ(static_cast<dravex_laser_data_t*>(b->GetPayload())->ranges_count, 2u);
  c.Unsubscribe(laser);
  // counts is declared after h and is destroyed before it, so the worker that reads from it has to
  // be stopped here and not by the harness's destructor.
  h.GetDriver(laser)->Terminate();
  SickLMS400::protocol_factory = nullptr;
}

TEST(Lms400Scan, FramesThatAreNotScansAreRefused) {
  // After the first number come the start angle, the step, the reading count with that many
  // ranges, and the intensity count with its values. Intensities may be absent, but if present
  // there must be one per reading. The count is checked against what the text holds, so 99999999
  // is refused.
  struct Case {
    const char* text;
    bool ok;
    uint32_t count;
  } cases[] = {
      {"SCAN 7 55 0.25 3 1000 2000 3000 0", true, 3},
      {"SCAN 7 55 0.25 2 1000 2000 2 10 255", true, 2},
      {"SCAN 7 55 0.25 0 0", true, 0},
      {"SCAN 7 55 0.25 3 1000 2000 0", false, 0},       // a reading short
      {"SCAN 7 55 0.25 2 1000 2000 1 10", false, 0},     // intensities not one per reading
      {"SCAN 7 55 0.25 2 1000 2000 2 10 256", false, 0}, // intensity out of range
      {"SCAN 7 55 0.25 99999999 0", false, 0},
      {"SCAN 7 55 x 1 1000 0", false, 0},
      {"SCAN 7 55 0.25 1 -5 0", false, 0},
      {"SCAN 7 55 0.25 1 nan 0", false, 0},
      {"SCAN", false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Left uninitialised: ParseScan has to set ranges_count itself even when it refuses the text.
    // LMS400_NO_SCAN then tells a refusal from a valid scan with 0 readings.
    dravex_laser_data_t s;
    ASSERT_EQ(lms400_cola::ParseScan(k.text, &s), k.ok);
    if (!k.ok) {
      EXPECT_EQ(s.ranges_count, LMS400_NO_SCAN);
      continue;
    }
    EXPECT_EQ(s.ranges_count, k.count);
    if (k.count == 3) {
      EXPECT_FLOAT_EQ(s.ranges[2], 3.0f);
      // Three readings span two steps: 55 + 2 * 0.25 = 55.5 degrees.
      EXPECT_NEAR(s.max_angle, 55.5 * M_PI / 180, 1e-6);
    }
    if (s.intensity_count) {
      // 255 is the highest intensity accepted; the table also has 256, which is refused.
      EXPECT_EQ(s.intensity[1], 255);
    }
    dravex_laser_data_t_cleanup(&s);
  }
}

}  // namespace
