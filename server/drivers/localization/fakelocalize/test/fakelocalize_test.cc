// "fakelocalize" against a scripted simulation that acknowledges, refuses or
// holds its requests: the published pose, the localize requests, the pose
// error, the pause and the refused configurations.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "fakelocalize.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Drives the localizer through a harness in which a scripted device plays the simulation and a
// test client subscribes and sends requests. Tests usually configure with Make, script the
// simulation's replies, and only then subscribe, because subscribing starts the worker and its
// first cycle asks for the pose at once. Message stamps come from a manual clock fixed at 42.0,
// while durations are measured in real monotonic seconds. The last test works without the fixture
// and checks configurations that must be refused.
char kRobot[] = "robot1";

class FakeLocalizeTest : public testing::Test {
 protected:
  // Both driver names have to be in the table before Make configures them.
  FakeLocalizeTest() {
    h.Register("scriptedsimulation", ScriptedDevice::Factory<DRAVEX_SIMULATION_CODE>);
    fakelocalize_Register(driverTable);
  }
  ~FakeLocalizeTest() override {
    // The worker reads the global clock: it has ended before the clock is
    // put back.
    c.UnsubscribeAll();
    // With only position2d provided there is no driver at the localize address, hence the test for
    // null.
    if (Driver* d = h.GetDriver(kLocalize)) d->Terminate();
  }

  // The localizer over simulation:0; keys given whole.
  bool Make(const std::string& provides = "localize:0 position2d:0",
            const std::string& keys = "  model = \"robot1\"\n") {
    // The keys argument replaces the default text whole, so a test that sets sleep_nsec has to
    // repeat the model line or the driver is refused.
    if (!h.Configure("driver { name = scriptedsimulation\n  provides = [simulation:0]\n}\n"
                     "driver {\n  name = fakelocalize\n  provides = [" +
                     provides + "]\n  requires = [simulation:0]\n" + keys + "}\n"))
      return false;
    sim = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_SIMULATION_CODE, 0));
    return sim != nullptr;
  }
  // The simulation knows the robot at (1, 2, 0.5).
  void Answering() {
    // sizeof counts the terminating zero, giving 7, the same count the driver sends.
    dravex_simulation_pose2d_req_t pose{sizeof kRobot, kRobot, {1, 2, 0.5}};
    sim->AckWith(DRAVEX_SIMULATION_REQ_GET_POSE2D, &pose);
  }
  // Polls in steps of a millisecond within RunUntil and returns null when the timeout passes. A
  // test can therefore also use it to show that nothing was published.
  MessagePtr Next(uint16_t interf, double timeout = 3.0) {
    MessagePtr m;
    RunUntil(
        h,
        [&] {
          m = c.WaitFor(DRAVEX_MSGTYPE_DATA, 1, h.Addr(interf, 0), 0.001);
          return m != nullptr;
        },
        timeout);
    return m;
  }
  MessagePtr Answer(uint8_t subtype, void* body = nullptr, size_t len = 0) {
    return c.Request(kLocalize, subtype, body, len);
  }
  // Seconds between two localize messages as they arrive.
  double Gap() {
    // Messages already queued would arrive back to back and make the gap look close to zero, so
    // they are dropped first. A missing message gives -1, which fails the callers' lower bounds.
    c.Drain();
    if (!Next(DRAVEX_LOCALIZE_CODE)) return -1;
    double t0 = dravex_monotonic_seconds();
    if (!Next(DRAVEX_LOCALIZE_CODE)) return -1;
    return dravex_monotonic_seconds() - t0;
  }
  void SetPause(int nsec) {
    char key[] = "sleep_nsec";
    dravex_prop_int_req_t prop{sizeof key, key, nsec};
    MessagePtr m = Answer(DRAVEX_SET_INTPROP_REQ, &prop, sizeof prop);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on, though it is
    // marked as failed.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  }

  // The order of these members matters: the harness is built before the client that uses it, and
  // the clock before the object that installs it. Destruction runs the other way, so the global
  // clock is put back before the harness goes, which is why the destructor ends the worker itself.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  dravex_test::ManualClock clock{42.0};
  dravex_test::ScopedGlobalClock installed{&clock};
  const dravex_devaddr_t kLocalize = h.Addr(DRAVEX_LOCALIZE_CODE, 0);
  TestClient c{h};
  ScriptedDevice* sim = nullptr;
};

TEST_F(FakeLocalizeTest, PublishesTheTruePoseAsACertainHypothesis) {
  ASSERT_TRUE(Make());
  Answering();
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)), 0);
  MessagePtr m = Next(DRAVEX_LOCALIZE_CODE);
  ASSERT_TRUE(m);
  auto* loc = static_cast<dravex_localize_data_t*>(m->GetPayload());
  EXPECT_EQ(loc->pending_count, 0u);
  EXPECT_EQ(loc->pending_time, 42.0);  // the stamp of the simulation's answer
  ASSERT_EQ(loc->hypoths_count, 1u);
  EXPECT_EQ(loc->hypoths[0].mean.x, 1);
  EXPECT_EQ(loc->hypoths[0].mean.y, 2);
  EXPECT_EQ(loc->hypoths[0].mean.yaw, 0.5);
  // The driver has no uncertainty to report, so each covariance entry has to be exactly zero.
  for (double v : loc->hypoths[0].cov) EXPECT_EQ(v, 0);
  EXPECT_EQ(loc->hypoths[0].alpha, 1000000.0);
  m = Next(DRAVEX_POSITION2D_CODE);
  ASSERT_TRUE(m);
  auto* pos = static_cast<dravex_position2d_data_t*>(m->GetPayload());
  EXPECT_EQ(pos->position.y, 2);
  EXPECT_EQ(pos->velocity.x, 0);
  EXPECT_EQ(pos->velocity.yaw, 0);
  EXPECT_EQ(pos->stall, 0);
  // The simulation is asked for the model by name.
  auto asked = sim->Requests(DRAVEX_SIMULATION_REQ_GET_POSE2D);
  ASSERT_FALSE(asked.empty());
  auto* q = static_cast<dravex_simulation_pose2d_req_t*>(asked[0]->GetPayload());
  EXPECT_EQ(q->name_count, 7u);
  EXPECT_STREQ(q->name, "robot1");

  // About ten a second by default.
  c.Drain();
  int n = 0;
  double end = dravex_monotonic_seconds() + 1.0;
  RunUntil(h, [&] {
    while (c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LOCALIZE_DATA_HYPOTHS, kLocalize, 0)) n++;
    return dravex_monotonic_seconds() > end;
  });
  // A pause of 0.1 s gives about ten messages in the second. The bounds are wide because the work
  // of each cycle adds to its pause and a loaded machine delays both.
  EXPECT_GE(n, 5);
  EXPECT_LE(n, 15);
}

// The cycle has to run and publish even though the localize half of it is skipped.
TEST_F(FakeLocalizeTest, WithOnlyPosition2dThereIsNoLocalizeDevice) {
  ASSERT_TRUE(Make("position2d:0"));
  Answering();
  EXPECT_EQ(h.GetDevice(kLocalize), nullptr);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)), 0);
  EXPECT_TRUE(Next(DRAVEX_POSITION2D_CODE));
}

TEST_F(FakeLocalizeTest, ParticlesAndSetPose) {
  ASSERT_TRUE(Make());
  Answering();
  // The get and set subtypes are scripted separately: the cycle needs a pose back, while a set
  // needs no more than an acknowledgement.
  sim->AckEmpty(DRAVEX_SIMULATION_REQ_SET_POSE2D);
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  MessagePtr m = Answer(DRAVEX_LOCALIZE_REQ_GET_PARTICLES);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  auto* p = static_cast<dravex_localize_get_particles_t*>(m->GetPayload());
  EXPECT_EQ(p->mean.x, 1);
  EXPECT_EQ(p->mean.yaw, 0.5);
  EXPECT_EQ(p->variance, 0);
  ASSERT_EQ(p->particles_count, 1u);
  EXPECT_EQ(p->particles[0].pose.y, 2);
  EXPECT_EQ(p->particles[0].alpha, 1.0);

  // The covariance of ones is there to be ignored; only the pose (3, 4, 0) is looked for in the
  // simulation's request.
  dravex_localize_set_pose_t set{{3, 4, 0}, {1, 1, 1}};
  m = Answer(DRAVEX_LOCALIZE_REQ_SET_POSE, &set, sizeof set);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetPayload(), nullptr);
  auto sets = sim->Requests(DRAVEX_SIMULATION_REQ_SET_POSE2D);
  // Cycles keep sending get requests meanwhile, so the count is taken for the set subtype alone:
  // one client request makes one simulation request.
  ASSERT_EQ(sets.size(), 1u);
  auto* q = static_cast<dravex_simulation_pose2d_req_t*>(sets[0]->GetPayload());
  EXPECT_EQ(q->name_count, 7u);
  EXPECT_STREQ(q->name, "robot1");
  EXPECT_EQ(q->pose.x, 3);
  EXPECT_EQ(q->pose.y, 4);
  EXPECT_EQ(q->pose.yaw, 0);

  // From here the simulation refuses, and the driver has to pass that on as a refusal instead of
  // acknowledging a move that did not happen.
  sim->Refuse(DRAVEX_SIMULATION_REQ_SET_POSE2D);
  m = Answer(DRAVEX_LOCALIZE_REQ_SET_POSE, &set, sizeof set);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(FakeLocalizeTest, APoseErrorEndsThePublishingButNotTheAnswers) {
  ASSERT_TRUE(Make());  // the scripted simulation refuses get-pose
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  // The first cycle after subscribing already meets the refusal, so the text appears without any
  // request from the client.
  ASSERT_TRUE(RunUntil(h, [&] {
    return diag.Count("error   : failed to get pose from simulation device\n") == 1;
  }));
  EXPECT_FALSE(Next(DRAVEX_LOCALIZE_CODE, 0.5));
  // Refused at once: no client waits for an answer that never comes.
  double t0 = dravex_monotonic_seconds();
  MessagePtr m = Answer(DRAVEX_LOCALIZE_REQ_GET_PARTICLES);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  EXPECT_LT(dravex_monotonic_seconds() - t0, 3.0);
  // Still one request: neither later turns of the loop nor the particles request asked the
  // simulation again once the driver had failed.
  EXPECT_EQ(sim->Requests(DRAVEX_SIMULATION_REQ_GET_POSE2D).size(), 1u);
  EXPECT_EQ(diag.Count("failed to get pose"), 1);
  // A new set-up starts again.
  ASSERT_EQ(c.Unsubscribe(kLocalize), 0);
  // The answer has to be scripted before subscribing again, or the first new cycle would fail just
  // as the old one did.
  Answering();
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  EXPECT_TRUE(Next(DRAVEX_LOCALIZE_CODE));
}

TEST_F(FakeLocalizeTest, ASimulationHoldingTheAnswerHoldsTheCycle) {
  ASSERT_TRUE(Make());
  sim->Hold(DRAVEX_SIMULATION_REQ_GET_POSE2D);
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  // Waits until the worker is known to be inside its request, so that the silence checked next is
  // due to the held answer and not to a slow start.
  ASSERT_TRUE(RunUntil(h, [&] { return sim->HeldCount() == 1; }));
  // 0.3 s is three default pauses, enough for a cycle that did not wait for the answer to show
  // itself.
  EXPECT_FALSE(Next(DRAVEX_LOCALIZE_CODE, 0.3));
  // The pose differs from the one Answering scripts, so x = 5 can only come from the released
  // answer.
  dravex_simulation_pose2d_req_t pose{sizeof kRobot, kRobot, {5, 6, 0}};
  ASSERT_TRUE(sim->Release(DRAVEX_MSGTYPE_RESP_ACK, &pose));
  MessagePtr m = Next(DRAVEX_LOCALIZE_CODE);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<dravex_localize_data_t*>(m->GetPayload())->hypoths[0].mean.x, 5);
}

TEST_F(FakeLocalizeTest, ALongPauseIsWholeAndAStopEndsIt) {
  ASSERT_TRUE(Make("localize:0", "  model = \"robot1\"\n  sleep_nsec = 1500000000\n"));
  Answering();
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  // The pause is 1.5 s, longer than one whole second; 0.1 s is allowed for jitter in arrival
  // times.
  EXPECT_GE(Gap(), 1.4);
  // Mid-pause: the worker ends and lets the simulation go.
  ASSERT_EQ(sim->Subscriptions(), 1);
  // The last message has only just arrived, so about 1.5 s of pause remain. Letting go within 1 s
  // shows that the stop cuts the pause short.
  double t0 = dravex_monotonic_seconds();
  ASSERT_EQ(c.Unsubscribe(kLocalize), 0);
  ASSERT_TRUE(RunUntil(h, [&] { return sim->Subscriptions() == 0; }));
  EXPECT_LT(dravex_monotonic_seconds() - t0, 1.0);
}

TEST_F(FakeLocalizeTest, ThePauseFollowsItsProperty) {
  ASSERT_TRUE(Make("localize:0"));
  Answering();
  ASSERT_EQ(c.Subscribe(kLocalize), 0);
  ASSERT_TRUE(Next(DRAVEX_LOCALIZE_CODE));
  SetPause(500000000);
  Gap();  // the cycle that was pausing when the value changed
  EXPECT_GE(Gap(), 0.4);
  // The configuration refuses a negative value, but the property accepts it at run time and it
  // means no pause at all.
  SetPause(-1);
  // Lets the half-second pause that may still be running pass before messages are counted.
  Gap();
  // Back to back: many cycles in a moment.
  c.Drain();
  int n = 0;
  RunUntil(h, [&] {
    while (c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_LOCALIZE_DATA_HYPOTHS, kLocalize, 0)) n++;
    return n >= 30;
  });
  EXPECT_GE(n, 30);
}

TEST(FakeLocalizeConfig, RefusedSettings) {
  // Each block breaks one thing and leaves the rest valid: no model, a negative pause, no device
  // the driver can provide, and no simulation.
  struct Case {
    const char* block;
    const char* error;  // NULL: refused without a text of its own (the core's only)
  } cases[] = {
      {"  provides = [localize:0]\n  requires = [simulation:0]\n",
       "error   : must specify non-NULL model name\n"},
      {"  provides = [localize:0]\n  requires = [simulation:0]\n  model = \"r\"\n"
       "  sleep_nsec = -1\n",
       "error   : invalid sleep_nsec value\n"},
      {"  provides = [laser:0]\n  requires = [simulation:0]\n  model = \"r\"\n", NULL},
      {"  provides = [localize:0]\n  model = \"r\"\n", NULL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.block);
    // The registration is passed in as a function because this test has no fixture to do it.
    // Exactly one matching error is expected for each block; where the driver has no text of its
    // own, the common prefix is counted.
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("scriptedsimulation",
                                 ScriptedDevice::Factory<DRAVEX_SIMULATION_CODE>);
          fakelocalize_Register(driverTable);
        },
        std::string("driver { name = scriptedsimulation\n  provides = [simulation:0]\n}\n"
                    "driver {\n  name = fakelocalize\n") +
            k.block + "}\n",
        k.error ? k.error : "error   : ");
    EXPECT_EQ(n, 1);
  }
}

}  // namespace
