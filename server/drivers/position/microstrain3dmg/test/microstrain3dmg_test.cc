// The 3DM-G driver in process against a sensor played on a pseudo-terminal
// that answers each command byte with a reply of fixed length.
#include <gtest/gtest.h>
#include <math.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/pose_emulators.h"
#include "microstrain3dmg.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

using Sensor = dravex_test::ImuSensor;

// Runs the real driver against an emulated sensor and checks what a client receives. SetUp
// registers the driver and points its port at the slave side of the pseudo-terminal; subscribing
// then starts the worker, which polls the sensor over and over. Tests change the answers through
// sensor.Reply and sensor.Silent while the worker runs, so a changed answer shows up only some
// records later, and WaitRoll skips the older ones. One test leaves out the client and calls the
// queries on the driver object itself.
struct MicroStrainDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  Sensor sensor{dev};
  dravex_devaddr_t pos = h.Addr(DRAVEX_POSITION3D_CODE);

  void SetUp() override {
    microstrain_Register(driverTable);
    ASSERT_TRUE(h.Configure("driver {\n  name = microstrain3dmg\n  provides = [position3d:0]\n"
                            "  port = \"" + dev.SlavePath() + "\"\n}\n"));
  }
  // The next record whose roll is near roll.
  bool WaitRoll(TestClient& c, double roll, dravex_position3d_data_t* out) {
    // Five seconds bound the whole search, while each wait inside lasts at most one, so a pause in
    // the stream does not end it early.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, pos, 1.0);
      if (!m) continue;
      *out = *static_cast<dravex_position3d_data_t*>(m->GetPayload());
      if (fabs(out->pos.roll - roll) < 1e-6) return true;
    }
    return false;
  }
};

TEST_F(MicroStrainDriver, EulerAnglesBecomeTheOrientation) {
  TestClient c(h);
  // The capture has to begin before the subscription, because the setup prints its lines while the
  // device starts.
  testing::internal::CaptureStdout();
  ASSERT_EQ(c.Subscribe(pos), 0);
  dravex_position3d_data_t d;
  // A first record proves that the setup has finished, so both of its lines are in the captured
  // text.
  ASSERT_TRUE(WaitRoll(c, 0, &d));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("IMU initialising (" + dev.SlavePath() + ")\n"), std::string::npos) << out;
  EXPECT_NE(out.find("opened 3DM-G Firmware 1.2.34\n"), std::string::npos) << out;
  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);

  // The angles are signed fractions of a turn: 0xC000 is -16384 of 65536 counts, a quarter turn
  // back, and 0x0001 is the smallest step.
  const struct {
    uint16_t roll, pitch, yaw;
    double r, p, y;
  } cases[] = {
      {0x4000, 0, 0, M_PI / 2, 0, 0},
      {0xC000, 0, 0, -M_PI / 2, 0, 0},
      {0x2000, 0x8000, 0x0001, M_PI / 4, -M_PI, 2 * M_PI / 65536},
  };
  // WaitRoll knows a new answer by its roll alone, so each case needs a roll that differs from the
  // one before it; the first differs from the initial 0.
  for (const auto& k : cases) {
    sensor.Reply(0x0E, Sensor::Euler(k.roll, k.pitch, k.yaw));
    ASSERT_TRUE(WaitRoll(c, k.r, &d)) << k.roll;
    EXPECT_NEAR(d.pos.pitch, k.p, 1e-6);
    EXPECT_NEAR(d.pos.yaw, k.y, 1e-9);
    EXPECT_EQ(d.pos.x, 0);
    EXPECT_EQ(d.pos.y, 0);
    EXPECT_EQ(d.pos.z, 0);
    EXPECT_EQ(d.vel.roll, 0);
    EXPECT_EQ(d.stall, 0);
  }
}

TEST_F(MicroStrainDriver, ASilentSensorPublishesNothingAndStopsPromptly) {
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, pos));
  sensor.Silent(true);
  ASSERT_TRUE(diag.WaitFor("error   : error reading from IMU ["));
  // Records published before the silence may still be queued and would spoil the check that
  // nothing arrives.
  c.Drain();
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 1.5));
  // A short reply is no reply either.
  sensor.Reply(0x0E, {0x0E, 0x40, 0x00});
  // The short answer is set before the sensor speaks again, so no complete reply gets through in
  // between. Three bytes of the expected 11 arrive, and the next read times out.
  sensor.Silent(false);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 1.5));
  // The worker keeps retrying after failures, so a full reply is enough to bring the data back
  // without a new subscription.
  sensor.Reply(0x0E, Sensor::Euler(0x4000, 0, 0));
  dravex_position3d_data_t d;
  EXPECT_TRUE(WaitRoll(c, M_PI / 2, &d));

  sensor.Silent(true);
  ASSERT_TRUE(diag.WaitFor("error   : error reading from IMU ["));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  h.GetDriver(pos)->Terminate();
  // The worker may be inside a one-second read or a one-second pause when the stop comes.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
}

TEST_F(MicroStrainDriver, TheOtherQueries) {
  MicroStrain3DMG* imu = h.GetDriverAs<MicroStrain3DMG>(pos);
  ASSERT_TRUE(imu);
  testing::internal::CaptureStdout();
  ASSERT_EQ(imu->OpenPort(), 0);
  // The words are 8192, -8192, 0 and 16384, then timer 2; the last two bytes are not decoded.
  sensor.Reply(0x05, {0x05, 0x20, 0x00, 0xE0, 0x00, 0, 0, 0x40, 0x00, 0x00, 0x02, 0, 0});
  Bytes v(23, 0);
  v[0] = 0x02;
  v[7] = 0x10;               // accel x 0x1000: half of 9.81
  v[13] = 0x0D, v[14] = 0x6C;  // angular rate x 3436
  v[20] = 0x01;              // timer 1
  sensor.Reply(0x02, v);
  Bytes m(23, 0);
  m[0] = 0x0B;
  // Each word's low byte is its own index, so the checks below show which word landed in which
  // cell.
  for (int k = 0; k < 9; ++k) m[2 + 2 * k] = (uint8_t)k;
  m[1] = 0xFF;  // word 0 is 0xFF00, taken unsigned
  sensor.Reply(0x0B, m);

  double t, q[4], a[3], w[3];
  ASSERT_EQ(imu->GetStabQ(&t, q), 0);
  EXPECT_DOUBLE_EQ(q[0], 1.0);
  EXPECT_DOUBLE_EQ(q[1], -1.0);
  EXPECT_DOUBLE_EQ(q[3], 2.0);
  EXPECT_DOUBLE_EQ(t, 2 * 0.0065536);
  ASSERT_EQ(imu->GetStabV(&t, a, w), 0);
  EXPECT_DOUBLE_EQ(a[0], 9.81 / 2);
  // 3436 / 3435.9738368 is about 1.0000076, hence a tolerance and no exact comparison.
  EXPECT_NEAR(w[0], 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(t, 0.0065536);
  int mat[3][3];
  ASSERT_EQ(imu->GetStabM(mat), 0);
  EXPECT_EQ(mat[0][0], 0xFF00);
  EXPECT_EQ(mat[1][0], 1);
  EXPECT_EQ(mat[0][1], 3);
  EXPECT_EQ(mat[2][2], 8);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("+65280     +1     +2 \n    +3     +4     +5 \n"), std::string::npos) << out;
  imu->ClosePort();
}

TEST_F(MicroStrainDriver, AMissingPortFailsTheSetup) {
  ASSERT_TRUE(h.Configure("driver {\n  name = microstrain3dmg\n  provides = [position3d:1]\n"
                          "  port = \"/dev/no-such-imu\"\n}\n"));
  TestClient c(h);
  // The subscription itself succeeds: the port is opened in the worker's setup, so the failure
  // shows only in the error message and the missing data.
  EXPECT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION3D_CODE, 1)), 0);
  EXPECT_TRUE(diag.WaitFor("error   : unable to open serial port [/dev/no-such-imu]; "
                           "[No such file or directory]\n"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
