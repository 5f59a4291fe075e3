// The "roomba" and "create" drivers in process, against an emulated robot
// on a pseudo-terminal: published data, commands and their bytes, the bump
// lock, the answers to requests and a robot that falls silent.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>

#include "create_driver.h"
#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/robot_emulators.h"
#include "dravex_test/wait.h"
#include "irobot_packets.h"
#include "roomba_driver.h"

namespace {

using dravex_test::Bytes;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Offers all six devices, so a test can subscribe to whichever it needs.
const char kAllDevices[] = "[position2d:0 power:0 bumper:0 ir:0 opaque:0 gripper:0]";

// Each test gets its own harness and an emulated robot behind a pseudo-terminal. Tests configure a
// driver, subscribe to start it, then compare published records and the bytes the robot received.
// robot is built on dev, so it must be declared after it.
struct IRobotDriver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  dravex_test::SciEmulator robot{dev};
  dravex_devaddr_t pos, power, bumper, ir, opaque, gripper;

  void SetUp() override {
    // Both drivers are registered before each test, because Configure finds them by name in the
    // driver table.
    roomba_Register(driverTable);
    create_Register(driverTable);
    pos = h.Addr(DRAVEX_POSITION2D_CODE);
    power = h.Addr(DRAVEX_POWER_CODE);
    bumper = h.Addr(DRAVEX_BUMPER_CODE);
    ir = h.Addr(DRAVEX_IR_CODE);
    opaque = h.Addr(DRAVEX_OPAQUE_CODE);
    gripper = h.Addr(DRAVEX_GRIPPER_CODE);
  }
  // Builds a one-driver configuration whose port is the pseudo-terminal. keys is pasted in as it
  // stands, so each extra setting must end with its own newline.
  bool Configure(const std::string& name, const std::string& keys = "",
                 const std::string& provides = kAllDevices) {
    return h.Configure("driver {\n  name = " + name + "\n  provides = " + provides +
                       "\n  port = \"" + dev.SlavePath() + "\"\n" + keys + "}\n");
  }
  // The next data record of a device.
  template <class T>
  T Next(TestClient& c, dravex_devaddr_t from, uint8_t subtype = 1) {
    // A missing record fails the test but still returns a zeroed value, so the caller does not
    // read through a null pointer. EXPECT is used because ASSERT returns without a value, which
    // this function cannot do.
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, subtype, from);
    EXPECT_TRUE(m);
    if (!m) return T{};
    // Copied out while m still holds the message that owns the payload.
    return *static_cast<T*>(m->GetPayload());
  }
  void Velocity(TestClient& c, double vx, double va) {
    dravex_position2d_cmd_vel_t cmd{};
    cmd.velocity.x = vx;
    cmd.velocity.yaw = va;
    cmd.state = 1;
    c.Command(pos, DRAVEX_POSITION2D_CMD_VEL, &cmd, sizeof cmd);
  }
  void SendOpaque(TestClient& c, Bytes b) {
    // The structure only points at the bytes; taking b by value keeps them alive until Command has
    // returned.
    dravex_opaque_data_t o{(uint32_t)b.size(), b.data()};
    c.Command(opaque, DRAVEX_OPAQUE_CMD_DATA, &o, sizeof o);
  }
};

// One queued packet is enough for the whole test: the emulator keeps answering with it, so the
// robot seems to advance by 0.1 m at each poll.
TEST_F(IRobotDriver, RoombaPublishesOdometryBatteryAndSensors) {
  SciPacket p;
  // 100 mm, and below it 15000 mV.
  p.distance = 0x64;
  p.voltage = 0x3A98;
  p.current = -1000;
  p.charge = 1000;
  p.capacity = 2000;
  p.wall = 1;
  robot.QueuePacket(p.Bytes());
  ASSERT_TRUE(Configure("roomba"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_EQ(c.Subscribe(power), 0);
  ASSERT_EQ(c.Subscribe(ir), 0);
  ASSERT_EQ(c.Subscribe(opaque), 0);

  // The first packet is read by the opening, each record adds one more.
  double x0 = Next<dravex_position2d_data_t>(c, pos).position.x;
  // Comparing with the first record instead of zero leaves the packet read during the opening out
  // of the sums.
  for (int i = 1; i <= 3; ++i) {
    auto d = Next<dravex_position2d_data_t>(c, pos);
    EXPECT_NEAR(d.position.x - x0, 0.1 * i, 1e-9);
    EXPECT_EQ(d.velocity.x, 0);
    EXPECT_EQ(d.stall, 0);
  }
  auto pw = Next<dravex_power_data_t>(c, power);
  // 31 is five bits set: all five power values are reported as present.
  EXPECT_EQ(pw.valid, 31u);
  EXPECT_FLOAT_EQ(pw.volts, 15.0f);
  // 15 V times -1 A; the negative sign means the battery is being drained, so charging is 0 below.
  EXPECT_FLOAT_EQ(pw.watts, -15.0f);
  // Charge over capacity, 1000 / 2000.
  EXPECT_FLOAT_EQ(pw.percent, 50.0f);
  EXPECT_FLOAT_EQ(pw.joules, 1.0f);
  EXPECT_EQ(pw.charging, 0);

  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, ir);
  ASSERT_TRUE(m);
  auto* rd = static_cast<dravex_ir_data_t*>(m->GetPayload());
  EXPECT_EQ(rd->voltages_count, 0u);
  // There is a place for each of the eleven sensors, and the wall sensor comes first.
  ASSERT_EQ(rd->ranges_count, 11u);
  EXPECT_EQ(rd->ranges[0], 1.0f);  // the wall
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, opaque);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_opaque_data_t*>(m->GetPayload())->data_count, 5u);

  // Without a capacity the percentage is left out.
  p.capacity = 0;
  // Replaces the packet the emulator repeats. Records made from the old one may still be queued,
  // so the test reads on until one shows the change: 23 is 31 without the 8 that marks the
  // percentage.
  robot.QueuePacket(p.Bytes());
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POWER_DATA_STATE, power, 1.0);
    auto* d = m ? static_cast<dravex_power_data_t*>(m->GetPayload()) : nullptr;
    return d && d->valid == 23u && d->percent == 0.0f;
  }));
}

// Follows the lock through one press: the automatic stop, a forward command turned into a stop, a
// reverse command with its turn removed, and free driving after the release.
TEST_F(IRobotDriver, RoombaBumpLockLetsTheRobotOnlyBackAway) {
  SciPacket p;
  p.bumps = 0x02;  // left bumper
  robot.QueuePacket(p.Bytes());
  ASSERT_TRUE(Configure("roomba", "  bumplock = 1\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  const Bytes stop = {0x89, 0x00, 0x00, 0x80, 0x00};
  // Five polls give the worker several cycles in which a repeated stop would show up.
  ASSERT_TRUE(robot.WaitPolls(5));
  // One stop while the bumper stays pressed, not one per cycle.
  EXPECT_EQ(robot.CountCommand(stop), 1);
  // The stall flag carries the state of the lock to clients.
  EXPECT_EQ(Next<dravex_position2d_data_t>(c, pos).stall, 1);

  // The forward speed and the turn are both dropped, so this command reaches the robot as a second
  // stop, which the count of 2 below waits for.
  Velocity(c, 0.3, 0.5);
  ASSERT_TRUE(robot.WaitCommand(stop, 2));
  Velocity(c, -0.2, 0.5);
  // -200 mm/s is 0xFF38, and the radius 0x8000 means straight: the requested turn of 0.5 rad/s is
  // gone.
  ASSERT_TRUE(robot.WaitCommand({0x89, 0xFF, 0x38, 0x80, 0x00}));

  // Released: commands pass as they are.
  robot.QueuePacket(SciPacket().Bytes());
  // The next command has to wait until the worker has seen the release; sent sooner, it would
  // still be held.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return Next<dravex_position2d_data_t>(c, pos).stall == 0; }));
  Velocity(c, 0.3, 0.5);
  EXPECT_TRUE(robot.WaitCommand({0x89, 0x01, 0x2C, 0x01, 0x2C}));
}

// The counterpart of the lock test: with bumplock at 0 a pressed bumper is published, but neither
// stops the robot nor sets stall.
TEST_F(IRobotDriver, RoombaWithoutBumpLockOnlyReportsTheBumper) {
  SciPacket p;
  p.bumps = 0x01;
  robot.QueuePacket(p.Bytes());
  ASSERT_TRUE(Configure("roomba", "  bumplock = 0\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_EQ(c.Subscribe(bumper), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_BUMPER_DATA_STATE, bumper);
  ASSERT_TRUE(m);
  auto* b = static_cast<dravex_bumper_data_t*>(m->GetPayload());
  ASSERT_EQ(b->bumpers_count, 2u);
  // Index 0 is the left bumper and 1 the right one, which bit 0x01 of the packet stands for.
  EXPECT_EQ(b->bumpers[0], 0);
  EXPECT_EQ(b->bumpers[1], 1);
  Velocity(c, 0.3, 0.5);
  ASSERT_TRUE(robot.WaitCommand({0x89, 0x01, 0x2C, 0x01, 0x2C}));
  EXPECT_EQ(Next<dravex_position2d_data_t>(c, pos).stall, 0);
  // A command whose values are not numbers is not obeyed.
  robot.ClearCommands();
  Velocity(c, NAN, 0);
  // Waiting for the warning makes sure the bad command has been handled before the next one is
  // sent, which could otherwise replace it in the queue.
  ASSERT_TRUE(diag.WaitFor("velocity command with a value that is not a number"));
  Velocity(c, 0.2, 0);
  ASSERT_TRUE(robot.WaitCommand({0x89, 0x00, 0xC8, 0x80, 0x00}));
  // The valid command alone arrived, so nothing was sent for the NaN.
  EXPECT_EQ(robot.Commands().size(), 1u);
}

// Opaque data starts with a kind byte: 0 plays a song, 1 stores one, 2 sets the LEDs. The test
// sends each kind, then two incomplete ones, and lastly opens and closes the gripper.
TEST_F(IRobotDriver, RoombaOpaqueAndGripperCommands) {
  ASSERT_TRUE(Configure("roomba", "  safe = 0\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(opaque), 0);
  // A first poll means the opening is over, so the list of mode commands is complete. Sensor
  // requests are counted apart and do not appear in Commands().
  ASSERT_TRUE(robot.WaitPolls(1));
  // Full mode was asked for.
  EXPECT_EQ(robot.Commands(), (std::vector<Bytes>{{0x80}, {0x82}, {0x84}}));
  robot.ClearCommands();

  // Kind 0, song 3; the robot receives it as 0x8D 0x03.
  Bytes play = {0, 3};
  dravex_opaque_data_t req{2, play.data()};
  MessagePtr ack = c.Request(opaque, DRAVEX_OPAQUE_REQ_DATA, &req, sizeof req);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* a = static_cast<dravex_opaque_data_t*>(ack->GetPayload());
  ASSERT_EQ(a->data_count, 2u);
  // The acknowledgement returns the request's own bytes.
  EXPECT_EQ(Bytes(a->data, a->data + 2), play);
  ASSERT_TRUE(robot.WaitCommand({0x8D, 0x03}));

  // Short layouts send nothing; as a request they are refused. (Commands
  // to one device replace each other in the queue: each is let through
  // before the next.)
  SendOpaque(c, {1, 3, 2, 60});
  // The song announces two notes, which take four bytes, but only one follows.
  ASSERT_TRUE(diag.WaitFor("opaque command shorter than its layout"));
  // Without clearing, the next wait would be satisfied by the warning already captured.
  diag.Clear();
  // Kind 2 needs seven values after it, and only two are there.
  SendOpaque(c, {2, 1, 0});
  ASSERT_TRUE(diag.WaitFor("opaque command shorter than its layout"));
  Bytes song_short = {1, 3, 2, 60};
  dravex_opaque_data_t sreq{4, song_short.data()};
  ack = c.Request(opaque, DRAVEX_OPAQUE_REQ_DATA, &sreq, sizeof sreq);
  ASSERT_TRUE(ack);
  // The same short song sent as a request gets a refusal, where the command above only left a
  // warning.
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  // Values are limited on the way: clean = 5 counts as on and status = 9 is held at 3, giving 1 +
  // 4 + 0x30 = 0x35. Colour and intensity pass unchanged.
  SendOpaque(c, {2, 1, 0, 5, 0, 9, 200, 255});
  ASSERT_TRUE(robot.WaitCommand({0x8B, 0x35, 0xC8, 0xFF}));
  SendOpaque(c, {1, 2, 1, 70, 8});
  ASSERT_TRUE(robot.WaitCommand({0x8C, 2, 1, 70, 8}));
  // Opening the gripper switches all three cleaning motors on, mask 7; closing it switches them
  // off.
  c.Command(gripper, DRAVEX_GRIPPER_CMD_OPEN);
  ASSERT_TRUE(robot.WaitCommand({0x8A, 0x07}));
  c.Command(gripper, DRAVEX_GRIPPER_CMD_CLOSE);
  ASSERT_TRUE(robot.WaitCommand({0x8A, 0x00}));
  // The exact list also proves that the short layouts sent nothing to the robot.
  EXPECT_EQ(robot.Commands(), (std::vector<Bytes>{{0x8D, 0x03},
                                                   {0x8B, 0x35, 0xC8, 0xFF},
                                                   {0x8C, 2, 1, 70, 8},
                                                   {0x8A, 0x07},
                                                   {0x8A, 0x00}}));
}

// Both drivers answer from fixed tables through the same requests; the sizes and the number of
// sensors agree, and only the bumper geometry differs between them.
TEST_F(IRobotDriver, RequestsAnsweredWithGeometry) {
  for (const char* name : {"roomba", "create"}) {
    SCOPED_TRACE(name);
    dravex_test::DriverHarness hh;  // a fresh table of devices
    roomba_Register(driverTable);
    create_Register(driverTable);
    ASSERT_TRUE(hh.Configure(std::string("driver {\n  name = ") + name + "\n  provides = " +
                             kAllDevices + "\n  port = \"" + dev.SlavePath() + "\"\n}\n"));
    TestClient c(hh);
    ASSERT_EQ(c.Subscribe(pos), 0);
    // The emulator's count runs on across both rounds, so the wait is relative to it. Once a poll
    // has come in, the opening commands are past and can be cleared.
    ASSERT_TRUE(robot.WaitPolls(robot.Polls() + 1));
    robot.ClearCommands();

    MessagePtr m = c.Request(pos, DRAVEX_POSITION2D_REQ_GET_GEOM);
    ASSERT_TRUE(m);
    auto* g = static_cast<dravex_position2d_geom_t*>(m->GetPayload());
    EXPECT_DOUBLE_EQ(g->size.width, 0.33);
    EXPECT_DOUBLE_EQ(g->size.length, 0.33);
    EXPECT_EQ(g->size.height, 0);
    EXPECT_EQ(g->pose.x, 0);

    m = c.Request(bumper, DRAVEX_BUMPER_REQ_GET_GEOM);
    ASSERT_TRUE(m);
    auto* bg = static_cast<dravex_bumper_geom_t*>(m->GetPayload());
    ASSERT_EQ(bg->bumper_def_count, 2u);
    for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(bg->bumper_def[i].radius, 0.165f);
    // The Roomba has measured bumper poses, left at positive y and right at negative y. The Create
    // reports zeros for them.
    if (std::string(name) == "roomba") {
      EXPECT_DOUBLE_EQ(bg->bumper_def[0].pose.x, 0.12);
      EXPECT_DOUBLE_EQ(bg->bumper_def[0].pose.y, 0.12);
      EXPECT_DOUBLE_EQ(bg->bumper_def[1].pose.y, -0.12);
      EXPECT_DOUBLE_EQ(bg->bumper_def[0].pose.yaw, M_PI / 4);
      EXPECT_DOUBLE_EQ(bg->bumper_def[1].pose.yaw, -M_PI / 4);
      EXPECT_FLOAT_EQ(bg->bumper_def[0].length, 0.33f);
    } else {
      EXPECT_EQ(bg->bumper_def[0].pose.x, 0);
      EXPECT_EQ(bg->bumper_def[0].pose.yaw, 0);
      EXPECT_EQ(bg->bumper_def[0].length, 0);
    }

    m = c.Request(ir, DRAVEX_IR_REQ_POSE);
    ASSERT_TRUE(m);
    auto* ip = static_cast<dravex_ir_pose_t*>(m->GetPayload());
    ASSERT_EQ(ip->poses_count, 11u);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ip->poses[i].x + ip->poses[i].yaw, 0);

    // Motor power is acknowledged with an empty body for the sake of clients that ask; the empty
    // command list shows that the robot is not told.
    dravex_position2d_power_config_t on{1};
    m = c.Request(pos, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, sizeof on);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    EXPECT_EQ(m->GetHeader()->size, 0u);
    EXPECT_TRUE(robot.Commands().empty());
    // Ends this driver before the next round opens the same pseudo-terminal.
    c.Unsubscribe(pos);
  }
}

// Shows where the Create driver departs from the Roomba's: no control byte, odometry from zero, no
// bump lock, and demos as a fourth opaque kind.
TEST_F(IRobotDriver, CreateCommands) {
  SciPacket p;
  // Both bumpers are pressed throughout the test.
  p.bumps = 0x03;
  robot.QueuePacket(p.Bytes());
  ASSERT_TRUE(Configure("create"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_TRUE(robot.WaitPolls(1));
  // Safe mode is the default here too, sent as 0x83.
  EXPECT_EQ(robot.Commands(), (std::vector<Bytes>{{0x80}, {0x83}}));
  robot.ClearCommands();
  // Odometry starts at zero whatever the first packet said.
  EXPECT_EQ(Next<dravex_position2d_data_t>(c, pos).position.x, 0);

  // Bumpers pressed: commands still pass.
  Velocity(c, 0.3, 0.5);
  ASSERT_TRUE(robot.WaitCommand({0x89, 0x01, 0x2C, 0x01, 0x2C}));
  // Kind 3 starts a demo, here number 2, and becomes the robot's command 0x88.
  SendOpaque(c, {3, 2});
  ASSERT_TRUE(robot.WaitCommand({0x88, 0x02}));
  // A demo without its number is too short and sends nothing.
  SendOpaque(c, {3});
  ASSERT_TRUE(diag.WaitFor("opaque command shorter than its layout"));
  // All four lamps on give 0x0F, and status 7 is held at 3, which adds 0x30.
  SendOpaque(c, {2, 1, 1, 1, 1, 7, 10, 20});
  ASSERT_TRUE(robot.WaitCommand({0x8B, 0x3F, 10, 20}));
  c.Command(gripper, DRAVEX_GRIPPER_CMD_OPEN);
  ASSERT_TRUE(robot.WaitCommand({0x8A, 0x07}));
  EXPECT_EQ(robot.Commands(), (std::vector<Bytes>{{0x89, 0x01, 0x2C, 0x01, 0x2C},
                                                   {0x88, 0x02},
                                                   {0x8B, 0x3F, 10, 20},
                                                   {0x8A, 0x07}}));
  // The same bytes as a request are refused.
  Bytes demo = {3, 2};
  dravex_opaque_data_t req{2, demo.data()};
  MessagePtr m = c.Request(opaque, DRAVEX_OPAQUE_REQ_DATA, &req, sizeof req);
  ASSERT_TRUE(m);
  // A demo is accepted as a command but not as a request.
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

// A robot that stops answering must end the worker with an error, stop the published data and
// leave a driver that can still be unsubscribed quickly.
TEST_F(IRobotDriver, ASilentRobotEndsTheWorker) {
  for (const char* name : {"roomba", "create"}) {
    SCOPED_TRACE(name);
    dravex_test::DriverHarness hh;
    roomba_Register(driverTable);
    create_Register(driverTable);
    // The previous round left the robot silent, and this opening needs an answer.
    robot.SetSilent(false);
    diag.Clear();
    ASSERT_TRUE(hh.Configure(std::string("driver {\n  name = ") + name +
                             "\n  provides = [position2d:0]\n  port = \"" + dev.SlavePath() +
                             "\"\n}\n"));
    TestClient c(hh);
    // Captured before the worker starts, because the timeout message is printed from its thread.
    testing::internal::CaptureStdout();
    ASSERT_EQ(c.Subscribe(pos), 0);
    // A first record proves that the opening succeeded, so the failure below comes from the
    // running loop.
    ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos));
    robot.SetSilent(true);
    auto t0 = std::chrono::steady_clock::now();
    std::string failed = std::string("error   : failed to get sensor data from ") + name;
    ASSERT_TRUE(diag.WaitFor(failed));
    // Bounds the time from silence to the reported failure, so a much longer poll timeout would
    // fail here.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
    ASSERT_TRUE(diag.WaitFor(std::string("error   : failed to close ") + name + " connection"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string(name) + "_get_sensors: poll timeout"), std::string::npos);
    c.Drain();
    // Records left from before the silence are drained first; half a second then covers more than
    // two cycles at five polls a second.
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.5));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Unsubscribe(pos), 0);
    // The worker has already ended, so unsubscribing has nothing to wait for.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
  }
}

// The robot is silent from the start, which keeps the worker inside the opening while the client
// leaves.
TEST_F(IRobotDriver, AStopDuringTheCreateOpeningEndsPromptly) {
  robot.SetSilent(true);
  ASSERT_TRUE(Configure("create", "", "[position2d:0]"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  // Seeing the fourth byte ensures that the stop arrives during the wait for the packet and not
  // before the opening.
  ASSERT_TRUE(dev.WaitWritten(4));  // 80 83 8E 00: waiting for the first packet
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  // Unsubscribing and terminating share one time limit, so neither may sit out a long wait.
  h.GetDriver(pos)->Terminate();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
}

TEST_F(IRobotDriver, AMissingPortFailsTheSetupOnly) {
  ASSERT_TRUE(h.Configure("driver {\n  name = roomba\n  provides = [position2d:0]\n"
                          "  port = \"/dev/no-such-roomba\"\n}\n"));
  TestClient c(h);
  // Subscribing succeeds even so: the port is opened later in the worker thread, so the failure
  // appears only in the diagnostics and as missing data.
  EXPECT_EQ(c.Subscribe(pos), 0);
  EXPECT_TRUE(diag.WaitFor("error   : failed to connect to roomba"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
