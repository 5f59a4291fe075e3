// The GPS unit, the pose sensors and the camera head in the real server:
// the GPS's datagrams and the serial devices' answers reach wire clients,
// and devices that fall silent neither hold an unsubscription nor the
// server's stop.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/pose_emulators.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

using dravex_test::Bytes;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The next data record of the device, decoded into out (size bytes).
bool Next(WirePeer& peer, uint16_t interf, uint16_t index, void* out, size_t size,
          double timeout = 5.0) {
  auto t0 = std::chrono::steady_clock::now();
  WireMessage m;
  while (Seconds(t0) < timeout && peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, 1, timeout)) {
    if (m.hdr.addr.interf != interf || m.hdr.addr.index != index) continue;
    void* d = m.Decode();
    if (!d) return false;
    memcpy(out, d, size);
    dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
    return true;
  }
  return false;
}

bool Says(dravex_test::ServerProcess& s, const std::string& text, double timeout = 3.0) {
  return dravex_test::WaitFor(
      [&] { return (s.Stdout() + s.Stderr()).find(text) != std::string::npos; }, timeout);
}

TEST(PoseServer, TheDriversAreCompiledIn) {
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(""));
  s.WaitExit();
  std::string err = s.Stderr();
  for (const char* name : {"rt3xxx", "microstrain3dmg", "flockofbirds", "canonvcc4"})
    EXPECT_NE(err.find(std::string(" ") + name + " "), std::string::npos) << name << "\n" << err;
}

TEST(PoseServer, TheGpsUnitsDatagramsReachTheClient) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = rt3xxx\n  provides = [" + std::to_string(port) +
                      ":gps:0]\n}\n",
                      {"-d", "2"}));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_GPS_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_TRUE(Says(s, "rt3xxx driver ready.")) << s.Stderr();

  Bytes minutes(72, 0), ms(72, 0);
  for (Bytes* p : {&minutes, &ms}) {
    (*p)[20] = 4;
    (*p)[71] = 0xE7;
  }
  minutes[62] = 12;  // channel 0, 12 minutes
  ms[0] = 0xE9;      // 1001 ms
  ms[1] = 0x03;
  ms[61] = 1;
  dravex_test::UdpSenderPeer unit(3000);
  ASSERT_TRUE(unit.Send(minutes));
  ASSERT_TRUE(unit.Send(ms));
  dravex_gps_data_t gps{};
  ASSERT_TRUE(Next(peer, DRAVEX_GPS_CODE, 0, &gps, sizeof gps));
  ASSERT_TRUE(Next(peer, DRAVEX_GPS_CODE, 0, &gps, sizeof gps));
  EXPECT_EQ(gps.time_sec, 721u);
  EXPECT_EQ(gps.time_usec, 1000u);
  // A datagram of the wrong size: said at level 2, the record published again.
  ASSERT_TRUE(unit.Send(Bytes(71, 0)));
  ASSERT_TRUE(Next(peer, DRAVEX_GPS_CODE, 0, &gps, sizeof gps));
  EXPECT_EQ(gps.time_sec, 721u);
  EXPECT_TRUE(Says(s, "Received packet of the wrong size.")) << s.Stderr();

  // Silent now: the last unsubscription stops the worker promptly.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(peer.Subscribe(DRAVEX_GPS_CODE, 0, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
  EXPECT_TRUE(Says(s, "rt3xxx driver has been shutdown.")) << s.Stderr();
  EXPECT_LT(Seconds(t0), 1.5);
  ASSERT_EQ(peer.Subscribe(DRAVEX_GPS_CODE, 0), DRAVEX_OPEN_MODE);
  t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Seconds(t0), 2.0);
}

TEST(PoseServer, TheSerialDevicesServeTheirDataAndStopPromptly) {
  dravex_test::PtyPeer imu_line, bird_line, head_line;
  ASSERT_TRUE(imu_line.ok() && bird_line.ok() && head_line.ok());
  dravex_test::ImuSensor imu(imu_line);
  imu.Reply(0x0E, dravex_test::ImuSensor::Euler(0x4000, 0, 0));
  dravex_test::BirdTracker tracker(bird_line);
  dravex_test::CanonHead head(head_line);
  head.SetPanTilt(0x8058, 0x7F4E);

  int port = dravex_test::FreePort();
  std::string p = std::to_string(port);
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start("driver {\n  name = microstrain3dmg\n  provides = [" + p +
                      ":position3d:0]\n  port = \"" + imu_line.SlavePath() + "\"\n}\n"
                      "driver {\n  name = flockofbirds\n  provides = [" + p +
                      ":position3d:1]\n  port = \"" + bird_line.SlavePath() + "\"\n}\n"
                      "driver {\n  name = canonvcc4\n  provides = [" + p + ":ptz:0]\n  port = \"" +
                      head_line.SlavePath() + "\"\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION3D_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION3D_CODE, 1), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_PTZ_CODE, 0), DRAVEX_OPEN_MODE);

  dravex_position3d_data_t pose{};
  ASSERT_TRUE(Next(peer, DRAVEX_POSITION3D_CODE, 0, &pose, sizeof pose));
  EXPECT_NEAR(pose.pos.roll, M_PI / 2, 1e-6);
  ASSERT_TRUE(dravex_test::WaitFor([&] { return tracker.Streaming(); })) << s.Stdout();
  ASSERT_TRUE(bird_line.Send(dravex_test::BirdTracker::Record(914.4, 200, 100, 100, 90, 0, 0)));
  ASSERT_TRUE(Next(peer, DRAVEX_POSITION3D_CODE, 1, &pose, sizeof pose));
  EXPECT_NEAR(pose.pos.x, 0.2, 1e-3);
  EXPECT_NEAR(pose.pos.z, -0.1, 1e-3);
  // The head answers after a second of silence: its set-up takes a while.
  dravex_ptz_data_t ptz{};
  ASSERT_TRUE(Next(peer, DRAVEX_PTZ_CODE, 0, &ptz, sizeof ptz, 15.0)) << s.Stdout();
  EXPECT_NEAR(ptz.pan, -0.15708, 1e-5);
  EXPECT_NEAR(ptz.tilt, -0.34907, 1e-5);

  // Every device falls silent; each unsubscription ends its worker promptly.
  imu.Silent(true);
  tracker.Silent(true);
  head.Silent(true);
  struct Stop {
    uint16_t interf, index;
    const char* goodbye;
  } stops[] = {
      {DRAVEX_POSITION3D_CODE, 1, "FlockOfBirds_Device::Shutdown"},
      {DRAVEX_PTZ_CODE, 0, "PTZ camera has been shutdown"},
  };
  for (const Stop& st : stops) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(peer.Subscribe(st.interf, st.index, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
    EXPECT_TRUE(Says(s, st.goodbye)) << s.Stdout();
    EXPECT_LT(Seconds(t0), 1.5) << st.goodbye;
  }
  // The inertial unit says nothing when it stops: its port stays quiet.
  ASSERT_TRUE(imu_line.WaitWritten(imu_line.Written().size() + 1, 3.0));
  ASSERT_EQ(peer.Subscribe(DRAVEX_POSITION3D_CODE, 0, DRAVEX_CLOSE_MODE), DRAVEX_CLOSE_MODE);
  dravex_test::WaitFor([] { return false; }, 1.5);  // the time it has to stop
  size_t written = imu_line.Written().size();
  EXPECT_FALSE(imu_line.WaitWritten(written + 1, 2.5));

  // The head again, silent from its set-up on: the server still stops in time.
  ASSERT_EQ(peer.Subscribe(DRAVEX_PTZ_CODE, 0), DRAVEX_OPEN_MODE);
  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(Seconds(t0), 2.0);
}

}  // namespace
