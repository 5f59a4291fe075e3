// The sensor-to-dio converters: the segment split, the majority rule, the
// words of scripted rangers, bumpers, bases and blob finders, the power
// request of "rangertodio", the command to a second dio device, and the
// configuration errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blobtodio.h"
#include "bumpertodio.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "rangertodio.h"
#include "stalltodio.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// The expected pairs follow from a step of size / bits: a segment starts at i * step rounded down
// and ends just before (i + 1) * step rounded up. For 10 readings and 4 lines the step is 2.5, so
// segment 1 runs from 2 to 4 and shares reading 2 with segment 0.
TEST(SplitSegments, NeighboursShareAReadingWhenTheStepIsNotWhole) {
  struct Case {
    int size, bits;
    std::vector<std::pair<int, int>> segments;
  } cases[] = {
      {10, 4, {{0, 2}, {2, 4}, {5, 7}, {7, 9}}},
      {3, 4, {{0, 0}, {0, 1}, {1, 2}, {2, 2}}},
      {8, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {5, 1, {{0, 4}}},
      {1, 3, {{0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    // 32 entries are enough because a dio word has at most 32 lines.
    int first[32], last[32];
    SplitSegments(c.size, c.bits, first, last);
    for (int i = 0; i < c.bits; i++) {
      EXPECT_EQ(first[i], c.segments[i].first) << c.size << "/" << c.bits << " #" << i;
      EXPECT_EQ(last[i], c.segments[i].second) << c.size << "/" << c.bits << " #" << i;
    }
  }
  // Whatever the rounding, the last segment ends on the last reading.
  for (int size = 1; size <= 400; size++) {
    // Includes sizes smaller than the number of lines, where neighbouring segments have to repeat
    // readings.
    for (int bits = 1; bits <= 32; bits++) {
      int first[32], last[32];
      SplitSegments(size, bits, first, last);
      // An end beyond size - 1 would make a converter read past its array. The checks after it
      // rule out a gap at the start and segments without readings.
      ASSERT_EQ(last[bits - 1], size - 1) << size << "/" << bits;
      ASSERT_EQ(first[0], 0);
      for (int i = 0; i < bits; i++) ASSERT_LE(first[i], last[i]);
    }
  }
}

// One hit in two readings is enough, one in three is not. A range equal to the threshold does not
// count, so {1.0, 1.0, 0.5} has a single hit and gives 0.
TEST(ToDioMajority, HalfOfTheReadingsMustCount) {
  struct Case {
    std::vector<double> ranges;
    int hit;
  } cases[] = {
      {{0.5}, 1},          {{1.5}, 0},           {{0.5, 1.5}, 1},
      {{0.5, 1.5, 1.5}, 0}, {{0.5, 0.5, 1.5}, 1}, {{1.0, 1.0, 0.5}, 0},  // equal is no hit
      {{0.5, 1.5, 0.5, 1.5}, 1},
  };
  // The whole vector is taken as one segment, with a threshold of 1.0.
  for (const Case& c : cases)
    EXPECT_EQ(RangerToDio::process(c.ranges.data(), 0, (int)c.ranges.size() - 1, 1.0), c.hit)
        << c.ranges.size();
  // Bumpers 0 to 2 have one pressed of three and give 0; bumpers 1 to 3 have two and give 1. The 5
  // shows that a nonzero value other than 1 counts as pressed.
  const uint8_t pressed[] = {0, 1, 0, 5};
  EXPECT_EQ(BumperToDio::process(pressed, 0, 2), 0);
  EXPECT_EQ(BumperToDio::process(pressed, 1, 3), 1);
}

TEST(BlobToDioWord, ColoursAreCountedAgainstTheThreshold) {
  const uint32_t colors[] = {0x000000, 0x000001, 0xFF0000};
  dravex_blobfinder_blob_t blobs[3] = {};
  blobs[0].color = 0;
  blobs[1].color = 0xAB000001;  // the top byte is not part of the colour
  blobs[2].color = 0x000001;
  EXPECT_EQ(BlobToDio::Word(colors, 3, blobs, 3, 1), 3u);
  EXPECT_EQ(BlobToDio::Word(colors, 3, blobs, 3, 2), 2u);
  EXPECT_EQ(BlobToDio::Word(colors, 3, blobs, 0, 1), 0u);
}

// Registers the converters and scripted devices for their inputs, so that a test can build a small
// server from a few keys and look at both ends of a conversion.
class ToDioTest : public testing::Test {
 protected:
  ToDioTest() {
    h.Register("scriptedranger", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    h.Register("scriptedbumper", ScriptedDevice::Factory<DRAVEX_BUMPER_CODE>);
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scripteddio", ScriptedDevice::Factory<DRAVEX_DIO_CODE>);
    rangertodio_Register(driverTable);
    bumpertodio_Register(driverTable);
    stalltodio_Register(driverTable);
    blobtodio_Register(driverTable);
  }
  // The input device interf:0, a scripted dio:1, and the driver on dio:0.
  bool Make(const char* kind, const char* driver, const std::string& keys) {
    // The kind serves twice, as the end of the scripted driver's name and as the interface it
    // provides. The keys go inside the converter's section, so each needs its own newline.
    std::string text = std::string("driver { name = scripted") + kind + "\n  provides = [" +
                       kind + ":0]\n}\n" +
                       "driver { name = scripteddio\n  provides = [dio:1]\n}\n"
                       "driver {\n  name = " + driver + "\n  provides = [dio:0]\n" + keys +
                       "}\n";
    // After a refusal target stays null, so a test that expects one must not use it.
    if (!h.Configure(text)) return false;
    target = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_DIO_CODE, 1));
    return true;
  }
  // The scripted device at index 0 of the given interface, from which a test publishes sensor
  // data.
  ScriptedDevice* Input(uint16_t interf) {
    return h.GetDriverAs<ScriptedDevice>(h.Addr(interf, 0));
  }
  // The next word on dio:0.
  bool NextWord(TestClient& c, uint32_t* count, uint32_t* bits, double timeout = 5.0) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, own, timeout);
    // On a timeout count and bits keep their old values; callers must check the result before
    // using them.
    if (!m) return false;
    auto* d = static_cast<dravex_dio_data_t*>(m->GetPayload());
    *count = d->count;
    *bits = d->bits;
    return true;
  }

  // Built in this order: diag first, to capture what the harness reports, then h, which own needs
  // for its address.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t own = h.Addr(DRAVEX_DIO_CODE, 0);
  // Looked up by Make, as the device does not exist before the configuration is loaded.
  ScriptedDevice* target = nullptr;
};

// Follows one scan through the whole converter: the word goes out to the subscriber and, as a dio
// device is required too, to that device as a command.
TEST_F(ToDioTest, RangerSegmentsBecomeLinesAndCommands) {
  ASSERT_TRUE(Make("ranger", "rangertodio",
                   "  requires = [ranger:0, dio:1]\n  bits = 4\n  threshold = 1.0\n"));
  EXPECT_EQ(diag.Count("warning : commands will be sent to subscribed dio device\n"), 1);
  ScriptedDevice* ranger = Input(DRAVEX_RANGER_CODE);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  // The client subscribed to the converter alone; the subscription counted here is the converter's
  // own.
  EXPECT_EQ(target->Subscriptions(), 1);
  // Segments 0-2, 2-4, 5-7, 7-9: two hits in the first, one in the second
  // (shared reading 2 is far), none in the third, three in the last.
  double r[10] = {0.5, 0.5, 2, 0.5, 2, 2, 2, 0.5, 0.5, 0.5};
  dravex_ranger_data_range_t scan{10, r};
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, &scan);
  uint32_t count = 0, bits = 0;
  ASSERT_TRUE(NextWord(c, &count, &bits));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(bits, 0x9u);
  // The command may be recorded later than the published word arrives, so the server runs until it
  // is there.
  ASSERT_TRUE(RunUntil(h, [&] { return target->Commands().size() == 1; }));
  auto* cmd = static_cast<dravex_dio_cmd_t*>(target->Commands()[0]->GetPayload());
  EXPECT_EQ(cmd->count, 4u);
  EXPECT_EQ(cmd->bits, 0x9u);

  // Without body, or with other data: no word.
  ranger->PublishData(DRAVEX_RANGER_DATA_RANGE, nullptr);
  ranger->PublishData(DRAVEX_RANGER_DATA_INTNS, nullptr);
  // The error for the second message shows that the converter has got that far. Without this wait
  // the silence checked next could just mean that nothing had been handled yet.
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("error   : NULL other ranger data\n") == 1; }));
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.1));
  // The dio device's own data are taken and ignored.
  dravex_dio_data_t echo{4, 9};
  target->PublishData(DRAVEX_DIO_DATA_VALUES, &echo);
  // Gives the converter a turn to take the echo before silence is checked.
  h.Update();
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.1));
}

// The indices count from 0, so start_idx = 5 needs six ranges and end_idx = 9 needs ten. Each case
// first sends one too few and then exactly enough.
TEST(ToDioRanges, TooFewRangesForTheIndicesPublishNothing) {
  struct Case {
    std::string keys;
    uint32_t n;
  } cases[] = {{"  start_idx = 5\n", 5}, {"  end_idx = 9\n", 9}};
  for (const Case& k : cases) {
    dravex_test::CapturedDiagnostics d;
    DriverHarness hh;
    hh.Register("scriptedranger", ScriptedDevice::Factory<DRAVEX_RANGER_CODE>);
    rangertodio_Register(driverTable);
    ASSERT_TRUE(hh.Configure("driver { name = scriptedranger\n  provides = [ranger:0]\n}\n"
                             "driver {\n  name = rangertodio\n  provides = [dio:0]\n"
                             "  requires = [ranger:0]\n  bits = 2\n" + k.keys + "}\n"));
    EXPECT_EQ(d.Count("warning : dio device not required\n"), 1);
    TestClient c(hh);
    ASSERT_EQ(c.Subscribe(hh.Addr(DRAVEX_DIO_CODE, 0)), 0);
    // The values do not decide the outcome: a word is expected whatever its bits, provided there
    // are enough ranges.
    std::vector<double> r(k.n, 0.1);
    dravex_ranger_data_range_t scan{k.n, r.data()};
    hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_RANGER_CODE, 0))
        ->PublishData(DRAVEX_RANGER_DATA_RANGE, &scan);
    // Waiting for the warning makes sure the short scan was handled before silence is checked.
    EXPECT_TRUE(RunUntil(hh, [&] {
      return d.Count("warning : Not enough data\n") == 1;
    }));
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, 0.1)) << k.keys;
    // One more reading is enough.
    r.push_back(0.1);
    // Set again in full, because push_back may have moved the readings and left the old pointer
    // invalid.
    scan = {k.n + 1, r.data()};
    hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_RANGER_CODE, 0))
        ->PublishData(DRAVEX_RANGER_DATA_RANGE, &scan);
    EXPECT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES)) << k.keys;
  }
}

// The first answer finds the converter waiting and is accepted, which returns it to idle. The two
// answers sent by hand after that arrive when no request is open.
TEST_F(ToDioTest, ThePowerRequestAndTheRangersAnswers) {
  ASSERT_TRUE(Make("ranger", "rangertodio", "  requires = [ranger:0]\n  turn_power_on = 1\n"));
  ScriptedDevice* ranger = Input(DRAVEX_RANGER_CODE);
  // Must be arranged before the subscription, since that is when the request goes out.
  ranger->AckEmpty(DRAVEX_RANGER_REQ_POWER);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  EXPECT_EQ(diag.Count("warning : turning ON the power\n"), 1);
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("warning : power turned on\n") == 1; }));
  // One subscription leads to one request, with state 1 for power on.
  auto on = ranger->Requests(DRAVEX_RANGER_REQ_POWER);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(static_cast<dravex_ranger_power_req_t*>(on[0]->GetPayload())->state, 1);

  // Answers nobody waits for.
  Driver* conv = h.GetDriver(own);
  // The answers carry the ranger's address, so the converter takes them for answers of its input.
  dravex_devaddr_t from = h.Addr(DRAVEX_RANGER_CODE, 0);
  ranger->Publish(from, conv->incoming_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_POWER);
  ASSERT_TRUE(RunUntil(h, [&] { return diag.Count("error   : invalid state\n") == 1; }));
  // A refusal while idle logs two errors. The invalid state is logged first, so once the second
  // message is seen the count of 2 checked below is final.
  ranger->Publish(from, conv->incoming_queue, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_RANGER_REQ_POWER);
  ASSERT_TRUE(RunUntil(h, [&] {
    return diag.Count("error   : request not accepted by formation device\n") == 1;
  }));
  EXPECT_EQ(diag.Count("error   : invalid state\n"), 2);
  // Unexpected answers are still handled ones.
  EXPECT_EQ(diag.Count("Unhandled message"), 0);
}

// The converter must be waiting when the wrong answer comes; if idle it would report an invalid
// state and not look at the subtype.
TEST_F(ToDioTest, AWrongSubtypeAnswersThePowerRequest) {
  ASSERT_TRUE(Make("ranger", "rangertodio", "  requires = [ranger:0]\n  turn_power_on = 1\n"));
  ScriptedDevice* ranger = Input(DRAVEX_RANGER_CODE);
  // Holding the request keeps the scripted ranger from answering it, so the answer sent by hand is
  // the first to arrive.
  ranger->Hold(DRAVEX_RANGER_REQ_POWER);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  // Makes sure the request is on record as open before the wrong answer is sent.
  ASSERT_TRUE(RunUntil(h, [&] { return ranger->HeldCount() == 1; }));
  ranger->Publish(h.Addr(DRAVEX_RANGER_CODE, 0), h.GetDriver(own)->incoming_queue,
                  DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_GEOM);
  ASSERT_TRUE(RunUntil(h, [&] {
    return diag.Count("error   : not a DRAVEX_RANGER_REQ_POWER subtype\n") == 1;
  }));
  // The converter was still waiting, so the subtype is the sole complaint.
  EXPECT_EQ(diag.Count("invalid state"), 0);
}

// Four bumpers on two lines make segments 0-1 and 2-3. Both bumpers of the first are pressed and
// none of the second, so the word is 1.
TEST_F(ToDioTest, PressedBumpers) {
  ASSERT_TRUE(Make("bumper", "bumpertodio", "  requires = [bumper:0]\n  bits = 2\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(own), 0);
  uint8_t pressed[4] = {1, 1, 0, 0};
  dravex_bumper_data_t b{4, pressed};
  Input(DRAVEX_BUMPER_CODE)->PublishData(DRAVEX_BUMPER_DATA_STATE, &b);
  uint32_t count = 0, bits = 0;
  ASSERT_TRUE(NextWord(c, &count, &bits));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bits, 1u);
}

// Runs through the four combinations of flag and setting. The line is expected to be 1 exactly
// when the two differ, for example for a base that is not stalled with neg = 1.
TEST(StallToDio, TheStallFlagOrItsNegation) {
  for (int neg = 0; neg <= 1; neg++) {
    for (int stall = 0; stall <= 1; stall++) {
      dravex_test::CapturedDiagnostics d;
      // neg is read when the driver is created, so each combination needs its own server.
      DriverHarness hh;
      hh.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
      stalltodio_Register(driverTable);
      ASSERT_TRUE(hh.Configure(
          "driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
          "driver {\n  name = stalltodio\n  provides = [dio:0]\n  requires = [position2d:0]\n"
          "  neg = " + std::to_string(neg) + "\n}\n"));
      TestClient sc(hh);
      ASSERT_EQ(sc.Subscribe(hh.Addr(DRAVEX_DIO_CODE, 0)), 0);
      // The other fields are zeroed; the converter reads the stall flag alone.
      dravex_position2d_data_t p{};
      p.stall = (uint8_t)stall;
      hh.GetDriverAs<ScriptedDevice>(hh.Addr(DRAVEX_POSITION2D_CODE, 0))
          ->PublishData(DRAVEX_POSITION2D_DATA_STATE, &p);
      MessagePtr m = sc.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES);
      ASSERT_TRUE(m);
      auto* w = static_cast<dravex_dio_data_t*>(m->GetPayload());
      EXPECT_EQ(w->count, 1u);
      EXPECT_EQ(w->bits, (uint32_t)(stall != neg)) << "neg " << neg << " stall " << stall;
    }
  }
}

// The second required device, dio:0, is the one the converter itself provides.
TEST_F(ToDioTest, ADioDeviceThatIsItsOwnFailsTheSetUp) {
  // Refused with the configuration: the driver would wait for itself.
  EXPECT_FALSE(Make("ranger", "rangertodio", "  requires = [ranger:0, dio:0]\n"));
  // The message names the driver, which tells a user which section to correct.
  EXPECT_EQ(diag.Count("the requirements form a cycle: rangertodio"), 1);
}

// The cases go from a missing provided or required device to values out of range: start_idx below
// 0, end_idx before start_idx, 0 or 33 lines, and a threshold of 0. The bumpertodio case shows
// that the segment keys are checked for that driver as well.
TEST(ToDioConfig, RefusedSettings) {
  struct Case {
    std::string driver, keys, error;
  } cases[] = {
      {"rangertodio", "  requires = [ranger:0]\n", "error   : cannot provide dio device\n"},
      {"rangertodio", "  provides = [dio:0]\n", "error   : cannot require ranger device\n"},
      {"bumpertodio", "  provides = [dio:0]\n", "error   : cannot require bumper device\n"},
      {"stalltodio", "  provides = [dio:0]\n", "error   : cannot require position2d device\n"},
      {"blobtodio", "  provides = [dio:0]\n", "error   : cannot require blobfinder device\n"},
      {"blobtodio", "  provides = [dio:0]\n  requires = [blobfinder:0]\n",
       "error   : No colors configured\n"},
      {"rangertodio", "  provides = [dio:0]\n  requires = [ranger:0]\n  start_idx = -1\n",
       "error   : invalid start_idx value\n"},
      {"rangertodio",
       "  provides = [dio:0]\n  requires = [ranger:0]\n  start_idx = 3\n  end_idx = 2\n",
       "error   : invalid end_idx value\n"},
      {"rangertodio", "  provides = [dio:0]\n  requires = [ranger:0]\n  end_idx = -2\n",
       "error   : invalid end_idx value\n"},
      {"rangertodio", "  provides = [dio:0]\n  requires = [ranger:0]\n  bits = 0\n",
       "error   : invalid number of bits\n"},
      {"rangertodio", "  provides = [dio:0]\n  requires = [ranger:0]\n  bits = 33\n",
       "error   : invalid number of bits\n"},
      {"bumpertodio", "  provides = [dio:0]\n  requires = [bumper:0]\n  bits = -1\n",
       "error   : invalid number of bits\n"},
      {"rangertodio", "  provides = [dio:0]\n  requires = [ranger:0]\n  threshold = 0\n",
       "error   : invalid threshold value\n"},
  };
  // Registers the four converters for each case, as the driver under test changes from one to the
  // next.
  auto register_all = [] {
    rangertodio_Register(driverTable);
    bumpertodio_Register(driverTable);
    stalltodio_Register(driverTable);
    blobtodio_Register(driverTable);
  };
  // The text holds the converter's section alone, with no driver for the required device. The
  // settings must therefore be refused while the driver is being created, before an input is
  // subscribed.
  for (const Case& k : cases)
    EXPECT_EQ(dravex_test::RefusalCount(
                  register_all, "driver {\n  name = " + k.driver + "\n" + k.keys + "}\n", k.error),
              1)
        << k.driver << ": " << k.keys;
}

}  // namespace
