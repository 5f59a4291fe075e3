// The RS4 driver in process against a scanner played on a pseudo-terminal:
// the readings and their order, the scan-point and baud settings, a silent
// line, a damaged telegram, a port that does not open, and the requests.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/rs4_emulator.h"
#include "dravex_test/wait.h"
#include "rs4leuze.h"

namespace {

using dravex_test::MessagePtr;
using dravex_test::Rs4Telegram;
using dravex_test::TestClient;

// Seconds since t0, on a clock that does not jump when the system time is set.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Readings 03 E9 (1000 mm once the lowest bit is dropped), then 1 mm more
// each.
std::vector<uint16_t> Readings(int n, uint16_t first = 0x03E9) {
  std::vector<uint16_t> r;
  // The step is 2 because the driver drops the lowest bit: 03E9 (1001) reads as 1000 mm, 03EB
  // (1003) as 1002 mm.
  for (int i = 0; i < n; ++i) r.push_back((uint16_t)(first + 2 * i));
  return r;
}

// Fixture with one harness and one played scanner per test. The scanner refers to dev, so dev has
// to be declared before it.
struct Rs4Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  dravex_test::Rs4Emulator scanner{dev};
  dravex_devaddr_t laser = h.Addr(DRAVEX_LASER_CODE);

  void SetUp() override {
    ASSERT_TRUE(dev.ok());
    // Must come before Configure, which looks the driver up by name.
    rs4leuze_Register(driverTable);
  }
  // An empty port stands for the pseudo-terminal of dev. The closing brace follows keys directly,
  // so each setting in keys brings its own newline.
  bool Configure(const std::string& keys, const std::string& port = "") {
    return h.Configure("driver {\n  name = rs4leuze\n  provides = [laser:0]\n  port = \"" +
                       (port.empty() ? dev.SlavePath() : port) + "\"\n" + keys + "}\n");
  }
  // The next scan; its ranges copied out.
  bool NextScan(TestClient& c, dravex_laser_data_t* scan, std::vector<float>* ranges,
                double timeout = 5.0) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser, timeout);
    if (!m) return false;
    *scan = *static_cast<dravex_laser_data_t*>(m->GetPayload());
    // The payload's ranges pointer is good only while the message is held. The values are copied
    // out and the pointers cleared, so that a caller cannot follow them after m is gone.
    ranges->assign(scan->ranges, scan->ranges + scan->ranges_count);
    scan->ranges = nullptr;
    scan->intensity = nullptr;
    return true;
  }
};

// Runs each row through a fresh driver. The flags cover the variable part of the header: 0 adds no
// bytes, 0x02 one, 0x20 eight, and 0x23 ten (two for the low bits, eight for 0x20). A wrong skip
// would shift the bytes and break the separator check or the readings.
TEST(Rs4Scans, EachSettingCarriesTheTelegramsReadings) {
  struct Case {
    const char* keys;
    uint8_t flags;
    uint32_t count;
    float resolution;
    bool inverted;
    const char* warning;
  };
  const Case cases[] = {
      {"", 0, 133, 0.025132741f, true, nullptr},
      {"scan_points = 176\ninvert_data = 0\n", 0x23, 177, 0.018849555f, false, nullptr},
      {"scan_points = 528\n", 0x02, 529, 0.0062831854f, true, nullptr},
      {"scan_points = 100\n", 0x20, 133, 0.025132741f, true,
       "warning : ignoring invalid scan points 100\n"},
  };
  dravex_test::CapturedDiagnostics diag;
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  dravex_test::Rs4Emulator scanner(dev);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    // A new harness per row, since the settings are read when the driver is built; the terminal
    // and the scanner are shared by the rows.
    dravex_test::DriverHarness local;
    dravex_devaddr_t laser = local.Addr(DRAVEX_LASER_CODE);
    rs4leuze_Register(driverTable);
    // Cleared before Configure, because the constructor gives the warning that is counted below.
    diag.Clear();
    ASSERT_TRUE(local.Configure("driver {\n  name = rs4leuze\n  provides = [laser:0]\n"
                                "  port = \"" + dev.SlavePath() + "\"\n" + k.keys + "}\n"));
    // A telegram does not state its number of readings, so its length has to match what the driver
    // derives from scan_points.
    scanner.SetTelegram(Rs4Telegram(Readings((int)k.count), k.flags));
    if (k.warning) {
      EXPECT_EQ(diag.Count(k.warning), 1);
    }
    TestClient c(local);
    ASSERT_EQ(c.Subscribe(laser), 0);
    MessagePtr s = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, laser);
    ASSERT_TRUE(s);
    const dravex_laser_data_t& scan = *static_cast<dravex_laser_data_t*>(s->GetPayload());
    std::vector<float> r(scan.ranges, scan.ranges + scan.ranges_count);
    ASSERT_EQ(scan.ranges_count, k.count);
    ASSERT_EQ(r.size(), k.count);
    EXPECT_FLOAT_EQ(scan.resolution, k.resolution);
    EXPECT_FLOAT_EQ(scan.min_angle, (float)(-5.04 * M_PI / 180));
    EXPECT_FLOAT_EQ(scan.max_angle, (float)(185.04 * M_PI / 180));
    EXPECT_FLOAT_EQ(scan.max_range, 50.0f);
    // For 133 readings the last is 1000 + 2 * 132 = 1264 mm, so 1.264 m.
    float first = 1.0f, last = (1000 + 2 * (k.count - 1)) / 1000.0f;
    // With inversion the first reading of the telegram lands at the highest index and the last one
    // at index 0.
    EXPECT_FLOAT_EQ(r[k.inverted ? k.count - 1 : 0], first);
    EXPECT_FLOAT_EQ(r[k.inverted ? 0 : k.count - 1], last);

    MessagePtr m = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    auto* conf = static_cast<dravex_laser_config_t*>(m->GetPayload());
    // The configuration reply must agree with the scan, as both come from the same setting.
    EXPECT_FLOAT_EQ(conf->resolution, k.resolution);
    EXPECT_FLOAT_EQ(conf->max_range, 50.0f);
    EXPECT_FLOAT_EQ(conf->range_res, 0.01f);
  }
}

// The pose is given as two lengths and an angle in degrees, and the yaw comes back in radians: 90
// becomes pi/2.
TEST_F(Rs4Driver, GeometryReadsLengthsAndAnAngle) {
  ASSERT_TRUE(Configure("pose = [0.1 -0.2 90]\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  MessagePtr m = c.Request(laser, DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* g = static_cast<dravex_laser_geom_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(g->pose.x, 0.1);
  EXPECT_DOUBLE_EQ(g->pose.y, -0.2);
  EXPECT_NEAR(g->pose.yaw, M_PI / 2, 1e-12);
  EXPECT_DOUBLE_EQ(g->size.width, 0.05);
  EXPECT_DOUBLE_EQ(g->size.length, 0.05);
  // Nothing else is answered.
  m = c.Request(laser, DRAVEX_LASER_REQ_POWER);
  ASSERT_TRUE(m);
  // ProcessMessage returns -1 for a request it does not know, which reaches the client as a NACK.
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(Rs4Driver, TheLineRunsAtTheConfiguredRate) {
  struct termios before = dev.Settings();
  // If the terminal already ran at 57600, the check below would pass without the driver having set
  // anything.
  ASSERT_NE(cfgetospeed(&before), B57600);
  ASSERT_TRUE(Configure("baud = 1234\n"));
  // The invalid rate is reported once and replaced by 57600, the rate expected on the line.
  EXPECT_EQ(diag.Count("warning : ignoring invalid baud rate 1234\n"), 1);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  // The line is open, and so set, while the driver waits on the silent
  // scanner.
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    // Both directions at the fallback rate, eight data bits, no parity and one stop bit. It is
    // polled because the worker opens the line in its own time after the subscription.
    struct termios t = dev.Settings();
    return cfgetospeed(&t) == B57600 && cfgetispeed(&t) == B57600 &&
           (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB));
  }));
}

TEST_F(Rs4Driver, ASilentScannerGivesErrorsAndNoScans) {
  ASSERT_TRUE(Configure(""));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  const std::string lost = "error   : Laser disconnected!!!!!!!!!!!!!!!!\n";
  ASSERT_TRUE(diag.WaitFor(lost));
  auto t0 = std::chrono::steady_clock::now();
  // Each message follows a full second of waiting in runLaser, so two of them lie about a second
  // apart; 0.5 leaves room for a late first look.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return diag.Count(lost) >= 2; }));
  EXPECT_GT(Since(t0), 0.5);  // one per second, not a burst
  EXPECT_TRUE(c.Drain().empty());
  // A request is still answered between the waits.
  MessagePtr m = c.Request(laser, DRAVEX_LASER_REQ_GET_CONFIG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // Unsubscribing stops the worker promptly.
  auto t1 = std::chrono::steady_clock::now();
  ASSERT_EQ(c.Unsubscribe(laser), 0);
  h.GetDriver(laser)->Terminate();
  // The worker may be inside a one-second wait on the line when it is told to stop, hence a bound
  // somewhat above a second.
  EXPECT_LT(Since(t1), 1.5);
}

TEST_F(Rs4Driver, ADamagedTelegramIsNotPublished) {
  ASSERT_TRUE(Configure("invert_data = 0\n"));
  scanner.SetTelegram(Rs4Telegram(Readings(133)));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  dravex_laser_data_t scan;
  std::vector<float> r;
  ASSERT_TRUE(NextScan(c, &scan, &r));

  // 0xFD takes the place of the separator 0xFE, so scanRead gives up in the scan number and
  // runLaser returns 1. Scan data from before stays in Claser but is not published again.
  scanner.SetTelegram(Rs4Telegram(Readings(133, 0x0801), 0, 0xFD));
  ASSERT_TRUE(diag.WaitFor("error   : Error reading Laser message header\n"));
  // Removes scans of the good telegram that were queued before the damage, so that what follows
  // can be judged alone.
  c.Drain();
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 0.3));

  scanner.SetTelegram(Rs4Telegram(Readings(133, 0x0BB9)));
  // One bad telegram does not stop the driver: the next cycle opens the line afresh and
  // synchronises again.
  ASSERT_TRUE(NextScan(c, &scan, &r));
  EXPECT_FLOAT_EQ(r[0], 3.0f);  // 0B B9: 3000 mm
}

// A failed open skips runLaser, so nothing in the cycle waits on the line; the pause at the end of
// Main's loop is what spaces the attempts.
TEST_F(Rs4Driver, APortThatWillNotOpenIsTriedOncePerSecond) {
  ASSERT_TRUE(Configure("", "/nonexistent/rs4"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(laser), 0);
  const std::string failed = "error   : Claser, Error opening serial port\n";
  ASSERT_TRUE(diag.WaitFor(failed));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(dravex_test::WaitFor([&] { return diag.Count(failed) >= 2; }));
  EXPECT_GT(Since(t0), 0.5);
  EXPECT_EQ(diag.Count("Laser disconnected"), 0);  // nothing waited on
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, 0.2));
}

}  // namespace
