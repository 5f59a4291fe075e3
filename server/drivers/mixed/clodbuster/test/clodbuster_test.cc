// The ClodBuster driver: the PID gains, the board's packet framing, and the
// driver in process against an emulated GRASP board on a pseudo-terminal
// (encoder odometry, closed-loop and direct servo outputs, requests, a
// board that falls silent or answers badly).
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "clodbuster.h"
#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/robot_emulators.h"
#include "dravex_test/wait.h"
#include "grasppacket.h"
#include "serialline.h"

namespace {

using dravex_test::Bytes;
using dravex_test::GraspEmulator;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// One wheel turn is 2 * pi * 0.076 = 0.4775 m over 408 counts, so a count is about 1.17 mm. The
// radius and count repeat the defaults in the driver's class, so the expected poses depend on the
// two staying equal.
const double kMetresPerCount = 0.076 * 2 * M_PI / 408;
// The board's timer ticks every 1.6 us, so 125000 ticks make the worker's 0.2 s cycle.
const uint32_t kCycleTicks = 125000;  // 0.2 s

TEST(ClodBusterGains, DerivedFromThePidGains) {
  struct Case {
    float kp, ki, kd;
    const char* text;
  };
  // The expected texts fit K1 = kp + ki/(2f) + kd*f, K2 = -kp + ki/(2f) - 2*kd*f and K3 = kd*f at
  // f = 5. In the first case ki/(2f) is -2, giving -10 - 2 = -12 and 10 - 2 = 8. The third case
  // has no integral part and shows the derivative terms: 1 + 2.5, -1 - 5 and 2.5.
  const Case cases[] = {
      {-10, -20, 0, "Gain constants set to K1 = -12.000000, K2 = 8.000000, K3 = 0.000000"},
      {-5, -20, 0, "Gain constants set to K1 = -7.000000, K2 = 3.000000, K3 = 0.000000"},
      {1, 0, 0.5, "Gain constants set to K1 = 3.500000, K2 = -6.000000, K3 = 2.500000"},
  };
  for (const Case& c : cases) {
    // The capture must begin before the constructor runs, because the gains are printed during
    // construction.
    testing::internal::CaptureStdout();
    PIDGains g(c.kp, c.ki, c.kd, 5.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.text), std::string::npos) << c.text;
    EXPECT_FLOAT_EQ(g.K3(), c.kd * 5);
  }
}

TEST(GraspFraming, ReceiveSkipsJunkAndDamagedPackets) {
  dravex_test::PtyPeer dev;
  SerialLine line;
  SerialSettings s;
  ASSERT_EQ(line.Open(dev.SlavePath().c_str(), s), 0);

  GRASPPacket out;
  out.Build(0x90, 1);
  ASSERT_EQ(out.Send(line.fd()), 0);
  ASSERT_TRUE(dev.WaitWritten(5));
  // The checksum leaves out the start byte: 0x90 + 1 + 1 = 0x92.
  EXPECT_EQ(dev.Written(), (Bytes{0xFF, 0x90, 1, 1, 0x92}));

  Bytes good = GraspEmulator::Packet(0x71, {1, 2, 3});
  Bytes damaged = good;
  damaged.back() ^= 1;
  // The lone 0xFF is followed by the next packet's own 0xFF and 0x41, so the parser reads 0x41 =
  // 65 as a data count. That is over GRASP_MAX_DATA, so it moves on one byte and still finds the
  // real packet behind it.
  Bytes stream = {0x00, 0x13, 0xFF};                 // junk, a lone start
  Bytes other = GraspEmulator::Packet(0x41, {9});     // the answer to another command
  stream.insert(stream.end(), other.begin(), other.end());
  stream.insert(stream.end(), damaged.begin(), damaged.end());
  stream.insert(stream.end(), good.begin(), good.end());
  ASSERT_TRUE(dev.Send(stream, 3, 0.001));
  GRASPPacket in;
  ASSERT_EQ(in.Receive(line.fd(), 0x71), 0);
  EXPECT_EQ(in.size, 3);
  EXPECT_EQ(Bytes(in.packet, in.packet + 3), (Bytes{1, 2, 3}));

  // Nothing good within a second: the exchange fails.
  ASSERT_TRUE(dev.Send(damaged));
  // The deadline is set once when Receive starts, so a damaged packet does not extend it: the call
  // should take about the one second of the reply timeout.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(in.Receive(line.fd(), 0x71), -1);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 1.5);
}

// The member order matters: board is built on dev, and pos comes from h, so each must follow what
// it uses.
struct ClodBusterDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  GraspEmulator board{dev};
  dravex_devaddr_t pos = h.Addr(DRAVEX_POSITION2D_CODE);
  // Adding a cycle wraps 0xFFFFFF00 to 124744, yet the unsigned difference between the two
  // readings is still 125000 ticks.
  uint32_t timer = 0xFFFFFF00;  // the next reading wraps

  void SetUp() override {
    clodbuster_Register(driverTable);
    board.SetLimits(200, 50, 128);
    ASSERT_TRUE(h.Configure("driver {\n  name = clodbuster\n  provides = [position2d:0]\n"
                            "  port = \"" + dev.SlavePath() + "\"\n}\n"));
  }
  // Readings one cycle apart.
  void Readings(int n, int left, int right, int step = 0) {
    // After the loop, timer belongs to the next reading not yet queued, and the last one queued
    // had timer - kCycleTicks. For example, Readings(2, 408, 408, 408) queues 408 and then 816
    // counts.
    for (int i = 0; i < n; ++i) {
      board.QueueEncoders(left + i * step, right + i * step, timer);
      timer += kCycleTicks;
    }
  }
  void Velocity(TestClient& c, double vx, double va) {
    dravex_position2d_cmd_vel_t cmd{};
    cmd.velocity.x = vx;
    cmd.velocity.yaw = va;
    c.Command(pos, DRAVEX_POSITION2D_CMD_VEL, &cmd, sizeof cmd);
  }
  bool WaitX(TestClient& c, double x) {
    // Poses that do not match are passed over, so a test can wait for a later pose without naming
    // those before it. The tolerance of 0.1 mm is well below one count, so a pose that is a single
    // count off does not match.
    return dravex_test::WaitFor([&] {
      MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos, 0.5);
      return m && fabs(static_cast<dravex_position2d_data_t*>(m->GetPayload())->position.x - x) < 1e-4;
    });
  }
  MessagePtr Ask(TestClient& c, uint8_t subtype, void* body = nullptr, size_t len = 0) {
    MessagePtr m = c.Request(pos, subtype, body, len);
    EXPECT_TRUE(m);
    // A missing reply is recorded as a failure but does not end the test, so callers that read the
    // payload must check the pointer themselves.
    if (m) {
      EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    }
    return m;
  }
  static bool Contains(const std::vector<uint8_t>& all, const std::vector<uint8_t>& run) {
    return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
  }
};

TEST_F(ClodBusterDriver, EncoderOdometry) {
  Readings(1, 0, 0);         // the reset reading of the set-up
  Readings(2, 408, 408, 408);  // one wheel turn per cycle, across the timer wrap
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(WaitX(c, 408 * kMetresPerCount));
  ASSERT_TRUE(WaitX(c, 2 * 408 * kMetresPerCount));
  // 0.4775 m in 0.2 s across the wrap: the speed loop, asked for nothing,
  // pushes the speed servo down from the centre (128 - 12 * 2.3875).
  ASSERT_TRUE(board.WaitServo(0, 1));
  EXPECT_EQ(board.Servo(0).front(), 99);
  // Both wheels turned equally, so the measured turn rate is zero and the steering servo stays at
  // its centre.
  EXPECT_EQ(board.Servo(1).front(), 128);

  // A repeated timer and a damaged reply move nothing.
  board.QueueEncoders(5000, 5000, timer - kCycleTicks);
  int reads = board.EncoderReads();
  // The worker reads the encoders once a cycle, so by the second further read the cycle that
  // handled the first is over.
  ASSERT_TRUE(board.WaitEncoderReads(reads + 2));
  board.CorruptNextEncoders();
  board.QueueEncoders(6000, 6000, timer);
  ASSERT_TRUE(diag.WaitFor("no encoder reading from the board"));
  // The next reading needs a timer value of its own, since the damaged reply already carried the
  // current one.
  timer += kCycleTicks;
  // FF FF FE is -2 counts.
  board.QueueEncoders(-2, -2, timer);
  ASSERT_TRUE(WaitX(c, -2 * kMetresPerCount));
}

TEST_F(ClodBusterDriver, ClosedLoopAndDirectServos) {
  // At five readings a second these last about eight seconds.
  Readings(40, 0, 0);  // the wheels stand still
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  Velocity(c, 0.5, 0);
  // With K1 = -12 and K2 = 8, standing wheels and a demand of 0.5 m/s give an error of -0.5. The
  // first step adds 6 to the centre of 128; each later one adds 6 - 4 = 2, hence 134, 136, 138.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Contains(board.Servo(0), {134, 136, 138}); }));
  for (uint8_t w : board.Servo(1)) EXPECT_EQ(w, 128);

  // Direct mode: centre + demand / 10, within the limits.
  dravex_position2d_velocity_mode_config_t direct{1};
  Ask(c, DRAVEX_POSITION2D_REQ_VELOCITY_MODE, &direct, sizeof direct);
  Velocity(c, 0.5, 0.2);  // 500 mm/s, 11 deg/s
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    auto v = board.Servo(0), w = board.Servo(1);
    // The speed servo gets 128 + 500 / 10 = 178. 0.2 rad/s is cut to 11 deg/s, and 11 / 10 in
    // whole numbers is 1, so steering gets 129.
    return !v.empty() && v.back() == 178 && w.back() == 129;
  }));
  Velocity(c, 5.0, -3.0);
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    auto v = board.Servo(0), w = board.Servo(1);
    // 5000 mm/s would give 628, beyond the limit of 200. -3 rad/s becomes -171 deg/s, and -171 /
    // 10 is cut to -17, giving 111.
    return v.back() == 200 && w.back() == 111;  // speed held at the maximum
  }));

  // A new subscription runs the loops again.
  Velocity(c, 0.5, 0);
  ASSERT_EQ(c.Unsubscribe(pos), 0);
  Readings(40, 0, 0);
  // The count is taken between the subscriptions, so this index names the first speed output of
  // the new run.
  size_t before = board.Servo(0).size();
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(board.WaitServo(0, before + 1));
  // 134 is again the centre plus a first step of 6: the loop has started afresh, while the demand
  // of 0.5 m/s sent before the unsubscription still holds.
  EXPECT_EQ(board.Servo(0)[before], 134);
}

TEST_F(ClodBusterDriver, Requests) {
  Readings(1, 0, 0);
  Readings(3, 100, 100, 100);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  MessagePtr m = Ask(c, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  auto* g = static_cast<dravex_position2d_geom_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(g->pose.x, -0.1);
  EXPECT_EQ(g->pose.y + g->pose.yaw, 0);
  EXPECT_DOUBLE_EQ(g->size.width, 0.5);
  EXPECT_DOUBLE_EQ(g->size.length, 0.45);
  EXPECT_EQ(g->size.height, 0);

  for (uint8_t state : {1, 0}) {
    dravex_position2d_power_config_t p{state};
    Ask(c, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &p, sizeof p);
  }
  // The set-up's 0x90 0, then one per request.
  EXPECT_TRUE(board.WaitCommand(GraspEmulator::Packet(0x90, {1})));
  EXPECT_EQ(board.CountCommand(GraspEmulator::Packet(0x90, {0})), 2);

  // Waiting for the last queued reading first keeps the wheels from moving the pose on after the
  // reset and the set request below.
  ASSERT_TRUE(WaitX(c, 300 * kMetresPerCount));
  Ask(c, DRAVEX_POSITION2D_REQ_RESET_ODOM);
  ASSERT_TRUE(WaitX(c, 0));
  dravex_position2d_set_odom_req_t odom{};
  odom.pose.x = 2.5;
  Ask(c, DRAVEX_POSITION2D_REQ_SET_ODOM, &odom, sizeof odom);
  ASSERT_TRUE(WaitX(c, 2.5));

  // New speed gains, each cut to a whole number, reach the speed loop.
  testing::internal::CaptureStdout();
  // The gains are cut towards zero to -5, -20 and 0, which is the second case of the gains test.
  // Rounding would give -6 and 1 for the first and last.
  dravex_position2d_speed_pid_req_t pid{-5.9f, -20.5f, 0.7f};
  Ask(c, DRAVEX_POSITION2D_REQ_SPEED_PID, &pid, sizeof pid);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Gain constants set to K1 = -7.000000, K2 = 3.000000, K3 = 0.000000"),
            std::string::npos);
}

TEST_F(ClodBusterDriver, ASilentBoardMovesNothingAndStopsPromptly) {
  Readings(1, 0, 0);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  // A published pose shows the worker is past its set-up, so the hang-up hits a running cycle.
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos));
  board.SetLimits(200, 50, 128);
  dev.Hangup();
  ASSERT_TRUE(diag.WaitFor("no encoder reading from the board"));
  // A reply is awaited for at most one second and those waits are stopping points, so two seconds
  // is room enough to stop the worker.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  h.GetDriver(pos)->Terminate();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

TEST(ClodBusterSetup, AMissingPortFailsTheSetupOnly) {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  clodbuster_Register(driverTable);
  ASSERT_TRUE(h.Configure("driver {\n  name = clodbuster\n  provides = [position2d:0]\n"
                          "  port = \"/dev/no-such-board\"\n}\n"));
  TestClient c(h);
  testing::internal::CaptureStderr();
  // The subscription itself succeeds; the failed open shows only in the diagnostics and in the
  // absence of data.
  EXPECT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE)), 0);
  // This wait comes before the captured text is read, so that the set-up has had time to fail and
  // print its reason.
  EXPECT_TRUE(diag.WaitFor("Driver failed to Setup"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ClodBuster::Setup():open():"),
            std::string::npos);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
