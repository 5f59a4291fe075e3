// "diolatch": latching and releasing by commands and by input devices, the
// words a new subscriber gets, the negated reset, commands to the set input,
// and the configuration and set-up errors.
#include <gtest/gtest.h>

#include <string>

#include "diolatch.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// A dio word as the tests compare it. Equality needs the same count as well as the same bits, so
// {1, 0} and {2, 0} differ.
struct Word {
  uint32_t count, bits;
  bool operator==(const Word& o) const { return count == o.count && bits == o.bits; }
};
// Lets gtest print both words when an EXPECT_EQ fails, instead of their raw bytes.
std::ostream& operator<<(std::ostream& os, const Word& w) {
  return os << "{" << w.count << ", " << w.bits << "}";
}

// Runs a latch on dio:3 and dio:4 beside two scripted dio devices, dio:1 and dio:2, which a test
// can name as inputs through its keys.
class DioLatchTest : public testing::Test {
 protected:
  DioLatchTest() {
    h.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    diolatch_Register(driverTable);
  }
  // Builds the configuration with keys inside the diolatch section and returns whether it was
  // accepted. Each entry in keys must end with a newline, or the closing brace would run into its
  // value.
  bool Make(const std::string& keys) {
    return h.Configure("driver { name = scripteddio\n  provides = [dio:1]\n}\n"
                       "driver { name = scripteddio\n  provides = [dio:2]\n}\n"
                       "driver {\n  name = diolatch\n"
                       "  provides = [set:dio:3, reset:dio:4]\n" + keys + "}\n");
  }
  // The next word published on addr.
  Word Next(dravex_devaddr_t addr) {
    // Matching on the address as well keeps set words and reset words apart, since both arrive
    // with the same type and subtype.
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, addr);
    EXPECT_TRUE(m);
    // An ASSERT cannot be used in a function that returns a value. The made-up word makes the
    // caller's comparison fail too, without reading a null message.
    if (!m) return {0xDEAD, 0xDEAD};
    auto* d = static_cast<dravex_dio_data_t*>(m->GetPayload());
    return {d->count, d->bits};
  }
  void Send(dravex_devaddr_t addr, uint32_t count, uint32_t bits) {
    dravex_dio_cmd_t cmd{count, bits};
    c.Command(addr, DRAVEX_DIO_CMD_VALUES, &cmd);
  }

  // The order of these members matters: diag is built first and so captures the harness's own
  // messages, h must exist before the addresses and the client use it, and c is destroyed before
  // h.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t set = h.Addr(DRAVEX_DIO_CODE, 3);
  const dravex_devaddr_t reset = h.Addr(DRAVEX_DIO_CODE, 4);
  TestClient c{h};
};

TEST_F(DioLatchTest, SetLatchesAndResetReleases) {
  ASSERT_TRUE(Make("  pattern = 10\n"));
  ASSERT_EQ(c.Subscribe(set), 0);
  // The idle word at once.
  EXPECT_EQ(Next(set), (Word{2, 1}));
  ASSERT_EQ(c.Subscribe(reset), 0);
  EXPECT_EQ(Next(reset), (Word{2, 0}));
  // Removes what the two subscriptions may still have left, so that the next words read belong to
  // the first command.
  c.Drain();

  Send(set, 2, 3);  // bit 1 takes the pattern's 1
  EXPECT_EQ(Next(set), (Word{2, 3}));
  EXPECT_EQ(Next(reset), (Word{2, 0}));
  Send(set, 2, 0);  // bit 0 takes the pattern's 0
  EXPECT_EQ(Next(set), (Word{2, 2}));
  // Takes the reset word of this input, so that the next one read belongs to the reset command.
  Next(reset);
  Send(reset, 2, 3);  // both released
  EXPECT_EQ(Next(set), (Word{2, 1}));
  EXPECT_EQ(Next(reset), (Word{2, 3}));

  // Without body, or with a count of 0: nothing changes, nothing goes out.
  c.Command(set, DRAVEX_DIO_CMD_VALUES, nullptr);
  Send(reset, 0, 0);
  // A wait is needed because silence cannot be seen at once; 0.1 bounds what it costs.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.1));
  Send(set, 1, 0);  // only line 0 of a wider latch
  EXPECT_EQ(Next(set), (Word{2, 0}));
  EXPECT_EQ(Next(reset), (Word{2, 2}));
  // The commands without effect must still count as handled.
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// With one line and pattern 1 the idle word is 0. Under neg a reset input of 1 must leave the
// latched line alone and 0 must release it.
TEST_F(DioLatchTest, ANegatedResetActsOnZero) {
  ASSERT_TRUE(Make("  pattern = 1\n  neg = 1\n"));
  ASSERT_EQ(c.Subscribe(set), 0);
  ASSERT_EQ(c.Subscribe(reset), 0);
  c.Drain();
  Send(set, 1, 1);
  EXPECT_EQ(Next(set), (Word{1, 1}));
  Send(reset, 1, 1);  // inactive
  EXPECT_EQ(Next(set), (Word{1, 1}));
  Send(reset, 1, 0);  // active: released, the raw input still shown
  EXPECT_EQ(Next(set), (Word{1, 0}));
  // Drops the reset words of the earlier steps, which were not read, so that the check below sees
  // the last input.
  c.Drain();
  Send(reset, 1, 1);
  EXPECT_EQ(Next(reset), (Word{1, 1}));
}

TEST_F(DioLatchTest, InputDevicesFeedTheLatch) {
  ASSERT_TRUE(Make("  requires = [set:dio:1, reset:dio:2]\n  pattern = 11\n"));
  EXPECT_EQ(diag.Count("warning : dio set device will be subscribed\n"), 1);
  EXPECT_EQ(diag.Count("warning : dio reset device will be subscribed\n"), 1);
  auto* set_in = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 1));
  auto* reset_in = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 2));
  ASSERT_EQ(c.Subscribe(set), 0);
  // With a set input the subscriber waits for the first input.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.1));
  // The client subscribed to the set device alone, yet both inputs have one subscription: the
  // latch takes them both when it is set up.
  EXPECT_EQ(set_in->Subscriptions(), 1);
  EXPECT_EQ(reset_in->Subscriptions(), 1);
  dravex_dio_data_t in{2, 2};
  set_in->PublishData(DRAVEX_DIO_DATA_VALUES, &in);
  EXPECT_EQ(Next(set), (Word{2, 2}));
  in = {2, 3};
  reset_in->PublishData(DRAVEX_DIO_DATA_VALUES, &in);
  EXPECT_EQ(Next(set), (Word{2, 0}));
  // Not sent back without send_commands.
  h.Update();
  EXPECT_TRUE(set_in->Commands().empty());
}

// A latch with a set input still accepts commands on its own device. With send_commands on, the
// new word must also reach the input device as a command.
TEST_F(DioLatchTest, WithSendCommandsTheSetInputFollowsTheLatch) {
  ASSERT_TRUE(Make("  requires = [set:dio:1]\n  pattern = 1\n  send_commands = 1\n"));
  EXPECT_EQ(diag.Count("warning : dio reset device not required\n"), 1);
  auto* set_in = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 1));
  // With a set input no word is sent on subscribing, so the first word read below answers the
  // command.
  ASSERT_EQ(c.Subscribe(set), 0);
  Send(set, 1, 1);
  EXPECT_EQ(Next(set), (Word{1, 1}));
  // The published word may arrive before the scripted device has recorded its command, so the
  // server is run until it has.
  ASSERT_TRUE(RunUntil(h, [&] {
    return set_in->Commands().size() == 1;
  }));
  auto* cmd = static_cast<dravex_dio_cmd_t*>(set_in->Commands()[0]->GetPayload());
  EXPECT_EQ(cmd->bits, 1u);
  // Its data are not applied again: only the set word goes out.
  dravex_dio_data_t in{1, 0};
  set_in->PublishData(DRAVEX_DIO_DATA_VALUES, &in);
  EXPECT_EQ(Next(set), (Word{1, 1}));
}

// Covers two kinds of failure: a configuration that is refused, and one that loads but whose
// set-up fails at the first subscription.
TEST(DioLatchSetUp, RefusesItsOwnDevicesAndMissingInputs) {
  struct Case {
    const char* requires;
    const char* error;
  } cases[] = {
      // Refused with the configuration: the driver would wait for itself.
      {"set:dio:3", "the requirements form a cycle: diolatch"},
      {"set:dio:4", "the requirements form a cycle: diolatch"},
      {"reset:dio:3", "the requirements form a cycle: diolatch"},
      {"set:dio:1, reset:dio:4", "the requirements form a cycle: diolatch"},
      // A device of another server that is not there.
      {"set:localhost:6666:dio:9", "error   : unable to locate suitable set:::dio device\n"},
      {"set:dio:1, reset:localhost:6666:dio:9",
       "error   : unable to locate suitable reset:::dio device\n"},
  };
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics d;
    // A new harness for each case keeps drivers and subscriptions of one case out of the next.
    DriverHarness hh;
    hh.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    diolatch_Register(driverTable);
    bool loaded = hh.Configure(std::string("driver { name = scripteddio\n  provides = [dio:1]\n}\n"
                                           "driver {\n  name = diolatch\n"
                                           "  provides = [set:dio:3, reset:dio:4]\n"
                                           "  requires = [") +
                               k.requires + "]\n}\n");
    // The cycle cases stop at the configuration and have no driver to subscribe to. The other
    // cases get this far.
    if (loaded) {
      TestClient tc(hh);
      EXPECT_NE(tc.Subscribe(hh.Addr(DRAVEX_DIO_CODE, 3)), 0) << k.error;
      // A failed reset input undoes the set input.
      EXPECT_EQ(hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_DIO_CODE, 1))->Subscriptions(), 0);
    }
    // Checked for both kinds of failure: the error must appear exactly once.
    EXPECT_EQ(d.Count(k.error), 1) << k.error;
  }
}

// The first two cases leave out one of the two provided devices, as the latch needs both. The
// others give a pattern that cannot be used, such as 102 with a digit other than 0 or 1.
TEST(DioLatchConfig, RefusedSettings) {
  struct Case {
    // Strings rather than char pointers, because the pattern of 33 digits, one more than a 32-bit
    // word holds, is put together at run time.
    std::string keys, error;
  } cases[] = {
      {"  provides = [reset:dio:4]\n", "error   : cannot provide dio set interface\n"},
      {"  provides = [set:dio:3]\n", "error   : cannot provide dio reset interface\n"},
      {"  provides = [set:dio:3, reset:dio:4]\n  pattern = 102\n",
       "error   : invalid pattern string\n"},
      {"  provides = [set:dio:3, reset:dio:4]\n  pattern = \"\"\n",
       "error   : Invalid pattern string\n"},
      {"  provides = [set:dio:3, reset:dio:4]\n  pattern = " + std::string(33, '1') + "\n",
       "error   : Invalid pattern string\n"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(dravex_test::RefusalCount([] { diolatch_Register(driverTable); },
                                        "driver {\n  name = diolatch\n" + k.keys + "}\n",
                                        k.error),
              1)
        << k.keys;
}

}  // namespace
