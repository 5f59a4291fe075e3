// "cmdsplitter" in front of three scripted devices: commands to all of them,
// requests to all or to device 0 alone with device 0's answer passed on,
// device 0's data, and the set-up and configuration errors.
#include <gtest/gtest.h>

#include <string>

#include "cmdsplitter.h"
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

// Devices 0 to n - 1 of the splitter, written with the labels "0", "1", ...
// The missing one names a server that is not there.
std::string Requires(int n, int missing = -1) {
  // Requires(3, 1) yields labels 0 and 2 on port 6665 with index equal to the label, and label 1
  // on port 6666 with index 9. With the default of -1 no label matches, so each entry points at a
  // scripted device.
  std::string out = "  requires = [";
  for (int i = 0; i < n; i++) {
    out += (i ? ", " : "") + std::to_string(i) +
           (i == missing ? ":localhost:6666:position2d:9" : ":localhost:6665:position2d:" +
                                                               std::to_string(i));
  }
  return out + "]\n";
}

// Holds one process-wide set-up per test: the constructor registers both drivers, and Make then
// configures three scripted devices at position2d:0 to 2 with the splitter in front of them at
// position2d:3. Nothing is configured until Make is called.
class CmdSplitterTest : public testing::Test {
 protected:
  CmdSplitterTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    cmdsplitter_Register(driverTable);
  }
  // The keys go into the splitter's section as they are, so each call must end its lines itself.
  // On a refused configuration this returns false and leaves dev null, which is why the tests
  // assert on it before they touch a device.
  bool Make(const std::string& keys) {
    std::string text;
    for (int i = 0; i < 3; i++)
      text += "driver { name = scriptedposition2d\n  provides = [position2d:" +
              std::to_string(i) + "]\n}\n";
    if (!h.Configure(text + "driver {\n  name = cmdsplitter\n  provides = [position2d:3]\n" +
                     keys + "}\n"))
      return false;
    for (int i = 0; i < 3; i++)
      dev[i] = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, i));
    return true;
  }

  // Declared before the harness, so it is built first and destroyed last and can also record what
  // the harness reports while it is torn down.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  // Initialised from the harness, so it has to stay below h in the declaration order.
  const dravex_devaddr_t served = h.Addr(DRAVEX_POSITION2D_CODE, 3);
  ScriptedDevice* dev[3] = {};
};

// The set-up asks for requests to device 0 alone, which shows that this key does not narrow
// commands: all three devices must still get theirs.
TEST_F(CmdSplitterTest, ACommandReachesEveryDevice) {
  ASSERT_TRUE(Make("  devices = 3\n" + Requires(3) + "  rq_first_device_only = 1\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  dravex_position2d_cmd_vel_t v{};
  v.velocity.x = 0.4;
  c.Command(served, DRAVEX_POSITION2D_CMD_VEL, &v);
  ASSERT_TRUE(RunUntil(h, [&] {
    return dev[0]->Commands().size() == 1 && dev[1]->Commands().size() == 1 &&
           dev[2]->Commands().size() == 1;
  }));
  for (int i = 0; i < 3; i++) {
    Message* m = dev[i]->Commands()[0].get();
    // Each device must find its own index in the header, not the 3 the client addressed.
    EXPECT_EQ(m->GetHeader()->addr.index, i);
    EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_POSITION2D_CMD_VEL);
    EXPECT_EQ(static_cast<dravex_position2d_cmd_vel_t*>(m->GetPayload())->velocity.x, 0.4);
  }
}

// Devices 0 and 1 answer with different lengths, 0.5 and 1.5, so the value the client reads tells
// whose answer was passed on. Device 2 has no scripted geometry at all.
TEST_F(CmdSplitterTest, ARequestGetsDeviceZerosAnswerOnly) {
  ASSERT_TRUE(Make("  devices = 3\n" + Requires(3)));
  dravex_position2d_geom_t g0{}, g1{};
  g0.size.length = 0.5;
  g1.size.length = 1.5;
  dev[0]->AckWith(DRAVEX_POSITION2D_REQ_GET_GEOM, &g0);
  dev[1]->AckWith(DRAVEX_POSITION2D_REQ_GET_GEOM, &g1);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  MessagePtr m = c.Request(served, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // The answer must carry the splitter's address, as the client asked index 3 and knows nothing of
  // device 0.
  EXPECT_EQ(m->GetHeader()->addr.index, 3);
  EXPECT_EQ(static_cast<dravex_position2d_geom_t*>(m->GetPayload())->size.length, 0.5);
  for (int i = 0; i < 3; i++) EXPECT_EQ(dev[i]->Requests().size(), 1u) << i;
  // Waits a little longer, since an answer of device 1 or 2 that leaked through could come after
  // the first one.
  EXPECT_TRUE(c.NothingArrives(-1, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.1));
  // Dropping the other devices' answers must be silent as well: neither complaint may appear for
  // them.
  EXPECT_EQ(diag.Count("last_rq < 0"), 0);
  EXPECT_EQ(diag.Count("does not match"), 0);
}

// The counterpart of the command test with the same key: here devices 1 and 2 must see nothing,
// while the request body reaches device 0 unchanged.
TEST_F(CmdSplitterTest, RequestsToTheFirstDeviceOnly) {
  ASSERT_TRUE(Make("  devices = 3\n" + Requires(3) + "  rq_first_device_only = 1\n"));
  dev[0]->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  dravex_position2d_power_config_t on{1};
  MessagePtr m = c.Request(served, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(dev[0]->Requests().size(), 1u);
  EXPECT_EQ(static_cast<dravex_position2d_power_config_t*>(dev[0]->Requests()[0]->GetPayload())
                ->state,
            1);
  EXPECT_TRUE(dev[1]->Requests().empty());
  EXPECT_TRUE(dev[2]->Requests().empty());
}

TEST_F(CmdSplitterTest, ASecondRequestWaitsForDeviceZero) {
  ASSERT_TRUE(Make("  devices = 2\n" + Requires(2)));
  // Keeping device 0's answer back holds the first request open, so that the second one can be
  // seen waiting.
  dev[0]->Hold(DRAVEX_POSITION2D_REQ_GET_GEOM);
  TestClient a(h), b(h);
  ASSERT_EQ(a.Subscribe(served), 0);
  a.SendRequest(served, DRAVEX_POSITION2D_REQ_GET_GEOM);
  // The second client sends without having subscribed; the first client's subscription is what
  // keeps the splitter set up.
  b.SendRequest(served, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(RunUntil(h, [&] { return dev[0]->HeldCount() == 1; }));
  // Device 1 refused at once; that answers nobody.
  EXPECT_TRUE(a.NothingArrives(-1, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.1));
  EXPECT_TRUE(b.NothingArrives(-1, DRAVEX_POSITION2D_REQ_GET_GEOM, 0.05));
  // This answer belongs to the first client and also frees the way for the second request, which
  // device 0 then holds in its turn.
  dev[0]->Release(DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(a.WaitFor(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM));
  ASSERT_TRUE(RunUntil(h, [&] { return dev[0]->HeldCount() == 1; }));
  // Device 1 has by now had one request from each client, the second of them sent only after
  // device 0 answered the first.
  EXPECT_EQ(dev[1]->Requests().size(), 2u);
  // A refusal by device 0 is passed on as a refusal, to the second client this time.
  dev[0]->Release(DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_TRUE(b.WaitFor(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_POSITION2D_REQ_GET_GEOM));
}

TEST_F(CmdSplitterTest, OnlyDeviceZerosDataReachTheClients) {
  ASSERT_TRUE(Make("  devices = 2\n" + Requires(2)));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(served), 0);
  dravex_position2d_data_t d{};
  d.position.x = 7;
  // Device 1 publishes first and with another subtype than device 0 does below, so a leaked record
  // could not be mistaken for the expected one.
  dev[1]->PublishData(DRAVEX_POSITION2D_DATA_STATE, &d);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.1));
  dravex_position2d_geom_t g{};
  g.size.length = 3;
  dev[0]->PublishData(DRAVEX_POSITION2D_DATA_GEOM, &g);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, -1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_POSITION2D_DATA_GEOM);
  EXPECT_EQ(m->GetHeader()->addr.index, 3);
  EXPECT_EQ(static_cast<dravex_position2d_geom_t*>(m->GetPayload())->size.length, 3);
}

// Label 1 cannot be reached, so the subscription has to fail as a whole, and device 0 must end
// with no subscriber left over.
TEST_F(CmdSplitterTest, AMissingDeviceUndoesTheSubscriptions) {
  ASSERT_TRUE(Make("  devices = 3\n" + Requires(3, 1)));
  TestClient c(h);
  EXPECT_NE(c.Subscribe(served), 0);
  EXPECT_EQ(dev[0]->Subscriptions(), 0);
  // Not set up: requests are refused, commands go nowhere.
  MessagePtr m = c.Request(served, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  dravex_position2d_cmd_vel_t v{};
  c.Command(served, DRAVEX_POSITION2D_CMD_VEL, &v);
  // Two rounds give the command time to travel through the splitter, so that the empty lists below
  // mean it was dropped and not merely still queued.
  h.Update();
  h.Update();
  EXPECT_TRUE(dev[0]->Commands().empty());
  EXPECT_TRUE(dev[0]->Requests().empty());
}

// The second label names position2d:3, the address the splitter itself provides.
TEST_F(CmdSplitterTest, SetUpRefusesItsOwnDevice) {
  // Refused with the configuration: the driver would wait for itself.
  EXPECT_FALSE(Make("  devices = 2\n  requires = [0:localhost:6665:position2d:0, "
                    "1:localhost:6665:position2d:3]\n"));
  EXPECT_EQ(diag.Count("the requirements form a cycle: cmdsplitter"), 1);
}

// The first two cases lie just outside the range of 1 to 16 devices. In the third, labels 0 and 1
// are found and 2 is the first one missing. In the last the entry has no label, so the search
// already fails at source 0.
TEST(CmdSplitterConfig, RefusedSettings) {
  struct Case {
    std::string keys, error;
  } cases[] = {
      {"  devices = 0\n" + Requires(1), "error   : Invalid number of devices to subscribe\n"},
      {"  devices = 17\n" + Requires(1), "error   : Invalid number of devices to subscribe\n"},
      {"  devices = 3\n" + Requires(2), "error   : Cannot require configured device [source 2]\n"},
      {"  requires = [position2d:0]\n", "error   : Cannot require configured device [source 0]\n"},
  };
  // Each setting must be refused with its message reported exactly once.
  for (const Case& k : cases)
    EXPECT_EQ(dravex_test::RefusalCount([] { cmdsplitter_Register(driverTable); },
                                        "driver {\n  name = cmdsplitter\n"
                                        "  provides = [position2d:3]\n" + k.keys + "}\n",
                                        k.error),
              1)
        << k.keys;
}

}  // namespace
