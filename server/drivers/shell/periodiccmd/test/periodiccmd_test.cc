// The periodic command drivers against scripted target devices: the command
// of each cycle, the publication on the driver's own device, the start-up
// requests, the ranger's mean for "velcmd", pattern changes for "diocmd",
// configuration errors, and stopping in the middle of a long pause.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "diocmd.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"
#include "gripcmd.h"
#include "opaquecmd.h"
#include "speechcmd.h"
#include "velcmd.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Each test configures a scripted target and one driver block, then subscribes a client to the
// driver's own device. That subscription starts the worker, so scripted answers have to be in
// place before it.
class PeriodicCmdTest : public testing::Test {
 protected:
  // Each name is "scripted" followed by the kind, which is the form Scripted() writes into the
  // configuration.
  PeriodicCmdTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scriptedranger", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    h.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    h.Register("scriptedspeech", ScriptedDevice::Factory<DRAVEX_SPEECH_CODE>);
    h.Register("scriptedgripper", ScriptedDevice::Factory<DRAVEX_GRIPPER_CODE>);
    velcmd_Register(driverTable);
    opaquecmd_Register(driverTable);
    diocmd_Register(driverTable);
    speechcmd_Register(driverTable);
    gripcmd_Register(driverTable);
  }

  // A scripted device and the driver block under test.
  bool Make(const std::string& scripted, const std::string& block) {
    // The closing brace is appended directly to the block, so the last setting in a block must end
    // with its own newline.
    return h.Configure(scripted + "driver {\n" + block + "}\n");
  }
  // Scripted("dio", "dio:1") gives a block named scripteddio that provides [dio:1]. The kind must
  // be one of those registered in the constructor.
  static std::string Scripted(const char* kind, const char* addr) {
    return std::string("driver { name = scripted") + kind + "\n  provides = [" + addr +
           "]\n}\n";
  }
  // Usable only after Make() has succeeded, since the device comes from the configuration.
  ScriptedDevice* Device(uint16_t interf, uint16_t index = 0) {
    return h.GetDriverAs<ScriptedDevice>(h.Addr(interf, index));
  }

  // Waits, running the scripted devices, until d got n commands.
  bool WaitCommands(ScriptedDevice* d, size_t n, double timeout = 5.0) {
    // The test is "at least n" because the worker keeps sending while the condition is checked.
    // Commands accumulate over the whole test, so a caller that wants new ones adds to the number
    // already seen.
    return RunUntil(h, [&] {
          return d->Commands().size() >= n;
        },
        timeout);
  }
  // Waits until the latest velocity command sent to base has forward speed x.
  bool WaitForwardSpeed(ScriptedDevice* base, double x) {
    // Only the latest command counts, as older ones with a former speed stay in the list. The
    // speeds are compared exactly, so a test has to pick values the driver's arithmetic reaches
    // without a rounding difference.
    return RunUntil(h, [&] {
      if (base->Commands().empty()) return false;
      auto* v =
          static_cast<dravex_position2d_cmd_vel_t*>(base->Commands().back()->GetPayload());
      return v && v->velocity.x == x;
    });
  }
  template <class T>
  static T* Body(Message* m) {
    // The cast is unchecked: the caller must know the record type from the message's subtype. A
    // message without a body gives null, and the result is valid only as long as the message.
    return static_cast<T*>(m->GetPayload());
  }

  // Declared before the harness, so it is constructed first and destroyed last, and it is still
  // there while the harness is torn down.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
};

// Checks the plain case, in which every cycle repeats the configured velocity and the driver's own
// opaque device publishes records with no bytes.
TEST_F(PeriodicCmdTest, VelCmdDrivesTheBaseAndPublishesEmptyRecords) {
  // A ranger exists but is not required: its power is never asked for.
  ASSERT_TRUE(Make(Scripted("position2d", "position2d:0") + Scripted("ranger", "ranger:0"),
                   "  name = velcmd\n  provides = [opaque:0]\n  requires = [position2d:0]\n"
                   "  px = 0.3\n  ranger_power_on = 1\n"));
  EXPECT_EQ(diag.Count("warning : ranger device is not in use\n"), 1);
  ScriptedDevice* base = Device(DRAVEX_POSITION2D_CODE);
  ScriptedDevice* ranger = Device(DRAVEX_RANGER_CODE);
  // Must precede the subscription, because the worker sends the power request when it starts.
  // Without the answer the driver would warn, and the last check of this test would fail.
  base->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);

  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  MessagePtr d = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE);
  ASSERT_TRUE(d);
  auto* empty = Body<dravex_opaque_data_t>(d.get());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data_count, 0u);

  // Three commands span several cycles, which also gives the single power request below its
  // meaning: it belongs to the start, not to the cycle.
  ASSERT_TRUE(WaitCommands(base, 3));
  for (const auto& m : base->Commands()) {
    EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_POSITION2D_CMD_VEL);
    auto* v = Body<dravex_position2d_cmd_vel_t>(m.get());
    ASSERT_TRUE(v);
    // Only px is configured, so the other two components keep their default of 0.
    EXPECT_EQ(v->velocity.x, 0.3);
    EXPECT_EQ(v->velocity.y, 0);
    EXPECT_EQ(v->velocity.yaw, 0);
    EXPECT_EQ(v->state, 1);
  }
  auto power = base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(Body<dravex_position2d_power_config_t>(power[0])->state, 1);
  EXPECT_TRUE(ranger->Requests().empty());
  EXPECT_EQ(diag.Count("failed to send power request"), 0);
}

// Follows the forward speed through four states: no scan yet, a near scan, two unusable scans and
// a far scan. The refused base power request also shows that such a failure only warns and the
// commands still go out.
TEST_F(PeriodicCmdTest, VelCmdSlowsDownByTheMeanRange) {
  ASSERT_TRUE(Make(Scripted("position2d", "position2d:0") + Scripted("ranger", "ranger:0"),
                   "  name = velcmd\n  provides = [opaque:0]\n"
                   "  requires = [position2d:0, ranger:0]\n"
                   "  px = 0.3\n  pxr = 0.5\n  first_idx = 1\n  ranger_power_on = 1\n"));
  EXPECT_EQ(diag.Count("warning : ranger device is in use\n"), 1);
  ScriptedDevice* base = Device(DRAVEX_POSITION2D_CODE);
  ScriptedDevice* ranger = Device(DRAVEX_RANGER_CODE);
  ranger->AckEmpty(DRAVEX_RANGER_REQ_POWER);  // the base refuses its power request

  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  ASSERT_TRUE(WaitCommands(base, 1));
  // No scan has been published yet, so the first command carries the configured speed unreduced.
  EXPECT_EQ(Body<dravex_position2d_cmd_vel_t>(base->Commands()[0].get())->velocity.x, 0.3);
  EXPECT_EQ(diag.Count("warning : failed to send power request on position2d interface\n"), 1);
  auto on = ranger->Requests(DRAVEX_RANGER_REQ_POWER);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(Body<dravex_ranger_power_req_t>(on[0])->state, 1);
  EXPECT_EQ(diag.Count("failed to send power request on ranger"), 0);

  // From first_idx on: (0.3 + 0.5) / 2 = 0.4, so min(0.4 * 0.5, 0.3) = 0.2.
  double near[] = {9.0, 0.3, 0.5};
  // The 9.0 at index 0 lies before first_idx. If it were counted, the mean would be about 3.27,
  // the product about 1.63, and the speed would stay at 0.3, so the wait below would time out.
  dravex_ranger_data_range_t scan{3, near};
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, &scan);
  ASSERT_TRUE(WaitForwardSpeed(base, 0.2));

  // Nothing from first_idx on, and no body: the previous mean stays.
  dravex_ranger_data_range_t short_scan{1, near};
  // One range with first_idx 1 leaves nothing to average, which the driver reports while keeping
  // its old mean.
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, &short_scan);
  ASSERT_TRUE(diag.WaitFor("error   : Not enough ranger data\n"));
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, nullptr);
  ASSERT_TRUE(diag.WaitFor("error   : NULL ranger data\n"));
  // Counted after both errors have been reported, so the newest command below was sent with the
  // unusable scans already processed.
  size_t seen = base->Commands().size();
  ASSERT_TRUE(WaitCommands(base, seen + 2));
  EXPECT_EQ(Body<dravex_position2d_cmd_vel_t>(base->Commands().back().get())->velocity.x,
            0.2);

  // A mean of 0.8 m allows 0.4 m/s: the configured 0.3 holds.
  double far[] = {0.0, 0.7, 0.9};
  // The leading 0.0 is also before first_idx. Counting it would lower the mean to about 0.53 and
  // the speed to about 0.27, and 0.3 would not be reached.
  dravex_ranger_data_range_t far_scan{3, far};
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, &far_scan);
  ASSERT_TRUE(WaitForwardSpeed(base, 0.3));
}

// Two hex digits make one byte, in either case: 0a, FF and 10 arrive as 10, 255 and 16. The
// init_req value is converted the same way but goes out as a request.
TEST_F(PeriodicCmdTest, OpaqueCmdSendsItsBytesAndOneStartupRequest) {
  ASSERT_TRUE(Make(Scripted("opaque", "opaque:1"),
                   "  name = opaquecmd\n  provides = [opaque:0]\n  requires = [opaque:1]\n"
                   "  hexstring = 0aFF10\n  init_req = 01\n"));
  ScriptedDevice* port = Device(DRAVEX_OPAQUE_CODE, 1);
  // Set before subscribing, so that the request sent at the start finds its answer.
  port->AckEmpty(DRAVEX_OPAQUE_REQ_DATA);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  ASSERT_TRUE(WaitCommands(port, 3));
  for (const auto& m : port->Commands()) {
    auto* o = Body<dravex_opaque_data_t>(m.get());
    ASSERT_TRUE(o);
    ASSERT_EQ(o->data_count, 3u);
    EXPECT_EQ(o->data[0], 10);
    EXPECT_EQ(o->data[1], 255);
    EXPECT_EQ(o->data[2], 16);
  }
  auto init = port->Requests(DRAVEX_OPAQUE_REQ_DATA);
  // Still one request after three commands, so it is sent once per start. The size is asserted
  // first because the next line indexes the list.
  ASSERT_EQ(init.size(), 1u);
  auto* r = Body<dravex_opaque_data_t>(init[0]);
  ASSERT_EQ(r->data_count, 1u);
  EXPECT_EQ(r->data[0], 1);
  // Only part of the warning is given here, so it is found whatever text surrounds it.
  EXPECT_EQ(diag.Count("initial request will not be sent"), 0);
  EXPECT_EQ(diag.Count("failed to send request on opaque interface"), 0);
}

// Neither hexstring nor init_req is set. The commands go out with a count of 0, and the absent
// request is announced once by a warning instead of being sent empty. The pause of 10000000 ns is
// 10 ms, which keeps the wait short.
TEST_F(PeriodicCmdTest, OpaqueCmdWithAnEmptyHexstringSendsEmptyCommands) {
  ASSERT_TRUE(Make(Scripted("opaque", "opaque:1"),
                   "  name = opaquecmd\n  provides = [opaque:0]\n  requires = [opaque:1]\n"
                   "  sleep_nsec = 10000000\n"));
  EXPECT_EQ(diag.Count("warning : As intented, initial request will not be sent\n"), 1);
  ScriptedDevice* port = Device(DRAVEX_OPAQUE_CODE, 1);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  ASSERT_TRUE(WaitCommands(port, 2));
  EXPECT_EQ(Body<dravex_opaque_data_t>(port->Commands()[0].get())->data_count, 0u);
  EXPECT_TRUE(port->Requests().empty());
}

// With a pause of 10 s, a worker that slept through it would miss the 2 s limit below.
TEST_F(PeriodicCmdTest, UnsubscribingInTheMiddleOfALongPauseStopsTheWorker) {
  ASSERT_TRUE(Make(Scripted("opaque", "opaque:1"),
                   "  name = opaquecmd\n  provides = [opaque:0]\n  requires = [opaque:1]\n"
                   "  sleep_sec = 10\n"));
  ScriptedDevice* port = Device(DRAVEX_OPAQUE_CODE, 1);
  TestClient c(h);
  dravex_devaddr_t own = h.Addr(DRAVEX_OPAQUE_CODE, 0);
  ASSERT_EQ(c.Subscribe(own), 0);
  // Once the first command is there, the worker has its long pause ahead of it, which is the state
  // this test needs.
  ASSERT_TRUE(WaitCommands(port, 1));
  ASSERT_EQ(port->Subscriptions(), 1);
  ASSERT_EQ(c.Unsubscribe(own), 0);
  // The worker leaves its pause and unsubscribes from the target long
  // before the pause would have ended.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return port->Subscriptions() == 0; }, 2.0));
  // Subscribed again, it starts over at once.
  ASSERT_EQ(c.Subscribe(own), 0);
  // The list still holds the command from the first run, so 2 means one new command. The default
  // limit of 5 s is shorter than the pause, so that command has to come from the restart.
  EXPECT_TRUE(WaitCommands(port, 2));
}

// The pattern 101 stands for three lines with the value 5. It must appear both as data on the
// driver's own device and as a command to the required one, and a command from a client must then
// replace it in both places.
TEST_F(PeriodicCmdTest, DioCmdSendsAndPublishesItsPatternAndTakesCommands) {
  ASSERT_TRUE(Make(Scripted("dio", "dio:1"),
                   "  name = diocmd\n  provides = [dio:0]\n  requires = [dio:1]\n"
                   "  bits = 101\n  read_only = 0\n"));
  EXPECT_EQ(diag.Count("warning : dio device will be subscribed\n"), 1);
  ScriptedDevice* lines = Device(DRAVEX_DIO_CODE, 1);
  dravex_devaddr_t own = h.Addr(DRAVEX_DIO_CODE, 0);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  MessagePtr d = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own);
  ASSERT_TRUE(d);
  EXPECT_EQ(Body<dravex_dio_data_t>(d.get())->count, 3u);
  EXPECT_EQ(Body<dravex_dio_data_t>(d.get())->bits, 5u);
  ASSERT_TRUE(WaitCommands(lines, 1));
  auto* sent = Body<dravex_dio_cmd_t>(lines->Commands()[0].get());
  EXPECT_EQ(sent->count, 3u);
  EXPECT_EQ(sent->bits, 5u);

  // A command without a body is reported. Waiting for that line before sending the next command
  // keeps the two cases apart.
  c.Command(own, DRAVEX_DIO_CMD_VALUES, nullptr);
  ASSERT_TRUE(diag.WaitFor("error   : NULL dio command\n"));
  // Two lines with the value 1: both the count and the bits differ from the configured 3 and 5.
  dravex_dio_cmd_t change{2, 1};
  c.Command(own, DRAVEX_DIO_CMD_VALUES, &change);
  // Data with the old pattern may still be waiting for the client, so messages are read until one
  // shows the new pattern. The short limit of 0.2 s lets a round without data end quickly.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own, 0.2);
    return m && Body<dravex_dio_data_t>(m.get())->count == 2 &&
           Body<dravex_dio_data_t>(m.get())->bits == 1;
  }));
  // Older commands still carry 101, so the check needs one sent after the new pattern was
  // published.
  size_t seen = lines->Commands().size();
  ASSERT_TRUE(WaitCommands(lines, seen + 1));
  sent = Body<dravex_dio_cmd_t>(lines->Commands().back().get());
  EXPECT_EQ(sent->count, 2u);
  EXPECT_EQ(sent->bits, 1u);
}

// The block leaves read_only out, so this also fixes the default: commands from clients do not
// change the pattern.
TEST_F(PeriodicCmdTest, ReadOnlyDioCmdIgnoresCommands) {
  ASSERT_TRUE(Make("", "  name = diocmd\n  provides = [dio:0]\n  bits = 101\n"
                       "  sleep_nsec = 20000000\n"));
  // Without a "requires" entry it only publishes.
  EXPECT_EQ(diag.Count("dio device will"), 0);
  dravex_devaddr_t own = h.Addr(DRAVEX_DIO_CODE, 0);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own));
  dravex_dio_cmd_t change{2, 1};
  c.Command(own, DRAVEX_DIO_CMD_VALUES, &change);
  // Several cycles later the pattern is still the configured one.
  for (int i = 0; i < 4; i++) {
    // One unchanged message could have been published before the command was handled, so four in a
    // row are checked.
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own);
    ASSERT_TRUE(m);
    EXPECT_EQ(Body<dravex_dio_data_t>(m.get())->count, 3u);
    EXPECT_EQ(Body<dravex_dio_data_t>(m.get())->bits, 5u);
  }
  // The command is ignored but still counts as handled, so no complaint about it may appear.
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// The driver provides and requires dio:0 at once. Make() has to return false, and the message has
// to name the driver in the cycle.
TEST_F(PeriodicCmdTest, DioCmdRefusesToDriveItsOwnDevice) {
  // The configuration itself is refused: the driver would wait for itself.
  EXPECT_FALSE(Make("", "  name = diocmd\n  provides = [dio:0]\n  requires = [dio:0]\n"));
  EXPECT_EQ(diag.Count("the requirements form a cycle: diocmd"), 1);
}

// The count for "hello" is 5 characters plus the terminating zero, 6 in all. A receiver may
// therefore treat the text as a C string, as the comparison below does.
TEST_F(PeriodicCmdTest, SpeechCmdCountsTheTerminatingZero) {
  ASSERT_TRUE(Make(Scripted("speech", "speech:0"),
                   "  name = speechcmd\n  provides = [opaque:0]\n  requires = [speech:0]\n"
                   "  message = hello\n"));
  ScriptedDevice* voice = Device(DRAVEX_SPEECH_CODE);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  ASSERT_TRUE(WaitCommands(voice, 1));
  Message* m = voice->Commands()[0].get();
  EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_SPEECH_CMD_SAY);
  auto* say = Body<dravex_speech_cmd_t>(m);
  ASSERT_EQ(say->string_count, 6u);
  EXPECT_STREQ(say->string, "hello");
  // The driver's own opaque device publishes as well, even though the command goes to a speech
  // device.
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE));
}

// The configured "Open" has a capital letter and must still select the open command. That command
// is its subtype alone, so the payload has to be null.
TEST_F(PeriodicCmdTest, GripCmdNamesItsCommandIgnoringCase) {
  ASSERT_TRUE(Make(Scripted("gripper", "gripper:0"),
                   "  name = gripcmd\n  provides = [opaque:0]\n  requires = [gripper:0]\n"
                   "  cmd = Open\n"));
  ScriptedDevice* grip = Device(DRAVEX_GRIPPER_CODE);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 0)), 0);
  ASSERT_TRUE(WaitCommands(grip, 2));
  for (const auto& m : grip->Commands()) {
    EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_GRIPPER_CMD_OPEN);
    EXPECT_EQ(m->GetPayload(), nullptr);
  }
}

// Configuration errors: the driver fails with its one line.
TEST(PeriodicCmdConfig, RefusedSettings) {
  // A block holds the settings without the enclosing braces, and the error is the complete line
  // including its newline.
  struct Case {
    std::string block;
    std::string error;
  } cases[] = {
      {"name = velcmd\n requires = [position2d:0]\n", "error   : Nothing is provided\n"},
      {"name = velcmd\n provides = [opaque:0]\n", "error   : cannot require position2d device\n"},
      {"name = velcmd\n provides = [opaque:0]\n requires = [position2d:0]\n sleep_nsec = 0\n",
       "error   : Invalid sleep_nsec value\n"},
      {"name = velcmd\n provides = [opaque:0]\n requires = [position2d:0]\n first_idx = -1\n",
       "error   : Invalid first_idx value\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n", "error   : cannot require opaque device\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n requires = [opaque:1]\n hexstring = abc\n",
       "error   : hexstring too short\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n requires = [opaque:1]\n hexstring = 0g\n",
       "error   : invalid hexstring\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n requires = [opaque:1]\n init_req = x1\n",
       "error   : invalid hexstring\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n requires = [opaque:1]\n sleep_sec = -1\n",
       "error   : Invalid sleep_sec value\n"},
      {"name = opaquecmd\n provides = [opaque:0]\n requires = [opaque:1]\n sleep_nsec = -1\n",
       "error   : Invalid sleep_nsec value\n"},
      {"name = diocmd\n provides = [dio:0]\n bits = \"\"\n", "error   : Invalid bits string\n"},
      {"name = diocmd\n provides = [dio:0]\n bits = " + std::string(33, '1') + "\n",
       "error   : Invalid bits string\n"},
      {"name = diocmd\n provides = [dio:0]\n bits = 102\n", "error   : invalid bits string\n"},
      {"name = diocmd\n provides = [dio:0]\n sleep_nsec = 0\n",
       "error   : Invalid sleep_nsec value\n"},
      {"name = speechcmd\n provides = [opaque:0]\n", "error   : Cannot require speech device\n"},
      {"name = speechcmd\n provides = [opaque:0]\n requires = [speech:0]\n message = \"\"\n",
       "error   : Message too short\n"},
      {"name = speechcmd\n provides = [opaque:0]\n requires = [speech:0]\n message = " +
           std::string(256, 'a') + "\n",
       "error   : Message too long\n"},
      {"name = gripcmd\n provides = [opaque:0]\n", "error   : Cannot require gripper device\n"},
      {"name = gripcmd\n provides = [opaque:0]\n requires = [gripper:0]\n cmd = grab\n",
       "error   : Invalid command\n"},
      {"name = gripcmd\n provides = [opaque:0]\n requires = [gripper:0]\n sleep_nsec = -5\n",
       "error   : Invalid sleep_nsec value\n"},
  };
  // Handed over as a function, so that RefusalCount can do the registration itself for each case.
  auto register_all = [] {
    velcmd_Register(driverTable);
    opaquecmd_Register(driverTable);
    diocmd_Register(driverTable);
    speechcmd_Register(driverTable);
    gripcmd_Register(driverTable);
  };
  // No scripted targets are configured here. For speechcmd and velcmd the expected lines come from
  // the constructors while they read their settings, so the required device need not exist.
  // Exactly one match is demanded, which also catches an error reported twice. The block is
  // printed on failure because the cases share one loop.
  for (const Case& c : cases)
    EXPECT_EQ(dravex_test::RefusalCount(register_all, "driver {\n " + c.block + "}\n", c.error), 1)
        << c.block;
}

// The accepted side of the length limit: 255 characters pass, while the table above has 256
// refused. Only the configuration is tested, so nobody subscribes and nothing is said.
TEST(PeriodicCmdConfig, LongestMessageIsAccepted) {
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  speechcmd_Register(driverTable);
  h.Register("scriptedspeech", ScriptedDevice::Factory<DRAVEX_SPEECH_CODE>);
  EXPECT_TRUE(h.Configure("driver { name = scriptedspeech\n provides = [speech:0]\n}\n"
                          "driver {\n name = speechcmd\n provides = [opaque:0]\n"
                          " requires = [speech:0]\n message = " +
                          std::string(255, 'a') + "\n}\n"));
}

}  // namespace
