// The range modules (ranger, laser, sonar, ir, bumper) against the fake
// server: what they draw on the robot frame, what they request and when,
// how later and smaller geometries are drawn, and their error lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dravex/dravexc_bumper.h"
#include "dravex/dravexc_ir.h"
#include "dravex/dravexc_laser.h"
#include "dravex/dravexc_ranger.h"
#include "dravex/dravexc_sonar.h"
#include "module_rig.h"

namespace {

using namespace rorudud_test;

// Plays a range device to the viewer and compares the figures on the robot frame with shapes
// worked out by hand. A test opens the viewer, installs the server's answers before the first
// cycle and cycles until the device is subscribed, since that is when the modules ask for geometry
// and configuration. It then delivers data records, numbered upwards within a test, and reads a
// dump of the scene. Menu clicks and refused requests are checked through the requests received,
// the check marks and the printed error lines. Sonar and ir share their tests through parameters,
// and bumper joins them for the error lines.
const double kPi = M_PI;
// The cone's half opening, 10 degrees.
const double kC = std::cos(kPi / 18), kS = std::sin(kPi / 18);

// A filled triangle with its tip at the figure's origin: three leading zeros, the point count 3,
// the points and the filled flag. For r = 1 the far corners are about (0.985, -0.174) and (0.985,
// 0.174).
std::vector<double> Cone(double r) { return {0, 0, 0, 3, 0, 0, r * kC, -r * kS, r * kC, r * kS, 1}; }

// ---- ranger ----

WireMsg RangerRanges(std::vector<double> r) {
  dravex_ranger_data_range_t d{};
  d.ranges_count = (uint32_t)r.size();
  // The record only points at the vector passed in, which lives until the message has been built.
  d.ranges = r.data();
  return dravex_test::Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, &d);
}

WireMsg RangerIntensities(std::vector<double> v) {
  dravex_ranger_data_intns_t d{};
  d.intensities_count = (uint32_t)v.size();
  d.intensities = v.data();
  return dravex_test::Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNS, &d);
}

// Owns the arrays that a geometry record merely points to, so a test can copy a geometry, shorten
// it and send it again.
struct RangerGeom {
  dravex_pose3d_t pose;
  dravex_size3d_t size;
  std::vector<dravex_pose3d_t> elements;
  std::vector<dravex_size3d_t> sizes;

  // As a reply (type 4, request 1) or as data (type 1, subtype 5).
  WireMsg Msg(uint8_t type, uint8_t subtype) {
    dravex_ranger_geom_t g{};
    g.pose = pose;
    g.size = size;
    g.element_poses_count = (uint32_t)elements.size();
    g.element_poses = elements.data();
    // The sizes have a count of their own, so a geometry can give element poses without sizes, as
    // kScanner does.
    g.element_sizes_count = (uint32_t)sizes.size();
    g.element_sizes = sizes.data();
    return dravex_test::Msg(DRAVEX_RANGER_CODE, 0, type, subtype, &g);
  }
};

class RangerTest : public ModuleTest {
 protected:
  const std::string kLabel = "ranger:0 (rng)";
  void OpenRanger(RangerGeom geom, dravex_ranger_config_t config) {
    Open({{DRAVEX_RANGER_CODE, 0, "rng"}}, {"ranger:0"});
    // The replies are installed after Open and before the first cycle, in time for the requests
    // that go with the subscription.
    AckWith(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_GET_GEOM,
            geom.Msg(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_GEOM));
    Ack(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_GET_CONFIG, &config);
    ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_RANGER_CODE, 0)->subscribed != 0; }));
  }
  // The pointers lead into the dump kept by Look. Another call replaces that dump, so earlier
  // results must not be used after it.
  std::vector<const SceneFigure*> Figs() { return OnRobot(Look(), 1); }
};

// A scanner of three beams at -90, 0 and 90 degrees; the middle reading is
// below the minimum range and drawn at the maximum, and only it has an
// intensity.
const RangerGeom kScanner = {{0.1, 0.2, 0, 0, 0, 0.3}, {0.05, 0.08, 0}, {{0, 0, 0, 0, 0, 0}}, {}};
// From -90 to 90 degrees in steps of 90 gives three beams, with ranges from 0.5 to 5 m.
const dravex_ranger_config_t kScanConfig = {-kPi / 2, kPi / 2, kPi / 2, 0.5, 5, 0.01, 10};

// The readings 1, 0.2 and 1 end at (0, -1), (5, 0) and (0, 1): 0.2 is below 0.5 and becomes 5.
// With the origin in front the polygon has 4 points.
const Want kScanArea = {"polygon", 0xd0d0ff, {0, 0, 0, 4, 0, 0, 0, -1, 5, 0, 0, 1, 1}};
const Want kScanLine1 = {"line", 0x0000c0, {0, -1, 5, 0}};
const Want kScanLine2 = {"line", 0x0000c0, {5, 0, 0, 1}};
const Want kScanMark = {"rectangle", 0x0000c0, {5, 0, 0, 0.05, 0.05, 1}};
// The scanner gives no element sizes, and the outline takes the size of the whole device, 0.05 by
// 0.08.
const Want kScanOutline = {"rectangle", 0x0000c0, {0, 0, 0, 0.05, 0.08, 0}};

struct ScanCase {
  const char* name;
  bool filled, intensity;
  std::vector<Want> shapes;
};

// Without this googletest would print a parameter as raw bytes in its messages.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class RangerScanTest : public RangerTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(RangerScanTest, DrawsTheScan) {
  const ScanCase& c = GetParam();
  OpenRanger(kScanner, kScanConfig);
  // Both items are checked when the device opens, so a click switches the drawing off.
  if (!c.filled) ClickDevice(kLabel, "Filled");
  if (!c.intensity) ClickDevice(kLabel, "Draw intensity data");
  // The intensities arrive first, so they are there when the scan is looked at. Only the middle
  // one is above zero and gets a mark.
  Deliver(RangerIntensities({0, 3, 0}), 1);
  Deliver(RangerRanges({1, 0.2, 1}), 2);
  auto figs = Figs();
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_TRUE(figs[0]->shown);
  // The pose is that of the device and not of its element. Such short decimals survive the dump,
  // so they are compared exactly.
  EXPECT_EQ(figs[0]->x, 0.1);
  EXPECT_EQ(figs[0]->y, 0.2);
  EXPECT_EQ(figs[0]->a, 0.3);
  ExpectShapes(figs[0], c.shapes);
}

INSTANTIATE_TEST_SUITE_P(
    Items, RangerScanTest,
    ::testing::Values(
        ScanCase{"filled_with_intensity", true, true,
                 {kScanArea, kScanLine1, kScanLine2, kScanMark, kScanOutline}},
        ScanCase{"not_filled", false, true, {kScanLine1, kScanLine2, kScanMark, kScanOutline}},
        ScanCase{"no_intensity", true, false, {kScanArea, kScanLine1, kScanLine2, kScanOutline}}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST_F(RangerTest, NoElementNoFigure) {
  RangerGeom none = kScanner;
  // Figures are made per element, so without elements the ranges that arrive have nothing to be
  // drawn on.
  none.elements.clear();
  OpenRanger(none, kScanConfig);
  Deliver(RangerRanges({1, 2, 3}), 1);
  EXPECT_TRUE(Figs().empty());
}

// Three elements instead of the scanner's one: each has its own figure, and its range is drawn as
// a cone along the element's pose.
const RangerGeom kThree = {{0, 0, 0, 0, 0, 0},
                           {0.3, 0.3, 0},
                           {{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, kPi / 2}, {-0.1, 0, 0, 0, 0, kPi}},
                           {{0.02, 0.04, 0}, {0.02, 0.04, 0}, {0.02, 0.04, 0}}};
const dravex_ranger_config_t kConeConfig = {0, 0, 0, 0.5, 5, 0.01, 10};

// Two ranges for three elements; the second is below the minimum range.
// A later geometry of one element leaves nothing drawn past it.
TEST_F(RangerTest, ElementConesFollowTheCurrentGeometry) {
  OpenRanger(kThree, kConeConfig);
  Deliver(RangerRanges({1, 0.2}), 1);
  auto figs = Figs();
  ASSERT_EQ(figs.size(), 3u);
  const Want outline = {"rectangle", 0x0000c0, {0, 0, 0, 0.02, 0.04, 0}};
  ExpectShapes(figs[0], {{"polygon", 0xc0c080, Cone(1)}, outline});
  // The reading 0.2 is below the minimum of 0.5, so its cone is drawn at the maximum, 5.
  ExpectShapes(figs[1], {{"polygon", 0xc0c080, Cone(5)}, outline});
  // The third element has no reading, so its figure exists but is empty and hidden.
  EXPECT_TRUE(figs[2]->shapes.empty());
  EXPECT_FALSE(figs[2]->shown);
  EXPECT_NEAR(figs[1]->y, 0.1, 1e-9);
  EXPECT_NEAR(figs[1]->a, kPi / 2, 1e-5);

  RangerGeom one = kThree;
  one.elements.resize(1);
  one.sizes.resize(1);
  // This geometry comes as data and not as a reply, so the element count changes without a new
  // subscription.
  Push(one.Msg(DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_GEOM), 2);
  Deliver(RangerRanges({1, 2, 3}), 3);
  figs = Figs();
  // The figures of the two lost elements are kept, hidden and emptied, and the ranges 2 and 3 draw
  // nothing.
  ASSERT_EQ(figs.size(), 3u);
  EXPECT_TRUE(figs[0]->shown);
  for (int i = 1; i < 3; i++) {
    EXPECT_FALSE(figs[i]->shown) << i;
    EXPECT_TRUE(figs[i]->shapes.empty()) << i;
  }
}

TEST_F(RangerTest, EachSubscriptionFetchesAndRebuilds) {
  OpenRanger(kThree, kConeConfig);
  Deliver(RangerRanges({1, 1, 1}), 1);
  SetSubscribed(DRAVEX_RANGER_CODE, kLabel, false);
  // Unsubscribing removes the ranger's figures, whereas the laser, sonar and ir tests below find
  // theirs merely hidden.
  EXPECT_TRUE(Figs().empty());
  SetSubscribed(DRAVEX_RANGER_CODE, kLabel, true);
  EXPECT_EQ(Figs().size(), 3u);
  // Twenty more scans must not cause any request: two subscriptions make two of each kind and
  // nothing else.
  for (int i = 0; i < 20; i++) Deliver(RangerRanges({1, 2, 3}), 2 + i);
  size_t geom = 0, config = 0, other = 0;
  for (const auto& r : server->received()) {
    if (r.msg.hdr.type != DRAVEX_MSGTYPE_REQ || r.msg.hdr.addr.interf != DRAVEX_RANGER_CODE)
      continue;
    if (r.msg.hdr.subtype == DRAVEX_RANGER_REQ_GET_GEOM)
      geom++;
    else if (r.msg.hdr.subtype == DRAVEX_RANGER_REQ_GET_CONFIG)
      config++;
    else
      other++;
  }
  EXPECT_EQ(geom, 2u);
  EXPECT_EQ(config, 2u);
  EXPECT_EQ(other, 0u);
  // The third element shows the last scan's third range, 3, on the figures built by the second
  // subscription.
  ExpectShapes(Figs()[2], {{"polygon", 0xc0c080, Cone(3)},
                           {"rectangle", 0x0000c0, {0, 0, 0, 0.02, 0.04, 0}}});
}

TEST_F(RangerTest, RefusedRequestsArePrinted) {
  Open({{DRAVEX_RANGER_CODE, 0, "rng"}});
  Refuse(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_GET_GEOM);
  Refuse(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_GET_CONFIG);
  ClickDevice(kLabel, "Subscribe");
  std::string out = Output([&] { Cycle(); });
  const std::string line = "rorudud : error in utils/rorudud/dv_dev_ranger\n  libdravexc error: ";
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  // The first line is at position 0, so a search from 1 finds a second one: each of the two
  // refused requests prints its own.
  EXPECT_NE(out.find(line, 1), std::string::npos) << out;
  EXPECT_TRUE(Subscribed(kLabel));
  Deliver(RangerRanges({1, 2}), 1);
  // Without a geometry there are no elements, so ranges alone bring up no figure.
  EXPECT_TRUE(Figs().empty());
}

// ---- laser ----

WireMsg LaserScan(float start, float res, std::vector<float> ranges,
                  std::vector<uint8_t> intensity) {
  dravex_laser_data_t d{};
  d.min_angle = start;
  d.resolution = res;
  d.max_range = 8;
  d.ranges_count = (uint32_t)ranges.size();
  d.ranges = ranges.data();
  d.intensity_count = (uint32_t)intensity.size();
  d.intensity = intensity.data();
  return dravex_test::Msg(DRAVEX_LASER_CODE, 0, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &d);
}

// 361 beams from -90 degrees at half-degree steps.
WireMsg HalfDegreeScan() {
  // The last beam is at -90 + 360 x 0.5 = 90 degrees. All ranges are 4 and all intensities 0.
  return LaserScan((float)(-kPi / 2), (float)(kPi / 360), std::vector<float>(361, 4),
                   std::vector<uint8_t>(361, 0));
}

class LaserTest : public ModuleTest {
 protected:
  const std::string kLabel = "laser:0 (lsr)";
  // The scanner takes every configuration, answering it with intensities
  // on at 75 Hz.
  void OpenLaser(bool subscribed) {
    Open({{DRAVEX_LASER_CODE, 0, "lsr"}}, subscribed ? std::vector<std::string>{"laser:0"}
                                                      : std::vector<std::string>{});
    dravex_laser_geom_t g{};
    g.pose = {0.2, 0.1, 0, 0, 0, 0.5};
    g.size = {0.1, 0.15, 0.1};
    Ack(DRAVEX_LASER_CODE, DRAVEX_LASER_REQ_GET_GEOM, &g);
    server->Handle(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_CONFIG,
                   [](const FakeServer::Received& r) {
                     dravex_laser_config_t c{};
                     if (!r.msg.Decode(&c)) return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                     // The answer differs from what the viewer first asks for, 0 and 0, so the
                     // next request shows whether the proxy took over the answer.
                     c.intensity = 1;
                     c.scanning_frequency = 75;
                     return FakeServer::Answer{{dravex_test::Ack(r.msg, &c)}};
                   });
    // Left unsubscribed, the laser would never meet the condition, so there is no wait in that
    // case.
    if (subscribed) {
      ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_LASER_CODE, 0)->subscribed != 0; }));
    }
  }
  std::vector<dravex_laser_config_t> Configs() {
    std::vector<dravex_laser_config_t> out;
    for (const auto& r : server->Requests(DRAVEX_LASER_CODE, DRAVEX_LASER_REQ_SET_CONFIG)) {
      dravex_laser_config_t c{};
      EXPECT_TRUE(r.msg.Decode(&c));
      out.push_back(c);
    }
    return out;
  }
  // The checks of the mm, cm and dm items.
  std::string Resolutions() {
    std::string s;
    // Gives one entry per item, its unit if checked and a dash if not: "-cm-" is cm alone and
    // "---" none of them.
    for (const char* unit : {"mm", "cm", "dm"})
      s += Checked(kLabel, std::string(unit) + " Range Resolution") ? unit : "-";
    return s;
  }
};

TEST_F(LaserTest, ResolutionChoicesSendOneRequestEach) {
  OpenLaser(true);
  // The scan comes first because the requested angles and resolution are taken from it.
  Deliver(HalfDegreeScan(), 1);
  EXPECT_EQ(Resolutions(), "mm--");  // a fresh proxy's resolution 0
  ClickDevice(kLabel, "cm Range Resolution");
  Cycle();
  auto sent = Configs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(sent[0].min_angle, (float)(-kPi / 2));
  // The end angle is the start plus 361 steps of half a degree, 90.5 degrees, which is one step
  // beyond the last beam.
  EXPECT_NEAR(sent[0].max_angle, kPi / 2 + kPi / 360, 1e-6);
  EXPECT_FLOAT_EQ(sent[0].resolution, (float)(kPi / 360));
  EXPECT_FLOAT_EQ(sent[0].range_res, 0.01f);
  EXPECT_EQ(sent[0].intensity, 0);
  EXPECT_EQ(sent[0].scanning_frequency, 0);
  EXPECT_EQ(Resolutions(), "-cm-");

  // Two choices in one cycle: one request, the dm one; the intensity flag
  // and frequency are those the scanner answered.
  ClickDevice(kLabel, "mm Range Resolution");
  ClickDevice(kLabel, "dm Range Resolution");
  Cycle();
  sent = Configs();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FLOAT_EQ(sent[1].range_res, 0.1f);
  EXPECT_EQ(sent[1].intensity, 1);
  EXPECT_EQ(sent[1].scanning_frequency, 75);
  EXPECT_EQ(Resolutions(), "--dm");
  // A choice is used up by its request, so idle cycles send nothing more.
  for (int i = 0; i < 5; i++) Cycle();
  EXPECT_EQ(Configs().size(), 2u);
}

TEST_F(LaserTest, ChoiceWhileUnsubscribedWaitsForTheSubscription) {
  OpenLaser(false);
  ClickDevice(kLabel, "cm Range Resolution");
  for (int i = 0; i < 3; i++) Cycle();
  // The check is remembered without sending anything. The single cycle after the subscription then
  // both subscribes and sends the request.
  EXPECT_TRUE(Configs().empty());
  ClickDevice(kLabel, "Subscribe");
  Cycle();
  ASSERT_TRUE(Info(DRAVEX_LASER_CODE, 0)->subscribed);
  auto sent = Configs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(sent[0].range_res, 0.01f);
}

TEST_F(LaserTest, RefusedConfigurationIsPrinted) {
  OpenLaser(true);
  Refuse(DRAVEX_LASER_CODE, DRAVEX_LASER_REQ_SET_CONFIG);
  ClickDevice(kLabel, "cm Range Resolution");
  std::string out = Output([&] { Cycle(); });
  const std::string line = "rorudud : error in utils/rorudud/dv_dev_laser\n  libdravexc error: ";
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  // The output must be longer than the head and a line break, so some error text follows it.
  EXPECT_GT(out.size(), line.size() + 1) << out;
  // A refused request leaves the resolution at 0, and the checks go back to show that instead of
  // the click.
  EXPECT_EQ(Resolutions(), "mm--");
}

struct BandCase {
  double range_res;
  const char* checked;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.range_res; }

class LaserBandTest : public LaserTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(LaserBandTest, ItemsShowTheResolution) {
  OpenLaser(true);
  // The value is written straight into the proxy, so the cycle has only to bring the check marks
  // into line with it.
  Proxy<dravexc_laser_t>(DRAVEX_LASER_CODE)->range_res = GetParam().range_res;
  Cycle();
  EXPECT_EQ(Resolutions(), GetParam().checked);
}

// Each unit has its exact value and near misses beside it: 0.0011, 0.009, 0.011 and 0.09 check
// nothing, and neither does 0.05.
INSTANTIATE_TEST_SUITE_P(Bands, LaserBandTest,
                         ::testing::Values(BandCase{0.001, "mm--"}, BandCase{0.01, "-cm-"},
                                           BandCase{0.1, "--dm"}, BandCase{0.05, "---"},
                                           BandCase{0.0011, "---"}, BandCase{0.009, "---"},
                                           BandCase{0.011, "---"}, BandCase{0.09, "---"}));

TEST_F(LaserTest, DrawsBeamWidthsOrTheLineThroughThePoints) {
  OpenLaser(true);
  // Beams at 0, 0.5 and 1 rad; the middle one has an intensity.
  Deliver(LaserScan(0, 0.5f, {1, 2, 3}, {0, 7, 0}), 1);
  Scene s = Dump();
  // The laser is drawn on layer 0, while the other range devices here use layer 1.
  auto figs = OnRobot(s, 0);
  ASSERT_EQ(figs.size(), 1u);
  const SceneFigure* f = figs[0];
  EXPECT_TRUE(f->shown);
  EXPECT_NEAR(f->x, 0.2, 1e-9);
  EXPECT_NEAR(f->y, 0.1, 1e-9);
  EXPECT_NEAR(f->a, 0.5, 1e-9);
  auto at = [](double r, double b) { return std::vector<double>{r * cos(b), r * sin(b)}; };
  // Half of the 0.5 rad between beams, so a beam's width reaches from b - h to b + h.
  const double h = 0.25;
  const Want mark = {"rectangle", 0x0000c0, {2 * cos(0.5), 2 * sin(0.5), 0, 0.05, 0.05, 1}};
  const Want outline = {"rectangle", 0x0000c0, {0, 0, 0, 0.1, 0.15, 0}};
  // The area has one point per beam, at the lower edge of its width. Unlike the ranger's polygon
  // it does not include the origin, so the count is 3.
  std::vector<Want> filled = {{"polygon",
                               0xd0d0ff,
                               {0, 0, 0, 3, cos(-h), sin(-h), 2 * cos(0.5 - h), 2 * sin(0.5 - h),
                                3 * cos(1 - h), 3 * sin(1 - h), 1}}};
  // Each beam is a line across its width at its own range: the middle one, with range 2, runs from
  // 0.25 to 0.75 rad.
  for (int i = 0; i < 3; i++) {
    double r = i + 1, b = 0.5 * i;
    auto p = at(r, b - h), q = at(r, b + h);
    filled.push_back({"line", 0x0000c0, {p[0], p[1], q[0], q[1]}});
  }
  filled.push_back(mark);
  filled.push_back(outline);
  ExpectShapes(f, filled);

  // Unchecked, the lines join the beams' end points instead, so three beams give two lines. The
  // mark stays on the middle beam's centre.
  ClickDevice(kLabel, "Filled");
  Deliver(LaserScan(0, 0.5f, {1, 2, 3}, {0, 7, 0}), 2);
  ExpectShapes(OnRobot(Look(), 0)[0],
               {{"line", 0x0000c0, {1, 0, 2 * cos(0.5), 2 * sin(0.5)}},
                {"line", 0x0000c0, {2 * cos(0.5), 2 * sin(0.5), 3 * cos(1.0), 3 * sin(1.0)}},
                mark,
                outline});

  SetSubscribed(DRAVEX_LASER_CODE, kLabel, false);
  EXPECT_FALSE(OnRobot(Look(), 0)[0]->shown);
}

// ---- sonar and ir ----

std::vector<dravex_pose3d_t> kRingPoses = {
    {0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, kPi / 2}, {-0.1, 0, 0, 0, 0, kPi}};
std::vector<float> kRingRanges = {1, 2, 3, 4, 5};

// Carries what differs between sonar and ir, with function pointers to the message builders, so
// that one test body serves both.
struct RingCase {
  const char* name;
  uint16_t interf;
  uint32_t cone_color;
  bool follows_fresh_geom;
  WireMsg (*geom)(std::vector<dravex_pose3d_t> poses);
  WireMsg (*data)(std::vector<float> ranges);
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

// The geometry reply and the range data of a sonar or ir device: their
// records name their arrays alike.
template <class Geom, uint16_t kInterf>
WireMsg RingGeom(std::vector<dravex_pose3d_t> poses) {
  Geom g{};
  g.poses_count = (uint32_t)poses.size();
  g.poses = poses.data();
  // Subtype 1 is the geometry reply of both devices, as it is the range data below, so one
  // template fits them.
  return dravex_test::Msg(kInterf, 0, DRAVEX_MSGTYPE_RESP_ACK, 1, &g);
}
template <class Data, uint16_t kInterf>
WireMsg RingData(std::vector<float> ranges) {
  Data d{};
  d.ranges_count = (uint32_t)ranges.size();
  d.ranges = ranges.data();
  return dravex_test::Msg(kInterf, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

// The names serve as driver labels, subscription arguments and parts of the error lines. Any code
// other than sonar and ir is taken for bumper.
std::string NameOf(uint16_t interf) {
  switch (interf) {
    case DRAVEX_SONAR_CODE: return "sonar";
    case DRAVEX_IR_CODE: return "ir";
    default: return "bumper";
  }
}

class RingTest : public ModuleTest, public ::testing::WithParamInterface<RingCase> {
 protected:
  void OpenRing() {
    const RingCase& c = GetParam();
    Open({{c.interf, 0, "ring"}}, {NameOf(c.interf) + ":0"});
    AckWith(c.interf, 1, c.geom(kRingPoses));
    ASSERT_TRUE(CycleUntil([&] { return Info(c.interf, 0)->subscribed != 0; }));
  }
};

// Five ranges and three poses: three cones.
TEST_P(RingTest, OneConePerFigure) {
  // The figures follow the poses: ranges 1, 2 and 3 become cones of that length, while 4 and 5
  // have no pose and are left out.
  const RingCase& c = GetParam();
  OpenRing();
  Deliver(c.data(kRingRanges), 1);
  auto figs = OnRobot(Look(), 1);
  ASSERT_EQ(figs.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(figs[i]->shown);
    EXPECT_NEAR(figs[i]->x, kRingPoses[i].x, 1e-9);
    EXPECT_NEAR(figs[i]->y, kRingPoses[i].y, 1e-9);
    EXPECT_NEAR(figs[i]->a, kRingPoses[i].yaw, 1e-5);
    // The sensor's rectangle is drawn before the cone, and the order is part of the comparison.
    ExpectShapes(figs[i], {{"rectangle", 0xc0c080, {0, 0, 0, 0.01, 0.05, 0}},
                           {"polygon", c.cone_color, Cone(i + 1)}});
  }
  SetSubscribed(c.interf, NameOf(c.interf) + ":0 (ring)", false);
  for (const SceneFigure* f : OnRobot(Look(), 1)) EXPECT_FALSE(f->shown);
}

// The device record's fresh_geom flag: the sonar module clears it and
// places its figures again, growing the array; the ir module leaves it.
TEST_P(RingTest, FreshGeometryFlag) {
  const RingCase& c = GetParam();
  OpenRing();
  std::vector<dravex_pose3d_t> moved = {{1, 0, 0, 0, 0, 0},
                                        {2, 0, 0, 0, 0, 0},
                                        {3, 0, 0, 0, 0, 0},
                                        {4, 0, 0, 0, 0, 0}};
  if (c.interf == DRAVEX_SONAR_CODE) {
    auto* p = Proxy<dravexc_sonar_t>(c.interf);
    // The array belongs to the proxy and is released with free, so its replacement has to come
    // from malloc, and the count must change with it.
    free(p->poses);
    p->poses = (dravex_pose3d_t*)malloc(moved.size() * sizeof moved[0]);
    std::copy(moved.begin(), moved.end(), p->poses);
    p->poses_count = (uint32_t)moved.size();
  }
  // The flag is set by hand, so no new geometry passes through the server.
  Info(c.interf, 0)->fresh_geom = 1;
  Cycle();
  EXPECT_EQ(Info(c.interf, 0)->fresh_geom, c.follows_fresh_geom ? 0 : 1);
  Deliver(c.data(kRingRanges), 1);
  auto figs = OnRobot(Look(), 1);
  if (!c.follows_fresh_geom) {
    // The ir module does not act on the flag, so its three figures from the subscription remain.
    EXPECT_EQ(figs.size(), 3u);
    return;
  }
  ASSERT_EQ(figs.size(), 4u);
  for (int i = 0; i < 4; i++) {
    // The figures have moved to x = 1 to 4, and the fourth, which did not exist before, is shown
    // with its range.
    EXPECT_EQ(figs[i]->x, i + 1);
    EXPECT_TRUE(figs[i]->shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rings, RingTest,
    ::testing::Values(RingCase{"sonar", DRAVEX_SONAR_CODE, 0xc0c080, true,
                               RingGeom<dravex_sonar_geom_t, DRAVEX_SONAR_CODE>,
                               RingData<dravex_sonar_data_t, DRAVEX_SONAR_CODE>},
                      RingCase{"ir", DRAVEX_IR_CODE, 0xc00080, false,
                               RingGeom<dravex_ir_pose_t, DRAVEX_IR_CODE>,
                               RingData<dravex_ir_data_t, DRAVEX_IR_CODE>}),
    [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

// ---- bumper ----

WireMsg BumperGeom(std::vector<dravex_bumper_define_t> defs) {
  dravex_bumper_geom_t g{};
  g.bumper_def_count = (uint32_t)defs.size();
  g.bumper_def = defs.data();
  return dravex_test::Msg(DRAVEX_BUMPER_CODE, 0, DRAVEX_MSGTYPE_RESP_ACK, 1, &g);
}

WireMsg BumperStates(std::vector<uint8_t> states) {
  dravex_bumper_data_t d{};
  d.bumpers_count = (uint32_t)states.size();
  d.bumpers = states.data();
  return dravex_test::Msg(DRAVEX_BUMPER_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

class BumperTest : public ModuleTest {
 protected:
  const std::string kLabel = "bumper:0 (bmp)";
};

// A length and a radius follow the pose. A radius of 0, as in the next one, makes the bumper a
// straight segment.
const dravex_bumper_define_t kCurved = {{0.1, 0, 0, 0, 0, 0}, 0.2f, 0.2f};
const dravex_bumper_define_t kStraight = {{-0.1, 0.05, 0, 0, 0, kPi}, 0.2f, 0};

std::vector<Want> Arc(uint32_t color) {
  // The centre lies one radius, 0.2, behind the bumper and the ellipse measures twice that, 0.4,
  // so the arc passes through the figure's origin.
  return {{"ellipse_arc", color, {-0.2, 0, 0, 0.4, 0.4, -0.46, 0.46}}};
}
// The length of 0.2 is laid half to each side of the origin.
std::vector<Want> Segment(uint32_t color) { return {{"line", color, {0, -0.1, 0, 0.1}}}; }

TEST_F(BumperTest, ArcsAndSegmentsLitWhilePressed) {
  Open({{DRAVEX_BUMPER_CODE, 0, "bmp"}}, {"bumper:0"});
  AckWith(DRAVEX_BUMPER_CODE, 1, BumperGeom({kCurved, kStraight}));
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_BUMPER_CODE, 0)->subscribed != 0; }));
  // A state of 1 lights its bumper green and 0 leaves it in the resting colour. The second
  // delivery swaps the two.
  Deliver(BumperStates({1, 0}), 1);
  auto figs = OnRobot(Look(), 1);
  ASSERT_EQ(figs.size(), 2u);
  ExpectShapes(figs[0], Arc(0x00ff00));
  ExpectShapes(figs[1], Segment(0xc080c0));
  EXPECT_EQ(figs[0]->shapes[0].width, 4);
  EXPECT_EQ(figs[1]->shapes[0].width, 4);
  EXPECT_NEAR(figs[1]->x, -0.1, 1e-9);
  EXPECT_NEAR(figs[1]->y, 0.05, 1e-9);
  EXPECT_NEAR(figs[1]->a, kPi, 1e-5);

  Deliver(BumperStates({0, 1}), 2);
  figs = OnRobot(Look(), 1);
  ExpectShapes(figs[0], Arc(0xc080c0));
  ExpectShapes(figs[1], Segment(0x00ff00));

  // Subscribed again to a geometry of one bumper: a second state has a
  // figure but no bumper any more.
  AckWith(DRAVEX_BUMPER_CODE, 1, BumperGeom({kCurved}));
  SetSubscribed(DRAVEX_BUMPER_CODE, kLabel, false);
  SetSubscribed(DRAVEX_BUMPER_CODE, kLabel, true);
  Deliver(BumperStates({1, 1}), 3);
  figs = OnRobot(Look(), 1);
  // The second figure outlives its bumper but must be hidden and empty, even though its state is
  // 1.
  ASSERT_EQ(figs.size(), 2u);
  EXPECT_TRUE(figs[0]->shown);
  ExpectShapes(figs[0], Arc(0x00ff00));
  EXPECT_FALSE(figs[1]->shown);
  EXPECT_TRUE(figs[1]->shapes.empty());
}

// ---- the family's error lines ----

class RingErrorTest : public ModuleTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  std::string Label() { return NameOf(GetParam()) + ":0 (ring)"; }
  // The start of an error line, up to where the name of the failed call follows.
  std::string Head() {
    return "rorudud : error in utils/rorudud/dv_dev_" + NameOf(GetParam()) + "\n  ";
  }
};

TEST_P(RingErrorTest, FailuresNameTheCall) {
  uint16_t interf = GetParam();
  Open({{interf, 0, "ring"}});
  RefuseAccess();
  Refuse(interf, 1);
  ClickDevice(Label(), "Subscribe");
  std::string out = Output([&] { Cycle(); });
  EXPECT_EQ(out.rfind(Head() + "subscribe failed : ", 0), 0u) << out;
  // The geometry is asked for even after the subscription failed, so both failures are printed, in
  // that order.
  EXPECT_NE(out.find(Head() + "get_geom failed : "), std::string::npos) << out;
  // The item does not keep the click's check when the subscription is refused.
  EXPECT_FALSE(Subscribed(Label()));
}

TEST_P(RingErrorTest, RefusedUnsubscriptionIsPrinted) {
  uint16_t interf = GetParam();
  Open({{interf, 0, "ring"}}, {NameOf(interf) + ":0"});
  Refuse(interf, 1);
  // The error appears while the device is being subscribed, so the whole wait is captured. The
  // ASSERT inside leaves only the lambda.
  std::string out = Output([&] { ASSERT_TRUE(CycleUntil([&] { return Info(interf, 0)->subscribed != 0; })); });
  EXPECT_EQ(out.rfind(Head() + "get_geom failed : ", 0), 0u) << out;
  // Access is refused only from here on, since the subscription above had to succeed.
  RefuseAccess();
  ClickDevice(Label(), "Subscribe");
  out = Output([&] { Cycle(); });
  EXPECT_EQ(out.rfind(Head() + "unsubscribe failed : ", 0), 0u) << out;
}

INSTANTIATE_TEST_SUITE_P(Modules, RingErrorTest,
                         ::testing::Values(DRAVEX_SONAR_CODE, DRAVEX_IR_CODE, DRAVEX_BUMPER_CODE),
                         [](const ::testing::TestParamInfo<uint16_t>& i) {
                           return NameOf(i.param);
                         });

}  // namespace
