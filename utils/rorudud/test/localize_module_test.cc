// The localize module against the fake server (hypothesis ellipses,
// particles, the reset, the robot frame on the first hypothesis), and the
// eigen decomposition it draws the ellipses with.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dravex/dravexc_localize.h"
#include "dv_eigen.h"
#include "module_rig.h"

namespace {

using namespace rorudud_test;

const double kPi = M_PI;

// ---- eigen ----

struct EigenCase {
  // The symmetric matrix [[a, b], [b, d]].
  double a, b, d;
  // The eigenvalues expected, the larger first.
  double l1, l2;
};

// googletest finds this by argument-dependent lookup and names a failing case by its matrix
// instead of its raw bytes.
void PrintTo(const EigenCase& c, std::ostream* os) {
  *os << "[[" << c.a << ", " << c.b << "], [" << c.b << ", " << c.d << "]]";
}

class EigenTest : public ::testing::TestWithParam<EigenCase> {};

// The values in order, and each column an eigenvector of its value.
TEST_P(EigenTest, ValuesAndVectors) {
  const EigenCase& c = GetParam();
  const double m[2][2] = {{c.a, c.b}, {c.b, c.d}};
  double values[2], v[2][2];
  eigen(m, values, v);
  EXPECT_NEAR(values[0], c.l1, 1e-12);
  EXPECT_NEAR(values[1], c.l2, 1e-12);
  // Checks that the matrix times column j equals the value times that column. This holds for
  // either sign and for other lengths, so the test does not fix them.
  for (int j = 0; j < 2; j++) {
    double x = v[0][j], y = v[1][j];
    EXPECT_NEAR(c.a * x + c.b * y, values[j] * x, 1e-12) << "column " << j;
    EXPECT_NEAR(c.b * x + c.d * y, values[j] * y, 1e-12) << "column " << j;
  }
}

// [[2, 1], [1, 2]] has trace 4 and determinant 3, so 3 and 1. [[1, -2], [-2, 4]] has trace 5 and
// determinant 0, which gives a value of exactly zero. The last matrix has two equal values.
INSTANTIATE_TEST_SUITE_P(Matrices, EigenTest,
                         ::testing::Values(EigenCase{0.04, 0, 0.01, 0.04, 0.01},
                                           EigenCase{0.01, 0, 0.04, 0.04, 0.01},
                                           EigenCase{2, 1, 2, 3, 1},
                                           EigenCase{1, -2, 4, 5, 0},
                                           EigenCase{0.5, 0, 0.5, 0.5, 0.5}));

// Here the signs do matter. The angle is read from the first row of v: the wide matrix needs a
// positive v[0][0], as a negative one would give pi, and the tall one needs v[0][0] near 0 with a
// negative v[0][1], giving -pi/2.
TEST(Eigen, DiagonalVectorsGiveTheMajorAxisAngle) {
  const double wide[2][2] = {{0.04, 0}, {0, 0.01}}, tall[2][2] = {{0.01, 0}, {0, 0.04}};
  double values[2], v[2][2];
  eigen(wide, values, v);
  EXPECT_EQ(std::atan2(v[0][1], v[0][0]), 0);
  eigen(tall, values, v);
  EXPECT_NEAR(std::atan2(v[0][1], v[0][0]), -kPi / 2, 1e-15);
}

// ---- the module ----

WireMsg Hypotheses(std::vector<dravex_localize_hypoth_t> h) {
  // The struct only points into h, which lives until Msg has returned. An empty vector makes a
  // message with no hypotheses.
  dravex_localize_data_t d{};
  d.hypoths_count = (uint32_t)h.size();
  d.hypoths = h.data();
  return dravex_test::Msg(DRAVEX_LOCALIZE_CODE, 0, DRAVEX_MSGTYPE_DATA,
                          DRAVEX_LOCALIZE_DATA_HYPOTHS, &d);
}

// cov starts zeroed and only its first three entries are set, so the tests vary the x and y
// variances alone and the ellipses line up with the axes.
dravex_localize_hypoth_t Hypothesis(double x, double y, double yaw, double xx, double yy) {
  dravex_localize_hypoth_t h{};
  h.mean = {x, y, yaw};
  h.cov[0] = xx;
  h.cov[1] = yy;
  h.cov[2] = 0.1;
  h.alpha = 1;
  return h;
}

// Fixture for the localize module: opens it, scripts the server's answer to particle requests and
// finds its two figures in a scene.
class LocalizeTest : public ModuleTest {
 protected:
  // The device's menu label, made of its address and the name given to Open below.
  const std::string kLabel = "localize:0 (loc)";
  // Particle requests are refused unless a test answers them.
  void OpenLocalize(bool subscribed = true) {
    Open({{DRAVEX_LOCALIZE_CODE, 0, "loc"}},
         subscribed ? std::vector<std::string>{"localize:0"} : std::vector<std::string>{});
    // A refusal comes back at once, while an unanswered request would hold up the cycle until the
    // client's timeout.
    Refuse(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES);
    if (subscribed) {
      ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_LOCALIZE_CODE, 0)->subscribed != 0; }));
    }
  }
  // Takes the place of the refusal set in OpenLocalize, so it is called after it.
  void AnswerParticles(std::vector<dravex_localize_particle_t> p) {
    dravex_localize_get_particles_t reply{};
    reply.particles_count = (uint32_t)p.size();
    reply.particles = p.data();
    Ack(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES, &reply);
  }
  // The count runs from the start of the test, so callers compare it with an earlier count.
  size_t ParticleRequests() {
    return server->Requests(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES).size();
  }
  // The hypothesis figure (world frame, layer 85) and the particles' (its
  // child, layer 85).
  const SceneFigure* HypothFig(const Scene& s) { return FigureOf(s, 0, 85); }
  // Looks the parent up first and uses its id, so the hypothesis figure must be in the scene.
  const SceneFigure* ParticleFig(const Scene& s) { return FigureOf(s, HypothFig(s)->id, 85); }
};

struct EllipseCase {
  const char* name;
  double xx, yy;
  // Lengths are six standard deviations from end to end, with a floor of 0.1; the angle is that of
  // the major axis.
  double major, minor, angle;
};

void PrintTo(const EllipseCase& c, std::ostream* os) { *os << c.name; }

// LocalizeTest already is a googletest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LocalizeEllipseTest : public LocalizeTest, public ::testing::WithParamInterface<EllipseCase> {};

// Each case beside a hypothesis of negative variance, which is skipped.
TEST_P(LocalizeEllipseTest, EllipseAndAxesOnTheMean) {
  const EllipseCase& c = GetParam();
  OpenLocalize();
  // The bad hypothesis goes first, to show that skipping it does not end the drawing. The yaw of
  // 0.7 appears in no expected angle, since the ellipse is turned by its covariance only.
  Deliver(Hypotheses({Hypothesis(5, 5, 0, -0.01, 0.04), Hypothesis(1, 2, 0.7, c.xx, c.yy)}), 1);
  Scene s = Dump();
  const SceneFigure* f = HypothFig(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  const uint32_t m = 0xff00ff;
  ExpectShapes(f, {{"line_ex", m, {1, 2, c.angle, c.major}},
                   {"line_ex", m, {1, 2, c.angle + kPi / 2, c.minor}},
                   {"ellipse", m, {1, 2, c.angle, c.major, c.minor, 0}}});
}

// Variance 0.04 has a deviation of 0.2, so 6 * 0.2 = 1.2, and 0.01 gives 0.6. For 1e-5 the sum is
// about 0.019, which is raised to 0.1. The tall case has its major axis along y, reported as
// -pi/2.
INSTANTIATE_TEST_SUITE_P(
    Variances, LocalizeEllipseTest,
    ::testing::Values(EllipseCase{"wide", 0.04, 0.01, 1.2, 0.6, 0},
                      EllipseCase{"tall", 0.01, 0.04, 1.2, 0.6, -kPi / 2},
                      EllipseCase{"round", 0.01, 0.01, 0.6, 0.6, 0},
                      EllipseCase{"tiny", 1e-5, 1e-5, 0.1, 0.1, 0}),
    [](const ::testing::TestParamInfo<EllipseCase>& i) { return std::string(i.param.name); });

TEST_F(LocalizeTest, ParticlesWhileShownAndSilentFailures) {
  OpenLocalize();
  AnswerParticles({{{1, 1, 0}, 0.3}, {{2, 1, kPi / 4}, 0.3}, {{3, 1, 1}, 0.4}});
  Cycle();
  Scene s = Dump();
  const SceneFigure* f = ParticleFig(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  const uint32_t b = 0x0000ff;
  // Two lines of 0.03 for a particle, at its yaw and a quarter turn further: pi/4 goes with 3
  // pi/4. The weights 0.3 and 0.4 make no difference to the drawing.
  const std::vector<Want> crosses = {
      {"line_ex", b, {1, 1, 0, 0.03}},          {"line_ex", b, {1, 1, kPi / 2, 0.03}},
      {"line_ex", b, {2, 1, kPi / 4, 0.03}},    {"line_ex", b, {2, 1, 3 * kPi / 4, 0.03}},
      {"line_ex", b, {3, 1, 1, 0.03}},          {"line_ex", b, {3, 1, 1 + kPi / 2, 0.03}}};
  ExpectShapes(f, crosses);

  // Unanswered (the request waits 0.2 s), then refused: nothing printed,
  // the crosses stay.
  server->Handle(DRAVEX_LOCALIZE_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_LOCALIZE_REQ_GET_PARTICLES,
                 [](const FakeServer::Received&) { return FakeServer::Answer{}; });
  size_t asked = ParticleRequests();
  // Shortened for this one cycle, so the test does not sit through the usual wait.
  viewer->client->request_timeout = 0.2;
  EXPECT_EQ(Output([&] { Cycle(); }), "");
  viewer->client->request_timeout = 5.0;
  // One request did go out, so the silence above is that of a failed request and not of a module
  // that never asked.
  EXPECT_EQ(ParticleRequests(), asked + 1);
  Refuse(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES);
  EXPECT_EQ(Output([&] { Cycle(); Cycle(); }), "");
  ExpectShapes(ParticleFig(Look()), crosses);
  EXPECT_TRUE(ParticleFig(Look())->shown);

  // Unchecked: hidden at once, and no more requests.
  ClickDevice(kLabel, "Show Particles");
  Cycle();
  // Counted after the cycle that handles the click, so a request from that cycle would not upset
  // the comparison.
  asked = ParticleRequests();
  for (int i = 0; i < 5; i++) Cycle();
  EXPECT_EQ(ParticleRequests(), asked);
  EXPECT_FALSE(ParticleFig(Look())->shown);
  // The menu item hides the child figure only.
  EXPECT_TRUE(HypothFig(Look())->shown);
}

TEST_F(LocalizeTest, ResetWhileUnsubscribed) {
  // Left unsubscribed on purpose: a reset has to reach the server without a subscription.
  OpenLocalize(false);
  dravex_localize_set_pose_t ok{};
  Ack(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_SET_POSE, &ok);
  ClickDevice(kLabel, "Reset");
  EXPECT_EQ(Output([&] { Cycle(); }), "");
  auto reqs = server->Requests(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_SET_POSE);
  ASSERT_EQ(reqs.size(), 1u);
  dravex_localize_set_pose_t sent{};
  // Decodes what the server received, so the checks below cover the message as sent and not the
  // module's own values.
  ASSERT_TRUE(reqs[0].msg.Decode(&sent));
  EXPECT_EQ(sent.mean.x, 0);
  EXPECT_EQ(sent.mean.y, 0);
  EXPECT_EQ(sent.mean.yaw, 0);
  // The pose goes out as the origin with a huge covariance, 1e6 in each entry.
  for (double v : sent.cov) EXPECT_EQ(v, 1e6);
  EXPECT_TRUE(server->Requests(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_GET_PARTICLES).empty());

  Refuse(DRAVEX_LOCALIZE_CODE, DRAVEX_LOCALIZE_REQ_SET_POSE);
  ClickDevice(kLabel, "Reset");
  std::string out = Output([&] { Cycle(); });
  // rfind from position 0 matches only at the start of the output. The reason that follows comes
  // from the client library and is left open.
  EXPECT_EQ(out.rfind("rorudud : error in utils/rorudud/dv_dev_localize\n  set pose failed : ", 0),
            0u)
      << out;
  // Without a subscription both figures exist but stay hidden.
  Scene s = Dump();
  EXPECT_FALSE(HypothFig(s)->shown);
  EXPECT_FALSE(ParticleFig(s)->shown);
}

TEST_F(LocalizeTest, FrameFollowsTheFirstHypothesis) {
  OpenLocalize();
  Scene s = Dump();
  ASSERT_NE(s.Item("Frame localize:0 (loc)"), nullptr);
  EXPECT_EQ(s.Item("Frame localize:0 (loc)")->menu, s.Menu("View")->id);
  EXPECT_FALSE(s.Item("Frame localize:0 (loc)")->checked);
  std::vector<std::string> items;
  for (const auto& it : s.items)
    if (it.menu == s.Menu(kLabel)->id) items.push_back(it.label);
  EXPECT_EQ(items, (std::vector<std::string>{"Subscribe", "Reset", "Show Particles"}));

  rorudud_test::Click(wnd()->ego_item);  // the window would put the frame back
  rorudud_test::Click(MenuWidget(wnd()->canvas, {"View", "Frame localize:0 (loc)"}));
  // The second hypothesis lies elsewhere, so a frame that followed the last one would be caught.
  Deliver(Hypotheses({Hypothesis(1, 2, 0.3, 0.01, 0.01), Hypothesis(4, 4, 0, 0.01, 0.01)}), 1);
  s = Dump();
  EXPECT_EQ(RobotFigure(s)->x, 1);
  EXPECT_EQ(RobotFigure(s)->y, 2);
  EXPECT_EQ(RobotFigure(s)->a, 0.3);
  // With an empty list there is no first hypothesis: the robot keeps the last pose, while the old
  // ellipse is cleared.
  Deliver(Hypotheses({}), 2);
  Cycle();
  s = Dump();
  EXPECT_EQ(RobotFigure(s)->x, 1);
  EXPECT_EQ(RobotFigure(s)->y, 2);
  EXPECT_TRUE(HypothFig(s)->shapes.empty());
}

// Unsubscribing forgets the drawn time: the first cycle of the next
// subscription draws what the proxy holds, though its data time is the one
// drawn before.
TEST_F(LocalizeTest, NewSubscriptionDrawsAtOnce) {
  OpenLocalize();
  Deliver(Hypotheses({Hypothesis(1, 1, 0, 0.01, 0.01)}), 1);
  SetSubscribed(DRAVEX_LOCALIZE_CODE, kLabel, false);
  EXPECT_FALSE(HypothFig(Look())->shown);
  // Changed in the proxy directly, without a message, so the data time stays 1. An x of 3 on the
  // canvas can then only come from a fresh draw.
  Proxy<dravexc_localize_t>(DRAVEX_LOCALIZE_CODE)->hypoths[0].mean.x = 3;
  SetSubscribed(DRAVEX_LOCALIZE_CODE, kLabel, true);
  Scene s = Dump();
  EXPECT_TRUE(HypothFig(s)->shown);
  // The two axes and the ellipse of the single hypothesis; parameter 0 is its x.
  ASSERT_EQ(HypothFig(s)->shapes.size(), 3u);
  EXPECT_EQ(HypothFig(s)->shapes[0].params[0], 3);
}

TEST_F(LocalizeTest, FailedSubscriptionIsNamed) {
  OpenLocalize(false);
  // Set before the click, so the subscription is refused on its first try.
  RefuseAccess();
  ClickDevice(kLabel, "Subscribe");
  std::string out = Output([&] { Cycle(); });
  // The whole output is compared, so a second message or a repeated one fails too. The error text
  // is read after the cycle, while it still holds this failure.
  EXPECT_EQ(out, std::string("rorudud : error in utils/rorudud/dv_dev_localize\n  subscribe failed : ") +
                     dravexc_error_str() + "\n");
  EXPECT_FALSE(Subscribed(kLabel));
}

}  // namespace
