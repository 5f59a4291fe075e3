// "diodelay" on a manual clock: the initial word, the delays to 0 and to 1,
// a pending change dropped after fade_out, inputs wider than the driver,
// the labelled input and output devices, and the configuration errors.
#include <gtest/gtest.h>

#include <string>

#include "diodelay.h"
#include "dravex/catalogue.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Runs the driver against a clock that moves only when a test sets it, while the worker keeps
// cycling in real time. A test sends a word with Input, moves the time, and reads the result with
// Output, OutputAt or Cycle.
class DioDelayTest : public testing::Test {
 protected:
  DioDelayTest() {
    h.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    diodelay_Register(driverTable);
  }
  bool Make(const std::string& keys) {
    // The scripted devices dio:1 and dio:2 are there in every configuration, but the driver uses
    // them only if keys requires them. The pause of 2 ms replaces the default of 10 ms and keeps
    // the waits for whole cycles short.
    if (!h.Configure("driver { name = scripteddio\n  provides = [dio:1]\n}\n"
                     "driver { name = scripteddio\n  provides = [dio:2]\n}\n"
                     "driver {\n  name = diodelay\n  provides = [dio:0]\n"
                     "  sleep_nsec = 2000000\n" + keys + "}\n"))
      return false;
    return c.Subscribe(own) == 0;
  }
  // The output word of a cycle that ran wholly after everything sent so
  // far, at the clock's present time.
  MessagePtr Cycle() {
    c.Drain();
    MessagePtr m;
    // The first word after the drain may come from a cycle that had read its messages or the clock
    // before the test's last step. The second comes from a cycle begun after that one.
    for (int i = 0; i < 2; i++) {
      m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own);
      if (!m) return m;
    }
    return m;
  }
  uint32_t Output() {
    MessagePtr m = Cycle();
    EXPECT_TRUE(m);
    // 0xDEAD stands for a missing word and equals none of the words the tests expect.
    return m ? static_cast<dravex_dio_data_t*>(m->GetPayload())->bits : 0xDEAD;
  }
  // Sends the input word at time t and lets a cycle take it.
  void Input(double t, uint32_t count, uint32_t bits) {
    clock.Set(t);
    dravex_dio_cmd_t cmd{count, bits};
    c.Command(own, DRAVEX_DIO_CMD_VALUES, &cmd);
    // The driver stamps a timer when it handles the command, not when the command is sent. Without
    // this wait a later clock.Set could move the start of the timer.
    Cycle();
  }
  // The worker ends before the manual clock goes.
  void TearDown() override {
    // There is no driver to end when the configuration was refused.
    if (Driver* d = h.GetDriver(own)) d->Terminate();
  }
  uint32_t OutputAt(double t) {
    clock.Set(t);
    return Output();
  }

  // The order of the members matters: scoped points to clock, own and c are made from h, and
  // destruction runs backwards, so clock goes before h.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_test::ManualClock clock{0.0};
  dravex_test::ScopedGlobalClock scoped{&clock};
  const dravex_devaddr_t own = h.Addr(DRAVEX_DIO_CODE, 0);
  // Data replace data: the queue keeps up with any cycle.
  TestClient c{h, true};
};

TEST_F(DioDelayTest, TheInitialWordIsPublished) {
  ASSERT_TRUE(Make("  init_state = 0011\n"));
  MessagePtr m = Cycle();
  ASSERT_TRUE(m);
  auto* d = static_cast<dravex_dio_data_t*>(m->GetPayload());
  EXPECT_EQ(d->count, 4u);
  EXPECT_EQ(d->bits, 3u);
}

TEST_F(DioDelayTest, AChangeToOneWaitsItsDelay) {
  ASSERT_TRUE(Make("  init_state = 0\n  wait_on_1 = 1\n"));
  Input(0.0, 1, 1);
  // The delay is inclusive: 0.999 s is still short of wait_on_1, while exactly 1.0 s is enough.
  EXPECT_EQ(OutputAt(0.5), 0u);
  EXPECT_EQ(OutputAt(0.999), 0u);
  clock.Set(1.0);
  MessagePtr m = Cycle();
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_dio_data_t*>(m->GetPayload())->bits, 1u);
  EXPECT_GE(m->GetHeader()->timestamp, 1.0);
}

// The 0 at 0.5 s has no delay, so its timer ends in that same cycle and never drops the timer to
// 1. That one expires at 1.0 s, finds the latest input at 0 and changes nothing; the look at 3.0 s
// shows that nothing was left pending.
TEST_F(DioDelayTest, AChangeThatDoesNotLastIsDropped) {
  ASSERT_TRUE(Make("  init_state = 0\n  wait_on_1 = 1\n"));
  Input(0.0, 1, 1);
  Input(0.5, 1, 0);
  EXPECT_EQ(OutputAt(1.0), 0u);
  EXPECT_EQ(OutputAt(3.0), 0u);
}

// With fade_out 1 the first timer to 0 is dropped at 1.5 s, the 0 at 2 s starts a new one, and the
// output falls at 2 + 5 = 7 s. With fade_out 10 the first timer survives the 1 in between and the
// output falls at 0 + 5 = 5 s.
TEST(DioDelayFade, APendingChangeIsDroppedAfterFadeOut) {
  // Output 1; input 0 at 0 s, 1 at 0.5 s, 0 at 2 s.
  struct Case {
    const char* fade;
    double still_one, zero;
  } cases[] = {{"1", 6.9, 7.0}, {"10", 4.9, 5.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("fade_out ") + k.fade);
    dravex_test::CapturedDiagnostics d;
    DriverHarness hh;
    dravex_test::ManualClock mc(0.0);
    dravex_test::ScopedGlobalClock sc(&mc);
    diodelay_Register(driverTable);
    ASSERT_TRUE(hh.Configure(std::string("driver {\n  name = diodelay\n  provides = [dio:0]\n"
                                         "  sleep_nsec = 2000000\n  init_state = 1\n"
                                         "  wait_on_0 = 5\n  wait_on_1 = 5\n  fade_out = ") +
                             k.fade + "\n}\n"));
    dravex_devaddr_t addr = hh.Addr(DRAVEX_DIO_CODE, 0);
    TestClient tc(hh, true);
    ASSERT_EQ(tc.Subscribe(addr), 0);
    auto cycle = [&]() -> uint32_t {
      tc.Drain();
      MessagePtr m;
      for (int i = 0; i < 2; i++) m = tc.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES);
      EXPECT_TRUE(m);
      return m ? static_cast<dravex_dio_data_t*>(m->GetPayload())->bits : 0xDEAD;
    };
    auto input = [&](double t, uint32_t bits) {
      mc.Set(t);
      dravex_dio_cmd_t cmd{1, bits};
      tc.Command(addr, DRAVEX_DIO_CMD_VALUES, &cmd);
      return cycle();
    };
    EXPECT_EQ(input(0.0, 0), 1u);
    EXPECT_EQ(input(0.5, 1), 1u);
    mc.Set(1.5);
    // This cycle has to run before the next input. Were the old timer still running at 2 s, the 0
    // would not start a new one, and the same cycle would then drop the old one.
    EXPECT_EQ(cycle(), 1u);
    EXPECT_EQ(input(2.0, 0), 1u);
    mc.Set(k.still_one);
    EXPECT_EQ(cycle(), 1u);
    mc.Set(k.zero);
    EXPECT_EQ(cycle(), 0u);
    // The worker reads mc, which is destroyed before hh, so it has to end here.
    hh.GetDriver(addr)->Terminate();
  }
}

TEST_F(DioDelayTest, OnlyTheDriversBitsOfAWiderInputCount) {
  ASSERT_TRUE(Make("  init_state = 00000000\n"));
  // Sixteen bits go to a driver of eight. With the default delay of 0 the accepted ones pass at
  // once, without moving the clock.
  Input(0.0, 16, 0xFFFF);
  MessagePtr m = Cycle();
  ASSERT_TRUE(m);
  auto* d = static_cast<dravex_dio_data_t*>(m->GetPayload());
  EXPECT_EQ(d->count, 8u);
  EXPECT_EQ(d->bits, 0xFFu);
  // A count of 0 and a command without body change nothing.
  Input(0.0, 0, 0);
  c.Command(own, DRAVEX_DIO_CMD_VALUES, nullptr);
  EXPECT_EQ(Output(), 0xFFu);
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

TEST_F(DioDelayTest, TheBitsDeviceFeedsItAndTheStateDeviceFollows) {
  ASSERT_TRUE(Make("  requires = [bits:dio:1, state:dio:2]\n  init_state = 00\n"));
  EXPECT_EQ(diag.Count("warning : dio bits in use\n"), 1);
  EXPECT_EQ(diag.Count("warning : dio state in use\n"), 1);
  auto* bits = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 1));
  auto* state = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 2));
  // The word is published only after both subscriptions are in place, as a device's data reach
  // only those subscribed by then.
  ASSERT_TRUE(RunUntil(h, [&] {
    return bits->Subscriptions() == 1 && state->Subscriptions() == 1;
  }));
  dravex_dio_data_t word{2, 2};
  bits->PublishData(DRAVEX_DIO_DATA_VALUES, &word);
  // Words from cycles before the input arrived still carry 0, so the test keeps reading until the
  // new word shows up.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own, 0.2);
    return m && static_cast<dravex_dio_data_t*>(m->GetPayload())->bits == 2;
  }));
  ASSERT_TRUE(RunUntil(h, [&] {
    if (state->Commands().empty()) return false;
    // A command goes out every cycle, the initial 0 included, so only the last one is compared.
    auto* cmd = static_cast<dravex_dio_cmd_t*>(state->Commands().back()->GetPayload());
    return cmd->count == 2 && cmd->bits == 2;
  }));
}

TEST_F(DioDelayTest, ItsOwnDeviceAsInputFailsTheSetUp) {
  // Refused with the configuration: the driver would wait for itself.
  EXPECT_FALSE(Make("  requires = [bits:dio:0]\n"));
  EXPECT_EQ(diag.Count("the requirements form a cycle: diodelay"), 1);
}

// The two init_state errors differ only in their first letter: "invalid" is for a wrong digit, as
// in 2011, and "Invalid" for a string over 32 digits. Each case expects its message exactly once.
TEST(DioDelayConfig, RefusedSettings) {
  struct Case {
    std::string keys, error;
  } cases[] = {
      {"  requires = [dio:1]\n", "error   : Nothing is provided\n"},
      {"  provides = [dio:0]\n  init_state = 2011\n", "error   : invalid init_state string\n"},
      {"  provides = [dio:0]\n  init_state = " + std::string(33, '0') + "\n",
       "error   : Invalid init_state string\n"},
      {"  provides = [dio:0]\n  wait_on_0 = -1\n", "error   : Invalid wait_on_0 value\n"},
      {"  provides = [dio:0]\n  wait_on_1 = -1\n", "error   : Invalid wait_on_1 value\n"},
      {"  provides = [dio:0]\n  fade_out = -1\n", "error   : Invalid fade_out value\n"},
      {"  provides = [dio:0]\n  sleep_nsec = 0\n", "error   : Invalid sleep_nsec value\n"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(dravex_test::RefusalCount([] { diodelay_Register(driverTable); },
                                        "driver {\n  name = diodelay\n" + k.keys + "}\n",
                                        k.error),
              1)
        << k.keys;
}

}  // namespace
