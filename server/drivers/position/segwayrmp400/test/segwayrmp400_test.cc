// "segwayrmp400" over four scripted unit devices: averaged odometry, angles
// across the ±pi seam, commands to both units, the vehicle geometry,
// requests passed on to both units, slow publishing and set-up failures.
#include <gtest/gtest.h>

#include <math.h>

#include <chrono>
#include <string>
#include <thread>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "segwayrmp400.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Two scripted units for each interface, at index 1 and 2. Index 0 is left free for the vehicle's
// own devices.
const char* kUnits =
    "driver { name = unit2d\n  provides = [position2d:1]\n}\n"
    "driver { name = unit2d\n  provides = [position2d:2]\n}\n"
    "driver { name = unit3d\n  provides = [position3d:1]\n}\n"
    "driver { name = unit3d\n  provides = [position3d:2]\n}\n";
// Index 1 is the front unit and index 2 the back one, for both interfaces.
const char* kBoth =
    "  provides = [position2d:0 position3d:0]\n"
    "  requires = [front2d:position2d:1 back2d:position2d:2 front:position3d:1 back:position3d:2]\n";

TEST(SegwayMeanAngle, AlongTheShorterArc) {
  struct Case {
    double a, b, mean;
  } cases[] = {{0.1, 0.3, 0.2}, {-1.0, 1.0, 0.0}, {3.0, -3.0, M_PI}, {-2.0, 2.5, -2.0 + (2.5 + 2.0 - 2 * M_PI) / 2}};
  // The results are compared modulo a full turn, because pi and -pi are the same heading and
  // either may come back for 3.0 and -3.0.
  for (auto& c : cases)
    EXPECT_NEAR(fabs(remainder(SegwayRMP400::MeanAngle(c.a, c.b) - c.mean, 2 * M_PI)), 0, 1e-9)
        << c.a << " " << c.b;
  // +3.1 and -3.1 lie 0.083 apart across the seam: the mean is ±pi, not 0.
  EXPECT_NEAR(fabs(SegwayRMP400::MeanAngle(3.1, -3.1)), M_PI, 1e-9);
}

class SegwayTest : public testing::Test {
 protected:
  SegwayTest() {
    h.Register("unit2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("unit3d", ScriptedDevice::Factory<DRAVEX_POSITION3D_CODE>);
    segwayrmp400_Register(driverTable);
  }
  // Takes the inner lines of the segwayrmp400 block, each ending in a newline. It subscribes to
  // nothing, so a test can still change how the units behave before the driver is set up.
  bool Configure(const std::string& block) {
    if (!h.Configure(std::string(kUnits) + "driver {\n  name = segwayrmp400\n" + block + "}\n"))
      return false;
    for (int i = 0; i < 2; i++) {
      // Shifts the index by one: u2[0] and u3[0] are the front units at index 1, u2[1] and u3[1]
      // the back units at index 2.
      u2[i] = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, i + 1));
      u3[i] = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION3D_CODE, i + 1));
    }
    return true;
  }
  bool Make(const std::string& extra = "") {
    if (!Configure(std::string(kBoth) + extra)) return false;
    // The driver subscribes to the front pair before the back pair, so once both back units count
    // a subscription all four are connected and no data published afterwards is missed.
    return c.Subscribe(own2d) == 0 && c.Subscribe(own3d) == 0 &&
           RunUntil(h, [&] { return u3[1]->Subscriptions() == 1 && u2[1]->Subscriptions() == 1; });
  }
  // Publishes one record for unit i, 0 for the front. The velocity is derived from x, so a test
  // gets a second value to average without another argument.
  void Unit2d(int i, double x, double y, double yaw) {
    dravex_position2d_data_t d;
    memset(&d, 0, sizeof d);
    d.position.x = x;
    d.position.y = y;
    d.position.yaw = yaw;
    d.velocity.x = x / 10;
    // Raised on purpose, so that a stall of 0 in the average shows that the flag is not copied
    // from the units.
    d.stall = 1;
    u2[i]->PublishData(DRAVEX_POSITION2D_DATA_STATE, &d);
  }
  // Runs the units until the answer to a request sent with SendRequest.
  MessagePtr AnswerTo(dravex_devaddr_t addr, uint8_t subtype, double timeout = 8.0) {
    MessagePtr m;
    RunUntil(h, [&] {
      // Draining throws away every message that does not match, data records included, so a test
      // must not expect to read those afterwards.
      for (auto& k : c.Drain()) {
        dravex_msghdr_t* hd = k->GetHeader();
        // A refusal counts as an answer too; the caller has to look at the type.
        if ((hd->type == DRAVEX_MSGTYPE_RESP_ACK || hd->type == DRAVEX_MSGTYPE_RESP_NACK) &&
            hd->subtype == subtype && Device::MatchDeviceAddress(hd->addr, addr))
          m = std::move(k);
      }
      return m != nullptr;
    }, timeout);
    // Null when no answer came in time, which is why the tests assert the pointer first.
    return m;
  }

  // Built before the harness and destroyed after it, so it also catches what the driver reports
  // during set-up and shutdown.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t own2d = h.Addr(DRAVEX_POSITION2D_CODE, 0);
  const dravex_devaddr_t own3d = h.Addr(DRAVEX_POSITION3D_CODE, 0);
  ScriptedDevice* u2[2] = {nullptr, nullptr};
  ScriptedDevice* u3[2] = {nullptr, nullptr};
  TestClient c{h};
};

TEST_F(SegwayTest, OdometryOfTheUnitsIsAveraged) {
  ASSERT_TRUE(Make());
  Unit2d(0, 1.0, 2.0, 3.1);
  Unit2d(1, 3.0, 4.0, -3.1);
  // Nothing has to be run meanwhile: the units have already published, and the driver's own thread
  // makes the average.
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, own2d);
  ASSERT_TRUE(m);
  auto* d = static_cast<dravex_position2d_data_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(d->position.x, 2.0);
  EXPECT_DOUBLE_EQ(d->position.y, 3.0);
  // The mean lies on the seam, where rounding decides between pi and -pi, so only the size is
  // compared.
  EXPECT_NEAR(fabs(d->position.yaw), M_PI, 1e-9);
  // The units sent 1.0 / 10 and 3.0 / 10, and their mean is 0.2.
  EXPECT_DOUBLE_EQ(d->velocity.x, 0.2);
  EXPECT_EQ(d->stall, 0);

  dravex_position3d_data_t f, b;
  memset(&f, 0, sizeof f);
  memset(&b, 0, sizeof b);
  // Position and velocity are filled as six values in a row. The angles are at most 1.2 apart, so
  // the shorter arc gives the plain mean as well. The last rates, 6 and 18, lie far beyond pi: a
  // mean of 12 shows that rates are not wrapped.
  for (int i = 0; i < 6; i++) {
    (&f.pos.x)[i] = 0.1 * (i + 1);
    (&b.pos.x)[i] = 0.3 * (i + 1);
    (&f.vel.x)[i] = i + 1;
    (&b.vel.x)[i] = 3 * (i + 1);
  }
  f.stall = b.stall = 1;
  u3[0]->PublishData(DRAVEX_POSITION3D_DATA_STATE, &f);
  u3[1]->PublishData(DRAVEX_POSITION3D_DATA_STATE, &b);
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, own3d);
  ASSERT_TRUE(m);
  auto* d3 = static_cast<dravex_position3d_data_t*>(m->GetPayload());
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR((&d3->pos.x)[i], 0.2 * (i + 1), 1e-9) << i;
    EXPECT_NEAR((&d3->vel.x)[i], 2.0 * (i + 1), 1e-9) << i;
  }
  EXPECT_EQ(d3->stall, 0);
}

TEST_F(SegwayTest, CommandsReachBothUnitsUnchanged) {
  ASSERT_TRUE(Make());
  dravex_position2d_cmd_vel_t v;
  // Clears padding as well as fields, since the whole struct is compared byte by byte below.
  memset(&v, 0, sizeof v);
  v.velocity.x = 0.4;
  v.velocity.yaw = -0.2;
  v.state = 1;
  c.Command(own2d, DRAVEX_POSITION2D_CMD_VEL, &v, sizeof v);
  // Waits for exactly one command at each unit; a unit that got the command twice would not pass.
  ASSERT_TRUE(RunUntil(h, [&] {
    return u2[0]->Commands().size() == 1 && u2[1]->Commands().size() == 1;
  }));
  for (int i = 0; i < 2; i++) {
    Message* m = u2[i]->Commands()[0].get();
    EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_POSITION2D_CMD_VEL);
    ASSERT_EQ(m->GetDataSize(), sizeof v);
    EXPECT_EQ(memcmp(m->GetPayload(), &v, sizeof v), 0);
  }
  dravex_position3d_cmd_vel_t v3;
  memset(&v3, 0, sizeof v3);
  v3.vel.x = 1.5;
  v3.vel.pitch = 0.1;
  c.Command(own3d, DRAVEX_POSITION3D_CMD_VEL, &v3, sizeof v3);
  ASSERT_TRUE(RunUntil(h, [&] {
    return u3[0]->Commands().size() == 1 && u3[1]->Commands().size() == 1;
  }));
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(memcmp(u3[i]->Commands()[0]->GetPayload(), &v3, sizeof v3), 0);
}

TEST_F(SegwayTest, GeometryIsTheVehiclesOwn) {
  ASSERT_TRUE(Make());
  c.SendRequest(own2d, DRAVEX_POSITION2D_REQ_GET_GEOM);
  MessagePtr m = AnswerTo(own2d, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* g = static_cast<dravex_position2d_geom_t*>(m->GetPayload());
  EXPECT_DOUBLE_EQ(g->size.width, 0.508);
  EXPECT_DOUBLE_EQ(g->size.length, 0.61);
  EXPECT_DOUBLE_EQ(g->size.height, 0);
  EXPECT_DOUBLE_EQ(g->pose.x, 0);
  // The units saw no request, so the driver answered by itself and did not forward.
  for (int i = 0; i < 2; i++) EXPECT_TRUE(u2[i]->Requests().empty());
}

TEST_F(SegwayTest, RequestsNeedBothUnitsAcknowledgements) {
  ASSERT_TRUE(Make());
  // Both acknowledge: the requester gets the back unit's answer.
  const uint8_t kPower = DRAVEX_POSITION2D_REQ_MOTOR_POWER;
  // Three different values tell the bodies apart: 5 is what the client asks, 1 the front unit's
  // answer and 2 the back unit's.
  dravex_position2d_power_config_t front_body{1}, back_body{2};
  u2[0]->AckWith(kPower, &front_body);
  u2[1]->AckWith(kPower, &back_body);
  dravex_position2d_power_config_t asked{5};
  c.SendRequest(own2d, kPower, &asked, sizeof asked);
  MessagePtr m = AnswerTo(own2d, kPower);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // The reply has to carry the vehicle's address, not that of the back unit whose body it holds.
  EXPECT_TRUE(Device::MatchDeviceAddress(m->GetHeader()->addr, own2d));
  ASSERT_EQ(m->GetDataSize(), sizeof back_body);
  EXPECT_EQ(static_cast<dravex_position2d_power_config_t*>(m->GetPayload())->state, 2);
  for (int i = 0; i < 2; i++) {
    // Each unit was asked once, and with the client's own body.
    ASSERT_EQ(u2[i]->Requests(kPower).size(), 1u);
    EXPECT_EQ(static_cast<dravex_position2d_power_config_t*>(
                  u2[i]->Requests(kPower)[0]->GetPayload())->state, 5);
  }

  // Position3d requests go to the position3d units.
  const uint8_t kSub = 7;
  // Both units acknowledge without a body. This subtype has no handling of its own in the driver,
  // so it shows that any request is forwarded.
  u3[0]->AckEmpty(kSub);
  u3[1]->AckEmpty(kSub);
  c.SendRequest(own3d, kSub);
  m = AnswerTo(own3d, kSub);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_TRUE(Device::MatchDeviceAddress(m->GetHeader()->addr, own3d));

  // A front refusal is a refusal, whatever the back unit says.
  u3[0]->Refuse(kSub);
  // The back unit still acknowledges from the setting above, so the refusal can only come from the
  // front one.
  c.SendRequest(own3d, kSub);
  m = AnswerTo(own3d, kSub);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  // A back unit that never answers: refused once the wait is over.
  u3[0]->AckEmpty(kSub);
  u3[1]->Hold(kSub);
  auto t0 = std::chrono::steady_clock::now();
  c.SendRequest(own3d, kSub);
  // The wait is longer than the six seconds allowed below, so an answer that is late fails on its
  // time and not as a missing message.
  m = AnswerTo(own3d, kSub, 10.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 6.0);
}

TEST_F(SegwayTest, SlowDataKeepsTheLatestAverage) {
  ASSERT_TRUE(Make("  fullspeed_data = 0\n"));
  const int kPairs = 50;
  // Each pair averages to i + 1. The pairs come 20 ms apart while a due pass comes about every 10
  // ms, so nearly every average should find a pass of its own.
  for (int i = 0; i < kPairs; i++) {
    Unit2d(0, i, 0, 0);
    Unit2d(1, i + 2, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<double> stamps;
  double last_x = -1;
  // Reads on until half a second passes without a record, which marks the end of the data.
  for (;;) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, own2d, 0.5);
    if (!m) break;
    // The header's time is used because the records are read only after all pairs were sent; the
    // time of reading would say nothing of the spacing.
    stamps.push_back(m->GetHeader()->timestamp);
    last_x = static_cast<dravex_position2d_data_t*>(m->GetPayload())->position.x;
  }
  // 40 of 50 leaves room for averages replaced by a newer one when the machine is slow.
  EXPECT_GE(stamps.size(), 40u);
  // Ten pauses of a millisecond make 0.010 s; the bound is a little lower to allow for the
  // precision of the stamps.
  for (size_t i = 1; i < stamps.size(); i++) EXPECT_GE(stamps[i] - stamps[i - 1], 0.0099) << i;
  // The last pair is 49 and 51. Its average of 50 must go out although no later pair follows to
  // push it.
  EXPECT_DOUBLE_EQ(last_x, kPairs - 1 + 1.0);
}

TEST_F(SegwayTest, APosition3dBlockUsesOnlyThePosition3dUnits) {
  ASSERT_TRUE(Configure("  provides = [position3d:0]\n"
                        "  requires = [front:position3d:1 back:position3d:2]\n"));
  ASSERT_EQ(c.Subscribe(own3d), 0);
  // Both position3d units are subscribed by now, so the zero counts below are not just read too
  // early.
  ASSERT_TRUE(RunUntil(h, [&] { return u3[0]->Subscriptions() == 1 && u3[1]->Subscriptions() == 1; }));
  EXPECT_EQ(u2[0]->Subscriptions(), 0);
  EXPECT_EQ(u2[1]->Subscriptions(), 0);
  // The missing front2d and back2d keys must not be reported when position2d is not provided.
  EXPECT_EQ(diag.Count("Position2d"), 0);
}

TEST_F(SegwayTest, ARefusedBackUnitUndoesTheFrontSubscription) {
  ASSERT_TRUE(Configure(kBoth));
  // The front units of both interfaces are subscribed before this one is asked, so the driver has
  // two subscriptions to undo when it refuses.
  u3[1]->RefuseSubscriptions(true);
  // The result is not checked here; the failed set-up is recognised by the diagnostic that
  // follows.
  c.Subscribe(own2d);
  ASSERT_TRUE(diag.WaitFor("error   : Driver failed to Setup"));
  EXPECT_TRUE(RunUntil(h, [&] { return u3[0]->Subscriptions() == 0 && u2[0]->Subscriptions() == 0; }));
  EXPECT_EQ(u3[1]->Subscriptions(), 0);
  c.Unsubscribe(own2d);
}

TEST(SegwayConfig, MissingUnitsFailTheDriver) {
  struct Case {
    const char* block;
    const char* error;
  } cases[] = {
      {"  provides = [position2d:0]\n  requires = [front2d:position2d:1]\n",
       "error   : Back Segway Position2d not present\n"},
      {"  provides = [position2d:0]\n  requires = [back2d:position2d:2]\n",
       "error   : Front Segway Position2d not present\n"},
      {"  provides = [position3d:0]\n  requires = [back:position3d:2]\n",
       "error   : Front Segway Position3d not present\n"},
  };
  // Each block leaves out one unit. The constructor stops at the first one missing, so the error
  // that names it is expected exactly once.
  for (auto& k : cases) {
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("unit2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
          driverTable->AddDriver("unit3d", ScriptedDevice::Factory<DRAVEX_POSITION3D_CODE>);
          segwayrmp400_Register(driverTable);
        },
        std::string(kUnits) + "driver {\n  name = segwayrmp400\n" + k.block + "}\n", k.error);
    EXPECT_EQ(n, 1) << k.error;
  }
}

}  // namespace
