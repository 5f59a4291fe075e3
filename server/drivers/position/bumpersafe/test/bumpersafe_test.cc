// "bumper_safe" against a scripted base and scripted bumpers, on a manual
// clock: new contacts, the command gate, the motor power request and
// requests the base holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bumpersafe.h"
#include "dravex/catalogue.h"
#include "dravex_test/base_commands.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Drives the bumper guard between a scripted base and scripted bumpers and counts what reaches the
// base. Start configures the three drivers and subscribes a client to the guard; Bumpers then
// publishes contact reports, while Move and Power act as the client. Stops and Passed read the
// commands the base has recorded, as running totals over the whole test, so expected values build
// on earlier steps. Time moves with the manual clock, which Bumpers advances before each report
// because the guard skips reports that are too close together.
class BumperSafeTest : public testing::Test {
 protected:
  BumperSafeTest() {
    h.Register("scriptedposition2d", ScriptedDevice::Factory<DRAVEX_POSITION2D_CODE>);
    h.Register("scriptedbumper", ScriptedDevice::Factory<DRAVEX_BUMPER_CODE>);
    bumpersafe_Register(driverTable);
  }

  // The parameter replaces the guard's bumper requirement, so a test can name a device that cannot
  // be subscribed to while the local scripted bumper still exists.
  bool Make(const std::string& bumper_entry = "bumper:0") {
    if (!h.Configure("driver { name = scriptedposition2d\n  provides = [position2d:0]\n}\n"
                     "driver { name = scriptedbumper\n  provides = [bumper:0]\n}\n"
                     "driver {\n  name = bumper_safe\n  provides = [position2d:1]\n"
                     "  requires = [position2d:0 " +
                     bumper_entry + "]\n}\n"))
      return false;
    base = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    bumper = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_BUMPER_CODE, 0));
    guard = h.GetDriverAs<BumperSafe>(kGuard);
    return base && bumper && guard;
  }
  // Make must come first, as it creates the guard. Subscribing is what runs the guard's Setup,
  // which leaves it blocked.
  bool Start() { return Make() && c.Subscribe(kGuard) == 0; }

  void Settle() {
    for (int i = 0; i < 3; i++) h.Update();
  }
  // The default step of 0.1 is far above the guard's limit of 0.001, so reports are taken unless a
  // test passes a smaller dt. The vector is taken by value because the record needs a pointer to
  // writable states.
  void Bumpers(std::vector<uint8_t> states, double dt = 0.1) {
    dravex_bumper_data_t d{};
    d.bumpers_count = (uint32_t)states.size();
    d.bumpers = states.data();
    clock.Advance(dt);
    bumper->PublishData(DRAVEX_BUMPER_DATA_STATE, &d);
    Settle();
  }
  int Stops() { return dravex_test::Stops(*base); }
  // Client commands the base got (velocity commands of state 1 and position
  // commands).
  int Passed() {
    int n = 0;
    for (const dravex_position2d_cmd_vel_t& v : dravex_test::VelocityCommands(*base))
      n += v.state == 1;
    return n + (int)base->Commands(DRAVEX_POSITION2D_CMD_POS).size();
  }
  // Sends one command of each kind, so a guard that lets them through raises Passed by 2 and a
  // blocked one leaves it unchanged.
  void Move() {
    dravex_position2d_cmd_vel_t v{};
    v.velocity.x = 0.5;
    v.state = 1;
    c.Command(kGuard, DRAVEX_POSITION2D_CMD_VEL, &v, sizeof v);
    dravex_position2d_cmd_pos_t p{};
    p.position.x = 1;
    p.state = 1;
    c.Command(kGuard, DRAVEX_POSITION2D_CMD_POS, &p, sizeof p);
    Settle();
  }
  // A motor power request and the answer the client got.
  MessagePtr Power(uint8_t state) {
    dravex_position2d_power_config_t p{state};
    c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &p, sizeof p);
    MessagePtr m;
    RunUntil(h, [&] {
      m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, kGuard, 0.01);
      return m != nullptr;
    });
    return m;
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_test::ManualClock clock{100.0};
  // Declared after the clock it points to and therefore destroyed before it, so the global clock
  // is not left pointing at a dead object.
  dravex_test::ScopedGlobalClock installed{&clock};
  const dravex_devaddr_t kGuard = h.Addr(DRAVEX_POSITION2D_CODE, 1);
  TestClient c{h};
  ScriptedDevice* base = nullptr;
  ScriptedDevice* bumper = nullptr;
  BumperSafe* guard = nullptr;
};

TEST_F(BumperSafeTest, ContactsPowerAndRelease) {
  ASSERT_TRUE(Start());
  base->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  Move();  // nothing known of the bumpers yet
  EXPECT_EQ(Passed(), 0);
  // The second report has a newer time and the same contact. Nothing has accepted that contact
  // yet, so it stops the base again.
  Bumpers({0, 1});
  Bumpers({0, 1});
  EXPECT_EQ(Stops(), 2);  // one per message that finds the contact new
  Move();
  EXPECT_EQ(Passed(), 0);

  // Motors on: the base answers, the contact is taken as safe.
  MessagePtr m = Power(1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER).size(), 1u);
  Move();
  EXPECT_EQ(Passed(), 2);
  Bumpers({0, 1});
  // The same contact as before, but now part of the safe state, so the count stays at 2.
  EXPECT_EQ(Stops(), 2);
  EXPECT_FALSE(guard->Blocked());

  // A second contact blocks again; motors off reach the base and change
  // nothing here.
  Bumpers({1, 1});
  EXPECT_EQ(Stops(), 3);
  m = Power(0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER).size(), 2u);
  EXPECT_EQ(static_cast<dravex_position2d_power_config_t*>(
                base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER)[1]->GetPayload())
                ->state,
            0);
  EXPECT_TRUE(guard->Blocked());
  Move();
  EXPECT_EQ(Passed(), 2);

  // Released: free again without a request.
  Bumpers({0, 0});
  EXPECT_FALSE(guard->Blocked());
  Move();
  // Two commands passed after the power request and two more now; those sent while blocked are not
  // delivered late.
  EXPECT_EQ(Passed(), 4);
}

TEST_F(BumperSafeTest, APressedBumperIsPressedWhateverItsValue) {
  ASSERT_TRUE(Start());
  base->AckEmpty(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  Bumpers({2});
  EXPECT_TRUE(guard->Blocked());
  ASSERT_TRUE(Power(1));
  // 1 against a safe 2: the same bumper, still pressed.
  Bumpers({1});
  EXPECT_FALSE(guard->Blocked());
  EXPECT_EQ(Stops(), 1);
  // A bumper the safe state does not have counts as released in it.
  Bumpers({1, 3});
  EXPECT_TRUE(guard->Blocked());
}

TEST_F(BumperSafeTest, DataNotNewerThanAMillisecondAreIgnored) {
  ASSERT_TRUE(Start());
  Bumpers({1});
  Bumpers({1}, 0.0005);
  EXPECT_EQ(Stops(), 1);
  Bumpers({0}, 0.0003);
  EXPECT_TRUE(guard->Blocked());
  Bumpers({0}, 0.002);
  EXPECT_FALSE(guard->Blocked());
}

TEST_F(BumperSafeTest, ARefusedPowerRequestIsRefusedToTheClient) {
  ASSERT_TRUE(Start());
  Bumpers({1});
  MessagePtr m = Power(1);  // the scripted base refuses it
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  // Without its record the request is refused here.
  c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  ASSERT_TRUE(RunUntil(h, [&] {
    m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_MOTOR_POWER, kGuard, 0.01);
    return m != nullptr;
  }));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_EQ(diag.Count("motor power request without its record"), 1);
  // Still the one request from above: the request without a record is answered by the guard and
  // never reaches the base.
  EXPECT_EQ(base->Requests(DRAVEX_POSITION2D_REQ_MOTOR_POWER).size(), 1u);
}

TEST_F(BumperSafeTest, ABaseHoldingARequestDoesNotFreezeTheGuard) {
  ASSERT_TRUE(Start());
  base->Hold(DRAVEX_POSITION2D_REQ_GET_GEOM);
  c.SendRequest(kGuard, DRAVEX_POSITION2D_REQ_GET_GEOM);
  ASSERT_TRUE(RunUntil(h, [&] { return base->HeldCount() == 1; }));
  // The first report lifts the block set by Setup; without it the commands below would be held
  // back for a reason unrelated to the held request.
  Bumpers({0});
  Move();
  EXPECT_EQ(Passed(), 2);
  Bumpers({1});
  EXPECT_EQ(Stops(), 1);
  // The base never answers, so the refusal comes from the guard giving the request up in Update.
  // The limit of 10.0 leaves time for that.
  MessagePtr m;
  ASSERT_TRUE(RunUntil(
      h,
      [&] {
        m = c.WaitFor(-1, DRAVEX_POSITION2D_REQ_GET_GEOM, kGuard, 0.01);
        return m != nullptr;
      },
      10.0));
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

// No bumper report is sent, so the guard is still blocked: the block concerns motion commands, not
// data. Waiting on kGuard shows that the data carry the guard's address.
TEST_F(BumperSafeTest, BaseDataPassThroughReaddressed) {
  ASSERT_TRUE(Start());
  dravex_position2d_data_t d{};
  d.position = {1, 2, 3};
  base->PublishData(DRAVEX_POSITION2D_DATA_STATE, &d);
  Settle();
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, kGuard, 1.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_position2d_data_t*>(m->GetPayload())->position.yaw, 3);
}

TEST_F(BumperSafeTest, AFailedBumperSubscriptionUndoesTheBase) {
  // The configuration itself is accepted, so the failure falls in Setup, after the base has been
  // subscribed to. The final count of 0 shows that this subscription was taken back.
  ASSERT_TRUE(Make("localhost:7000:bumper:0"));
  EXPECT_NE(c.Subscribe(kGuard), 0);
  EXPECT_EQ(
      diag.Count("error   : Bumber safe failed to connect to undelying bumper device 14:0\n"), 1);
  EXPECT_EQ(base->Subscriptions(), 0);
}

}  // namespace
