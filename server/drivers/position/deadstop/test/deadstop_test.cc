// "deadstop" against a scripted base, its intervals on a manual clock: the
// stop, the nudge, what resets the watchdog, the pass-through of data and
// requests, and the refused configurations.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>

#include "deadstop.h"
#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex_test/base_commands.h"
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

using Velocity = std::function<bool(const dravex_position2d_cmd_vel_t&)>;

bool Zero(const dravex_position2d_cmd_vel_t& v) {
  return v.velocity.x == 0 && v.velocity.y == 0 && v.velocity.yaw == 0 && v.state == 1;
}
bool Turn(const dravex_position2d_cmd_vel_t& v) {
  return v.velocity.x == 0 && v.velocity.y == 0 && fabs(v.velocity.yaw - 0.4) < 1e-12 &&
         v.state == 1;
}

class DeadStopTest : public testing::Test {
 protected:
  DeadStopTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    deadstop_Register(driverTable);
  }

  bool Start(const std::string& keys = "  timeout = 0.5\n  cheat_time = 2\n") {
    if (!h.Configure("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                     "driver {\n  name = deadstop\n  provides = [position2d:1]\n"
                     "  requires = [position2d:0]\n" +
                     keys + "}\n"))
      return false;
    base = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    DeadStop* dead = h.GetDriverAs<DeadStop>(kDead);
    if (!base || !dead) return false;
    dead->SetClock(&clock);
    return c.Subscribe(kDead) == 0;
  }

  void Send(double vx, uint8_t subtype = DRAVEX_POSITION2D_CMD_VEL) {
    if (subtype == DRAVEX_POSITION2D_CMD_VEL) {
      dravex_position2d_cmd_vel_t v{};
      v.velocity.x = vx;
      v.state = 1;
      c.Command(kDead, subtype, &v, sizeof v);
    } else {
      dravex_position2d_cmd_pos_t p{};
      p.position.x = vx;
      p.state = 1;
      c.Command(kDead, subtype, &p, sizeof p);
    }
    // Passed on unchanged.
    ASSERT_TRUE(RunUntil(h, [&] {
      for (Message* m : base->Commands(subtype)) {
        double x = subtype == DRAVEX_POSITION2D_CMD_VEL
                       ? static_cast<dravex_position2d_cmd_vel_t*>(m->GetPayload())->velocity.x
                       : static_cast<dravex_position2d_cmd_pos_t*>(m->GetPayload())->position.x;
        if (x == vx) return true;
      }
      return false;
    }));
  }
  // At time t the base gets nothing but what is: the commands the watchdog
  // sent before it saw t are passed over, then 20 in a row must be.
  bool Gets(double t, const Velocity& is) {
    clock.Set(t);
    auto last_is = [&] {
      auto all = dravex_test::VelocityCommands(*base);
      return !all.empty() && is(all.back());
    };
    if (!RunUntil(h, last_is)) return false;
    base->ClearCommands();
    if (!RunUntil(h, [&] { return base->Commands(DRAVEX_POSITION2D_CMD_VEL).size() >= 20; }))
      return false;
    for (const dravex_position2d_cmd_vel_t& v : dravex_test::VelocityCommands(*base))
      if (!is(v)) return false;
    return true;
  }
  // At time t the watchdog stays quiet for a while.
  bool Quiet(double t) {
    clock.Set(t);
    base->ClearCommands();
    RunUntil(h, [] { return false; }, 0.2);
    return base->Commands().empty();
  }

  dravex_test::ManualClock clock{0.0};
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  const dravex_devaddr_t kDead = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  TestClient c{h};
  ScriptedDevice* base = nullptr;
};

TEST_F(DeadStopTest, AMovingBaseIsStoppedThenNudged) {
  ASSERT_TRUE(Start());
  Send(0.3);
  EXPECT_TRUE(Quiet(0.25));
  EXPECT_TRUE(Gets(0.5, Zero));
  EXPECT_TRUE(Gets(2.25, Zero));
  EXPECT_TRUE(Gets(2.5, Turn));
  EXPECT_TRUE(Gets(2.75, Turn));
  EXPECT_TRUE(Gets(3.0, Zero));
  EXPECT_TRUE(Gets(4.75, Zero));
  EXPECT_TRUE(Gets(5.0, Turn));
}

TEST_F(DeadStopTest, AStoppedBaseIsNeverNudged) {
  ASSERT_TRUE(Start());
  Send(0);
  EXPECT_TRUE(Gets(0.5, Zero));
  EXPECT_TRUE(Gets(2.5, Zero));
  EXPECT_TRUE(Gets(2.75, Zero));
}

TEST_F(DeadStopTest, APositionCommandResetsTheTimerNotTheFlag) {
  ASSERT_TRUE(Start());
  Send(0.3);
  EXPECT_TRUE(Gets(0.5, Zero));
  clock.Set(0.75);
  Send(2, DRAVEX_POSITION2D_CMD_POS);
  EXPECT_TRUE(Quiet(1.0));
  EXPECT_TRUE(Gets(1.25, Zero));
  // Still moving as far as the watchdog knows: nudged 2 s on.
  EXPECT_TRUE(Gets(3.25, Turn));
}

TEST_F(DeadStopTest, ATimeoutOfZeroStopsAtOnce) {
  ASSERT_TRUE(Start("  timeout = 0\n"));
  EXPECT_TRUE(Gets(0, Zero));
  // Without a cheat time a moving base is only stopped.
  Send(0.3);
  EXPECT_TRUE(Gets(10, Zero));
}

TEST_F(DeadStopTest, DataOfTheBaseArePublishedAsItsOwn) {
  ASSERT_TRUE(Start());
  // The worker subscribes to the base on its own time.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return base->Subscriptions() == 1; }));
  dravex_position2d_geom_t g{};
  g.size = {1, 2, 3};
  base->PublishData(DRAVEX_POSITION2D_DATA_GEOM, &g);
  MessagePtr m;
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_GEOM, kDead, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(static_cast<dravex_position2d_geom_t*>(m->GetPayload())->size.height, 3);
}

TEST_F(DeadStopTest, RequestsGoThroughWhileTheBaseIsStopped) {
  ASSERT_TRUE(Start("  timeout = 0\n"));
  base->Hold(DRAVEX_POSITION2D_REQ_SET_ODOM);
  dravex_position2d_set_odom_req_t odom{};
  odom.pose.x = 7;
  c.SendRequest(kDead, DRAVEX_POSITION2D_REQ_SET_ODOM, &odom, sizeof odom);
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  // The watchdog goes on while the base answers.
  EXPECT_TRUE(Gets(1, Zero));
  ASSERT_TRUE(base->Release(DRAVEX_MSGTYPE_RESP_ACK));
  MessagePtr m;
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_SET_ODOM, kDead, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(static_cast<dravex_position2d_set_odom_req_t*>(
                base->Requests(DRAVEX_POSITION2D_REQ_SET_ODOM)[0]->GetPayload())
                ->pose.x,
            7);

  // Refused by the base: refused to the client, with the warning. A request
  // without body is passed on all the same.
  c.SendRequest(kDead, DRAVEX_POSITION2D_REQ_RESET_ODOM);
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_RESET_ODOM, kDead, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("warning : NULL data request 3:6\n"), 1);
  EXPECT_TRUE(diag.WaitFor("warning : failed to forward request\n"));
}

TEST_F(DeadStopTest, ACommandWithoutBodyIsRefusedAndTheDriverRunsOn) {
  ASSERT_TRUE(Start());
  c.Command(kDead, DRAVEX_POSITION2D_CMD_VEL);
  EXPECT_TRUE(diag.WaitFor("warning : Unhandled message"));
  Send(0.3);
  EXPECT_TRUE(Gets(0.5, Zero));
}

TEST(DeadStopConfig, RefusedSettings) {
  struct Case {
    const char* keys;
    const char* error;  // "": refused without a text of its own (the core's only)
  } cases[] = {
      {"  requires = [position2d:0]\n  timeout = -1\n", "error   : Invalid timeout value\n"},
      {"  requires = [position2d:0]\n  cheat_time = -1\n", "error   : Invalid cheat_time value\n"},
      {"  requires = [laser:0]\n", ""},
      {"  requires = [position2d:1]\n", "the requirements form a cycle"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("scriptedposition2d",
                                 ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
          driverTable->AddDriver("scriptedlaser", ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
          deadstop_Register(driverTable);
        },
        std::string("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                    "driver { name = scriptedlaser\n  provides = [laser:0]\n}\n"
                    "driver {\n  name = deadstop\n  provides = [position2d:1]\n") +
            k.keys + "}\n",
        *k.error ? k.error : "error   : ");
    EXPECT_EQ(n, 1);
  }
}

// A driver made from a block that was never checked as a whole still
// refuses to subscribe to its own device.
TEST(DeadStopConfig, ItsOwnDeviceAsTheBaseFailsTheSetUp) {
  EXPECT_EQ(dravex_test::SelfSubscriptionErrors(
                DeadStop_Init,
                "driver {\n  name = deadstop\n  provides = [position2d:1]\n"
                "  requires = [position2d:1]\n}\n",
                DRAVEX_POSITION2D_CODE, 1),
            1);
}

}  // namespace
