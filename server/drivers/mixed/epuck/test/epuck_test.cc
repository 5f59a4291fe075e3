// The e-puck classes over an emulated robot on a pseudo-terminal (wheel
// speeds, odometry, infrared, the camera's checks and rotation), and the
// driver in process: its devices, messages, subscriptions, a silent robot
// and subscriptions made while the worker polls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/epuck_emulator.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"
#include "epuckCamera.h"
#include "epuckDriver.h"
#include "epuckIR.h"
#include "epuckPosition2d.h"
#include "serialport.h"

namespace {

using dravex_test::Bytes;
using dravex_test::EpuckEmulator;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Seconds on the steady clock, so a change of the system time during a test cannot stretch or
// shrink a measured wait.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the nine bytes expected for a wheel-speed command: the command byte 19, then the right
// and the left speed as four-byte integers. The right wheel comes first, so swapped arguments here
// would hide a swapped order in the driver.
Bytes Request19(int32_t right, int32_t left) {
  Bytes b{19};
  for (int32_t v : {right, left}) {
    Bytes i = EpuckEmulator::Int(v);
    b.insert(b.end(), i.begin(), i.end());
  }
  return b;
}

// The classes on an open port to the emulated robot.
struct EpuckLink : ::testing::Test {
  // The order of the members matters: the emulator is built on the terminal and the port on its
  // path, and destruction runs the other way, so the port closes while the terminal and the robot
  // still exist.
  dravex_test::PtyPeer dev;
  EpuckEmulator robot{dev};
  SerialPort port{dev.SlavePath()};
  void SetUp() override { ASSERT_EQ(port.initialize(), 0) << port.getError(); }
};

TEST_F(EpuckLink, WheelSpeedsAreTruncatedAndHeldWithinRange) {
  struct Case {
    float v, w;
    int32_t right, left;
  };
  // One step is about 0.00012943 m, so 0.1 m/s is 772.6 steps/s, cut to 772. A turn of 1 rad/s
  // needs a wheel difference of just under 406 steps/s, just under 203 for each wheel, cut to 202
  // with opposite signs. 1 m/s would be about 7726 and is held at 1000. 1e30 does not fit an
  // int32_t, so the limit has to act before the conversion to an integer.
  const Case cases[] = {
      {0.1f, 0, 772, 772}, {0, 1, 202, -202}, {1, 0, 1000, 1000}, {1e30f, 0, 1000, 1000},
      {-1, 0, -1000, -1000},
  };
  EpuckPosition2d wheels(&port);
  for (const Case& c : cases) {
    // Without this the case with 1e30 would be satisfied by the command of the case before it,
    // which has the same bytes.
    robot.ClearCommands();
    wheels.SetVel(c.v, c.w);
    ASSERT_TRUE(robot.WaitCommand(Request19(c.right, c.left), 1, 2.0)) << c.v << " " << c.w;
  }
  // Pins the helper itself to literal bytes: 772 is 0x0304, sent low byte first as 04 03 00 00.
  EXPECT_EQ(Request19(772, 772), (Bytes{19, 0x04, 0x03, 0, 0, 0x04, 0x03, 0, 0}));
  EXPECT_EQ(port.receiveFailures(), 0u);
}

TEST_F(EpuckLink, OdometryFromStepCounts) {
  EpuckPosition2d wheels(&port);
  EpuckInterface::Triple pose, vel;
  // Equal counts on both wheels are straight travel: 100 steps of about 0.12943 mm give 0.012943 m
  // along x.
  robot.QueueSteps(100, 100);
  wheels.UpdateOdometry(&pose, &vel);
  EXPECT_NEAR(pose.x, 0.012943, 1e-6);
  EXPECT_EQ(pose.y, 0);
  EXPECT_EQ(vel.x, 0);  // no interval yet
  EXPECT_EQ(vel.theta, 0);

  // Opposite counts turn on the spot: a difference of 200 steps times 0.0024630565 rad gives
  // 0.49261, and x stays where it was.
  robot.QueueSteps(100, -100);
  wheels.UpdateOdometry(&pose, &vel);
  EXPECT_NEAR(pose.theta, 0.49261, 1e-5);
  EXPECT_NEAR(pose.x, 0.012943, 1e-6);
  EXPECT_GT(vel.theta, 0);

  // Setting the pose reads and drops the counts made so far.
  robot.QueueSteps(5000, 5000);
  // The heading is chosen 40 step differences short of 3.2, so the next turn carries it over pi.
  // The 5000 steps queued above must not show in the pose afterwards.
  wheels.SetOdometry({1, 2, 3.1f + 0.1f - 40 * 0.0024630565f});
  EXPECT_EQ(robot.Commands().back(), (Bytes{20}));
  robot.QueueSteps(20, -20);  // turns by 0.0985
  wheels.UpdateOdometry(&pose, &vel);
  EXPECT_NEAR(pose.x, 1, 1e-6);
  // 3.1 + 0.1 = 3.2 lies beyond pi, so the heading is expected wrapped: 3.2 - 2 pi = -3.083185.
  EXPECT_NEAR(pose.theta, -3.083185, 1e-5);

  wheels.ResetOdometry();
  // Two updates, one SetOdometry and one more update make the four step requests; a fifth would
  // mean that ResetOdometry talks to the robot.
  EXPECT_EQ(robot.Count(20), 4);  // resetting sends nothing
  wheels.UpdateOdometry(&pose, &vel);
  EXPECT_EQ(pose.x, 0);
  EXPECT_EQ(pose.theta, 0);
}

TEST_F(EpuckLink, InfraredRangesAndPoses) {
  // The first four readings are two pairs of neighbours. 404 and 403 give 0.029456 and 0.024225, a
  // jump of 5 mm for one count, so the conversion changes its rule between them; 942 and 941
  // straddle a smaller jump. The pairs pin the side on which each reading falls.
  robot.SetIR({942, 941, 404, 403, 0, 100, 2000, 500});
  EpuckIR ir(&port);
  EpuckIR::IRData d = ir.GetIRData();
  ASSERT_EQ(d.ranges.size(), 8u);
  ASSERT_EQ(d.voltages.size(), 8u);
  const double expected[4] = {0.019397, 0.019696, 0.029456, 0.024225};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.ranges[i], expected[i], 1e-6) << i;
  // Voltages are the raw readings as floats, not scaled.
  EXPECT_EQ(d.voltages[6], 2000.0f);
  std::vector<EpuckInterface::Triple> poses = ir.GetGeometry();
  ASSERT_EQ(poses.size(), 8u);
  // The sensor sits at angle -0.3 on a circle of 0.035 m: 0.035 cos(-0.3) = 0.033437 and 0.035
  // sin(-0.3) = -0.010343.
  EXPECT_FLOAT_EQ(poses[0].x, 0.033437f);
  EXPECT_FLOAT_EQ(poses[0].y, -0.010343f);
  EXPECT_FLOAT_EQ(poses[0].theta, -0.3f);
  for (const auto& p : poses) EXPECT_NEAR(hypot(p.x, p.y), 0.035, 1e-5);
}

TEST(EpuckCamera, RefusalsSendNoWindow) {
  struct Case {
    uint32_t version;
    unsigned x1, y1, width, height, fw, fh;
    EpuckCamera::ColorModes mode;
    const char* text;
  };
  // Each row breaks one rule. 160 x 160 at zoom 1 is 25600 pixels, over 6500 bytes even at one
  // byte each. For x1 = 500 the window would end at 660. In the last row 0xFFFFFFF0 + 160 wraps to
  // 144 in 32 bits, so a check on the bare sum would accept it; the refusal is expected all the
  // same. Texts are compared whole, so a change of wording in the driver has to be made here too.
  const Case cases[] = {
      {0x6030, 240, 160, 160, 160, 1, 1, EpuckCamera::RGB_565_MODE,
       "The e-puck camera image may not be larger than 6500 bytes"},
      {0x3030, 0, 0, 500, 160, 4, 4, EpuckCamera::GREY_SCALE_MODE,
       "The image width and/or height has exceeded the maximum value.\nThe image width must "
       "has at most 480 pixels, and the height 640 pixels."},
      {0x6030, 500, 0, 160, 160, 4, 4, EpuckCamera::GREY_SCALE_MODE,
       "The windowing of e-puck camera image is out of range"},
      {0x6030, 0, 0, 160, 0, 4, 4, EpuckCamera::GREY_SCALE_MODE,
       "The sensor width and height must be lager than zero."},
      {0x1234, 240, 160, 160, 160, 4, 4, EpuckCamera::GREY_SCALE_MODE,
       "Unknown camera version: 0x1234"},
      {0x6030, 0xFFFFFFF0u, 0, 160, 160, 4, 4, EpuckCamera::GREY_SCALE_MODE,
       "The windowing of e-puck camera image is out of range"},
  };
  for (const Case& c : cases) {
    // A robot of its own each time: one that was refused still waits for
    // the window.
    dravex_test::PtyPeer dev;
    EpuckEmulator robot(dev);
    SerialPort port(dev.SlavePath());
    ASSERT_EQ(port.initialize(), 0);
    robot.SetCameraVersion(c.version);
    EpuckCamera camera(&port, c.x1, c.y1, c.width, c.height, c.fw, c.fh, c.mode);
    // Stays empty when Initialize does not throw, so a window accepted by mistake fails the
    // comparison of texts.
    std::string what;
    try {
      camera.Initialize();
    } catch (std::exception& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.text);
    // The camera request goes out once and its answer is read in full, as the zero failure count
    // confirms; the refusal comes after that and before the window is sent.
    EXPECT_EQ(robot.Count(2), 1);
    EXPECT_TRUE(robot.CameraSettings().empty());
    EXPECT_EQ(port.receiveFailures(), 0u);
  }
}

TEST_F(EpuckLink, SilenceCostsOneTimeOutPerExchange) {
  robot.SetSilent(true);
  EpuckIR ir(&port);
  auto t0 = std::chrono::steady_clock::now();
  EpuckIR::IRData d = ir.GetIRData();  // eight receives, one wait
  double took = Since(t0);
  // The bounds sit around one wait of kReceiveTimeout, 0.5 s. A second wait would pass 1.0 s, and
  // eight would take 4 s.
  EXPECT_GT(took, 0.4);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(d.voltages[0], 0);
  // The seven receives that fail at once are counted too, so the counter tells how many values are
  // missing, not how many time-outs there were.
  EXPECT_EQ(port.receiveFailures(), 8u);
  // The time-out stays the recorded reason: on an open line, a receive refused because of an
  // earlier failure leaves the error text alone.
  EXPECT_NE(port.getError().find("500 ms"), std::string::npos);

  // A late answer still on the line is no answer to the next request.
  robot.SetSilent(false);
  robot.SetIR({7, 7, 7, 7, 7, 7, 7, 7});
  // Stray bytes that differ from the readings of 7. If the next request did not flush them, they
  // would be taken for the start of its answer.
  ASSERT_TRUE(dev.Send({1, 2, 3, 4, 5}));
  {
    // Until the bytes wait on the port's side (another descriptor sees
    // them without taking them).
    int fd = open(dev.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The request flushes only what has already arrived, so the test has to see the bytes waiting
    // first; otherwise they could come in after the flush and be read as an answer.
    EXPECT_EQ(SerialLine::WaitInput(fd, 2.0), 1);
    close(fd);
  }
  // The send in this call also ends the failed state left by the silence, so the port recovers
  // without being reopened and the count stays at 8.
  d = ir.GetIRData();
  EXPECT_EQ(d.voltages[0], 7);
  EXPECT_EQ(d.voltages[7], 7);
  EXPECT_EQ(port.receiveFailures(), 8u);

  // A closed port fails at once.
  port.close();
  t0 = std::chrono::steady_clock::now();
  // The send fails on the closed line and each of the eight receives then fails without waiting,
  // which takes the count from 8 to 16.
  ir.GetIRData();
  EXPECT_LT(Since(t0), 0.2);
  EXPECT_EQ(port.receiveFailures(), 16u);
}

// ---------------------------------------------------------------------------

struct EpuckDriverTest : ::testing::Test {
  // The addresses below are made by the harness and the emulator is built on the terminal, so h
  // has to stay above pos, ir and cam, and dev above robot.
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  EpuckEmulator robot{dev};
  dravex_devaddr_t pos = h.Addr(DRAVEX_POSITION2D_CODE);
  dravex_devaddr_t ir = h.Addr(DRAVEX_IR_CODE);
  dravex_devaddr_t cam = h.Addr(DRAVEX_CAMERA_CODE);

  // The driver table must know the name epuck before Configure loads a section that uses it.
  void SetUp() override { epuck_Register(driverTable); }
  // Loads a one-driver configuration on the emulator's terminal. The keys go in just before the
  // closing brace, so each must be a complete line with its own line end.
  bool Configure(const std::string& provides, const std::string& keys = "") {
    return h.Configure("driver {\n  name = epuck\n  provides = [" + provides + "]\n  port = \"" +
                       dev.SlavePath() + "\"\n" + keys + "}\n");
  }
  template <class T>
  static T* Body(const MessagePtr& m) {
    // The cast checks nothing: the caller must have established the message's type and subtype
    // first, and should hold the message for as long as it uses the pointer.
    return static_cast<T*>(m->GetPayload());
  }
};

TEST_F(EpuckDriverTest, HandshakeAndAWrongProgramVersion) {
  ASSERT_TRUE(Configure("position2d:0 ir:0"));
  robot.SetVersion(299);
  TestClient c(h);
  // Subscribing succeeds even with the wrong version; the mismatch shows up as an error message
  // and as missing data.
  ASSERT_EQ(c.Subscribe(ir), 0);
  ASSERT_TRUE(diag.WaitFor("error   : The e-puck side program version isn't the expected"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
  ASSERT_FALSE(robot.Commands().empty());
  // The handshake is the integer 1, four bytes with the low one first, and it comes before any
  // other command.
  EXPECT_EQ(robot.Commands().front(), (Bytes{1, 0, 0, 0}));
  // 22 is the infrared poll, which must not start after a failed version check.
  EXPECT_EQ(robot.Count(22), 0);
}

TEST_F(EpuckDriverTest, PositionAndInfraredData) {
  ASSERT_TRUE(Configure("position2d:0 ir:0"));
  robot.SetIR({942, 941, 404, 403, 0, 0, 0, 0});
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_EQ(c.Subscribe(ir), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos);
  ASSERT_TRUE(m);
  EXPECT_EQ(Body<dravex_position2d_data_t>(m)->velocity.x, 0);
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, ir);
  ASSERT_TRUE(m);
  auto* d = Body<dravex_ir_data_t>(m);
  ASSERT_EQ(d->ranges_count, 8u);
  ASSERT_EQ(d->voltages_count, 8u);
  EXPECT_NEAR(d->ranges[3], 0.024225, 1e-6);
  EXPECT_EQ(d->voltages[0], 942.0f);

  robot.QueueSteps(100, 100);
  // The worker polls by itself, so messages with the old pose may come before the one that
  // includes the queued steps. Each pass takes one message until the position fits.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr p = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos, 0.5);
    return p && fabs(Body<dravex_position2d_data_t>(p)->position.x - 0.012943) < 1e-6;
  }));

  MessagePtr geom = c.Request(pos, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(geom);
  ASSERT_EQ(geom->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_FLOAT_EQ(Body<dravex_position2d_geom_t>(geom)->size.width, 0.07f);
  EXPECT_FLOAT_EQ(Body<dravex_position2d_geom_t>(geom)->size.length, 0.07f);
  MessagePtr poses = c.Request(ir, DRAVEX_IR_REQ_POSE);
  ASSERT_TRUE(poses);
  ASSERT_EQ(poses->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* p = Body<dravex_ir_pose_t>(poses);
  ASSERT_EQ(p->poses_count, 8u);
  EXPECT_NEAR(p->poses[0].x, 0.033437, 1e-6);
  EXPECT_NEAR(p->poses[0].y, -0.010343, 1e-6);
  EXPECT_NEAR(p->poses[0].yaw, -0.3, 1e-6);
  EXPECT_EQ(p->poses[0].z + p->poses[0].roll + p->poses[0].pitch, 0);

  // Setting the odometry sends a step request and drops its counts.
  robot.QueueSteps(0, 0);
  // Taken before the request because the worker's own polls send command 20 as well. The number
  // can therefore only be checked for growth, not for an exact value.
  int steps = robot.Count(20);
  dravex_position2d_set_odom_req_t odom{};
  odom.pose.x = 2.5;
  MessagePtr ack = c.Request(pos, DRAVEX_POSITION2D_REQ_SET_ODOM, &odom, sizeof odom);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_GT(robot.Count(20), steps);
  // Messages published before the change may still be waiting with the old position, so they are
  // read past until 2.5 appears.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr q = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos, 0.5);
    return q && fabs(Body<dravex_position2d_data_t>(q)->position.x - 2.5) < 1e-6;
  }));
}

TEST_F(EpuckDriverTest, PositionMessagesAndSubscriptions) {
  ASSERT_TRUE(Configure("position2d:0"));
  TestClient a(h), b(h);
  // Queued before anyone subscribes: the reset made by a subscription clears the pose but does not
  // fetch and drop counts, so these steps still appear as 0.012943 m.
  robot.QueueSteps(100, 100);
  ASSERT_EQ(a.Subscribe(pos), 0);
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr p = a.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos, 0.5);
    return p && Body<dravex_position2d_data_t>(p)->position.x > 0.01;
  }));
  // Each subscription resets the odometry.
  ASSERT_EQ(b.Subscribe(pos), 0);
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr p = b.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, pos, 0.5);
    return p && Body<dravex_position2d_data_t>(p)->position.x == 0;
  }));

  // Sideways speed: still obeyed, and warned about.
  dravex_position2d_cmd_vel_t vel{};
  vel.velocity.x = 0.1;
  vel.velocity.y = 0.2;
  a.Command(pos, DRAVEX_POSITION2D_CMD_VEL, &vel, sizeof vel);
  // Only the forward 0.1 m/s reaches the wheels; the sideways 0.2 changes neither speed.
  EXPECT_TRUE(robot.WaitCommand(Request19(772, 772)));
  EXPECT_TRUE(diag.WaitFor("warning : Ignored invalid sideways volocity command"));
  // The steering angle of a car-like command is the turn rate.
  dravex_position2d_cmd_car_t car{0, 0.5};
  a.Command(pos, DRAVEX_POSITION2D_CMD_CAR, &car, sizeof car);
  // 0.5 rad/s is about 101.5 steps/s on each wheel, cut to 101, the right one forwards.
  EXPECT_TRUE(robot.WaitCommand(Request19(101, -101)));
  // Not a number: not obeyed.
  vel = dravex_position2d_cmd_vel_t{};
  vel.velocity.x = NAN;
  a.Command(pos, DRAVEX_POSITION2D_CMD_VEL, &vel, sizeof vel);
  // A position command is accepted and does nothing; a request nobody
  // handles is refused.
  dravex_position2d_cmd_pos_t goal{};
  a.Command(pos, DRAVEX_POSITION2D_CMD_POS, &goal, sizeof goal);
  dravex_position2d_power_config_t power{1};
  // The refusal should log the one unhandled message counted below, which also shows that the
  // position command before it was not logged as unhandled.
  MessagePtr nack = a.Request(pos, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &power, sizeof power);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("error   : Epuck:: Unhandled message"), 1);
  // The two are the sideways and the car-like command; neither the NaN speed nor the position goal
  // may add a third.
  EXPECT_EQ(robot.Count(19), 2);

  // Every unsubscription stops the motors, with a subscriber left or not.
  ASSERT_EQ(b.Unsubscribe(pos), 0);
  // Read without waiting: the stop has to have reached the robot by the time Unsubscribe returns.
  EXPECT_EQ(robot.Count(21), 1);
  ASSERT_EQ(a.Unsubscribe(pos), 0);
  EXPECT_EQ(robot.Count(21), 2);
  EXPECT_EQ(robot.Unknown(), 0);
}

TEST_F(EpuckDriverTest, LedsSendTheirWholeState) {
  ASSERT_TRUE(Configure("ring_led0:blinkenlight:0 front_led:blinkenlight:8 "
                        "body_led:blinkenlight:9"));
  dravex_devaddr_t ring0 = h.Addr(DRAVEX_BLINKENLIGHT_CODE, 0);
  dravex_devaddr_t body = h.Addr(DRAVEX_BLINKENLIGHT_CODE, 9);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ring0), 0);
  ASSERT_EQ(c.Subscribe(body), 0);
  dravex_blinkenlight_cmd_power_t on{0, 1};
  c.Command(ring0, DRAVEX_BLINKENLIGHT_CMD_POWER, &on, sizeof on);
  // The two bytes after 24 hold one bit for each LED, low byte first: ring LED 0 is bit 0, and the
  // body LED at index 9 is bit 9, the 0x02 of the second byte.
  ASSERT_TRUE(robot.WaitCommand({24, 0x01, 0x00}));
  c.Command(body, DRAVEX_BLINKENLIGHT_CMD_POWER, &on, sizeof on);
  // The ring LED's bit is still set here, since a command for one LED repeats the state of the
  // others.
  ASSERT_TRUE(robot.WaitCommand({24, 0x01, 0x02}));
  // Leaving clears the state in memory only.
  ASSERT_EQ(c.Unsubscribe(body), 0);
  c.Command(ring0, DRAVEX_BLINKENLIGHT_CMD_POWER, &on, sizeof on);
  // The same bytes were sent for the first command, so the wait is for their second appearance.
  // The body LED's bit is gone although no command announced it, and the total of 3 below confirms
  // that.
  ASSERT_TRUE(robot.WaitCommand({24, 0x01, 0x00}, 2));
  EXPECT_EQ(robot.Count(24), 3);
}

TEST_F(EpuckDriverTest, CameraSetUpAndImageFormats) {
  struct Case {
    uint32_t version;
    const char* mode;
    std::vector<int32_t> sent;
    uint32_t bpp, format;
  };
  // The expected settings are x1, y1, width, height, the two zoom factors and the mode number.
  // With version 0x3030 the default corner has x1 and y1 exchanged, 160, 240 instead of 240, 160.
  // An empty mode leaves the key out, and the unknown SEPIA falls back to grey scale.
  const Case cases[] = {
      {0x6030, "", {240, 160, 160, 160, 4, 4, 0}, 8, DRAVEX_CAMERA_FORMAT_MONO8},
      {0x3030, "", {160, 240, 160, 160, 4, 4, 0}, 8, DRAVEX_CAMERA_FORMAT_MONO8},
      {0x6030, "RGB_565_MODE", {240, 160, 160, 160, 4, 4, 1}, 16, DRAVEX_CAMERA_FORMAT_RGB565},
      {0x6030, "YUV_MODE", {240, 160, 160, 160, 4, 4, 2}, 16, DRAVEX_CAMERA_FORMAT_YUV16},
      {0x6030, "SEPIA", {240, 160, 160, 160, 4, 4, 0}, 8, DRAVEX_CAMERA_FORMAT_MONO8},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each driver on a robot of its own: a worker stopped in the middle of
    // an image leaves the rest of it to a robot that waits for a reader.
    dravex_test::PtyPeer line;
    EpuckEmulator bot{line};
    bot.SetCameraVersion(c.version);
    std::string keys = *c.mode ? std::string("  color_mode = \"") + c.mode + "\"\n" : "";
    std::string provides = "camera:" + std::to_string(index);
    ASSERT_TRUE(h.Configure("driver {\n  name = epuck\n  provides = [" + provides +
                            "]\n  port = \"" + line.SlavePath() + "\"\n" + keys + "}\n"));
    // The index advances only after this use, so the address matches the provides line above and
    // the next driver in the same harness gets a new one.
    dravex_devaddr_t addr = h.Addr(DRAVEX_CAMERA_CODE, (uint16_t)index++);
    TestClient client(h);
    ASSERT_EQ(client.Subscribe(addr), 0);
    MessagePtr m = client.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, addr);
    ASSERT_TRUE(m) << c.mode;
    auto* d = Body<dravex_camera_data_t>(m);
    // Needs no wait of its own: an image has arrived, so the robot must already have received its
    // settings.
    EXPECT_EQ(bot.CameraSettings(), c.sent) << c.mode;
    EXPECT_EQ(d->width, 40u);
    EXPECT_EQ(d->height, 40u);
    EXPECT_EQ(d->bpp, c.bpp);
    EXPECT_EQ(d->format, c.format);
    // A 160 pixel side at zoom 4 gives 40, so there are 1600 pixels: 1600 bytes at 8 bits, 3200 at
    // 16.
    EXPECT_EQ(d->image_count, 1600u * c.bpp / 8);
    EXPECT_EQ(client.Unsubscribe(addr), 0);
    // The worker goes before its robot.
    h.GetDriver(addr)->Terminate();
  }
  // One warning from the SEPIA row alone, and below it one PO3030K line from the single 0x3030
  // row.
  EXPECT_EQ(diag.Count("warning : Invalid camera color mode, using default grey scale mode."), 1);
  EXPECT_EQ(diag.Count("E-puck camera initialized. Camera Version: PO3030K"), 1);
}

TEST_F(EpuckDriverTest, TheTurnedSensorsImageIsTurnedUpright) {
  robot.SetCameraVersion(0x3030);
  // Six distinct pixels in a window with unequal sides, so a wrong turn, a mirrored image or
  // exchanged sides each give a different result.
  robot.SetImage({0, 1, 2, 3, 4, 5});
  ASSERT_TRUE(Configure("camera:0", "  sensor_x1 = 0\n  sensor_y1 = 0\n  sensor_width = 2\n"
                                    "  sensor_height = 3\n  zoom_fact_width = 1\n"
                                    "  zoom_fact_height = 1\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(cam), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, cam);
  ASSERT_TRUE(m);
  auto* d = Body<dravex_camera_data_t>(m);
  ASSERT_EQ(d->width, 2u);
  ASSERT_EQ(d->height, 3u);
  ASSERT_EQ(d->image_count, 6u);
  // The bytes arrive as rows of three, 0 1 2 and 3 4 5. A quarter turn counterclockwise makes the
  // last column the first row: 2 5, then 1 4, then 0 3.
  EXPECT_EQ(Bytes(d->image, d->image + 6), (Bytes{2, 5, 1, 4, 0, 3}));
}

TEST_F(EpuckDriverTest, CameraRefusalsAndBadFactors) {
  robot.SetCameraVersion(0x1234);
  ASSERT_TRUE(Configure("camera:0"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(cam), 0);
  ASSERT_TRUE(diag.WaitFor("error   : Unknown camera version: 0x1234"));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
  EXPECT_TRUE(robot.CameraSettings().empty());

  // The zoom factors divide the window's sides, so 0 has no meaning and is refused at
  // configuration, before any subscription. Clearing the diagnostics lets each key be counted
  // alone.
  for (const char* key : {"zoom_fact_width", "zoom_fact_height"}) {
    diag.Clear();
    EXPECT_FALSE(Configure("camera:1", std::string("  ") + key + " = 0\n"));
    EXPECT_EQ(diag.Count("error   : e-puck camera zoom factors must be above 0\n"), 1) << key;
  }
}

TEST_F(EpuckDriverTest, ASilentRobotStopsTheDataWithOneWarning) {
  ASSERT_TRUE(Configure("position2d:0 ir:0"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(pos), 0);
  ASSERT_EQ(c.Subscribe(ir), 0);
  // Data must flow first, so that the warning below marks a change from answering to silent.
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, ir));
  robot.SetSilent(true);
  ASSERT_TRUE(diag.WaitFor("warning : e-puck not answering"));
  // Messages published before the silence may still be queued and would break the check that
  // nothing arrives.
  c.Drain();
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 1.0));
  // The quiet second above leaves room for further polls to time out, and these must not repeat
  // the warning.
  EXPECT_EQ(diag.Count("e-puck not answering"), 1);

  // Answering again ends the silence; losing the line starts it anew.
  robot.SetSilent(false);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, ir));
  dev.Hangup();
  // The count reaches 2 only if the answers in between ended the first silence; otherwise the lost
  // line would go unreported.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return diag.Count("e-puck not answering") == 2; }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Unsubscribe(pos), 0);
  EXPECT_EQ(c.Unsubscribe(ir), 0);
  h.GetDriver(pos)->Terminate();
  // On a lost line sends and receives fail at once, so leaving and stopping the worker must not
  // add up time-outs.
  EXPECT_LT(Since(t0), 2.0);
}

TEST_F(EpuckDriverTest, SubscriptionsWhileTheWorkerPolls) {
  ASSERT_TRUE(Configure("position2d:0 ir:0"));
  // The keeper's infrared subscription stays throughout, so the worker goes on polling while the
  // other client comes and goes.
  TestClient keeper(h), c(h);
  ASSERT_EQ(keeper.Subscribe(ir), 0);
  ASSERT_TRUE(keeper.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, ir));
  // Each unsubscription sends a stop on the port the worker is using. If the two exchanges mixed,
  // the robot would see bytes it does not know or an answer would be missed, which the checks
  // after the loop would show.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(c.Subscribe(pos), 0);
    ASSERT_EQ(c.Unsubscribe(pos), 0);
  }
  EXPECT_EQ(robot.Count(21), 200);
  int polls = robot.Count(22);
  // Two more polls after the last unsubscription show that the worker is still running.
  EXPECT_TRUE(robot.WaitCount(22, polls + 2));
  EXPECT_EQ(robot.Unknown(), 0);
  EXPECT_EQ(diag.Count("e-puck not answering"), 0);
}

}  // namespace
