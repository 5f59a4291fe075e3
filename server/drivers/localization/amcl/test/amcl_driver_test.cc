// The localization driver in the harness over a fake map device, a scripted
// laser and a scripted position2d: the map fetch at subscription (tiles,
// origin, refused and malformed answers), the laser's geometry, the records
// processed in order, and the release of everything at unsubscription.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "amcl_rig.h"
#include "map/map_range.h"

namespace {

using amcl_test::AmclRig;
using amcl_test::PictureCells;
using amcl_test::Room;
using amcl_test::SamplesAt;
using dravex_test::FakeMap;
using dravex_test::RunUntil;
using dravex_test::TestClient;

// Logged when the map could not be had. The tests wait for it as the sign that the worker has
// given up, and check that it is absent when the worker was merely stopped.
const char kMapFailed[] = "error   : failed to get laser map\n";

// Holds one configured rig and one client for the tests that need a single default set-up. Tests
// that loop over cases or need other options build their own rigs.
class AmclDriverTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a driver that was not configured.
  void SetUp() override { ASSERT_TRUE(rig.configured); }

  // Subscribes to the localize device and runs the devices until the worker
  // has set up (true) or failed to (false).
  bool StartAndSettle() {
    if (client.Subscribe(rig.kLocalize) != 0) return false;
    // Any of three messages ends the wait. The geometry warning counts as settled because the
    // driver carries on without a geometry; an error line also ends the wait, so that a failed
    // set-up is reported at once instead of running into the time limit.
    bool settled = RunUntil(rig.h, [&] {
      return rig.diag.Count("laser geometry: ") > 0 ||
             rig.diag.Count("warning : failed to get laser geometry") > 0 ||
             rig.diag.Count("error   : ") > 0;
    });
    // Settling alone is not success: the wait may have ended on an error line, so none may have
    // been logged.
    return settled && rig.diag.CountPrefix("error   : ") == 0;
  }
  // Runs the devices until the position, the laser and the map have all lost their subscribers. It
  // has to wait because the release need not be finished when the client's Unsubscribe returns.
  bool Unsubscribed() {
    return RunUntil(rig.h, [&] {
      return rig.position->Subscriptions() == 0 && rig.laser->Subscriptions() == 0 &&
             !rig.map->HasSubscriptions();
    });
  }

  // Declared before the client, which is built from rig.h; members are destroyed in reverse order,
  // so the client also goes before the harness it uses.
  AmclRig rig;
  TestClient client{rig.h};
};

TEST(AmclDriverFetch, FetchesTheMapInTilesBandByBand) {
  // The expected tiles are at most 640 cells a side, left to right within a band and then on to
  // the next band. 1000 x 700 splits into widths 640 and 360 and heights 640 and 60, so four
  // requests; an empty map needs none.
  struct Case {
    uint32_t width, height;
    std::vector<std::vector<uint32_t>> tiles;  // col, row, width, height
  } cases[] = {
      {1000, 700, {{0, 0, 640, 640}, {640, 0, 360, 640}, {0, 640, 640, 60}, {640, 640, 360, 60}}},
      {640, 640, {{0, 0, 640, 640}}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    // A fresh rig for each case, so that the logged messages and recorded tile requests start out
    // empty.
    AmclRig r;
    ASSERT_TRUE(r.configured);
    // Every cell tells where it is: free, unknown and occupied in turn.
    std::vector<int8_t> cells((size_t)c.width * c.height);
    // Cell (0, 0) gets -1, (1, 0) gets 0 and (2, 0) gets 1, while the next row starts at 1. A tile
    // put 640 columns or 640 rows out of place would change the values too, since neither 640 nor
    // 2 * 640 is a multiple of 3.
    for (uint32_t j = 0; j < c.height; j++)
      for (uint32_t i = 0; i < c.width; i++) cells[i + j * c.width] = (int8_t)((i + 2 * j) % 3 - 1);
    r.map->SetGrid(0.05f, c.width, c.height, cells, {-10, -5, 0.3});
    TestClient cl(r.h);
    ASSERT_EQ(cl.Subscribe(r.kLocalize), 0);
    // No geometry answer is scripted for the laser here, so this warning is what marks the end of
    // the set-up; the map has been fetched by then.
    ASSERT_TRUE(RunUntil(r.h, [&] { return r.diag.Count("failed to get laser geometry") > 0; }))
        << c.width << " x " << c.height;
    EXPECT_EQ(r.diag.CountPrefix("error   : "), 0);

    const std::vector<dravex_map_data_t>& asked = r.map->TileRequests();
    ASSERT_EQ(asked.size(), c.tiles.size()) << c.width << " x " << c.height;
    for (size_t k = 0; k < asked.size(); k++) {
      std::vector<uint32_t> got = {asked[k].col, asked[k].row, asked[k].width, asked[k].height};
      EXPECT_EQ(got, c.tiles[k]) << "tile " << k;
      // The request names only the place and size of the tile and carries no cells of its own.
      EXPECT_EQ(asked[k].data_count, 0u);
    }
    const map_t* m = r.Laser()->Map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size_x, (int)c.width);
    EXPECT_EQ(m->size_y, (int)c.height);
    // The driver's map keeps its origin at the centre, the device reports the corner: -10 + 0.05 *
    // 1000 / 2 = 15 for the widest case. The origin's angle of 0.3 does not enter. The tolerance
    // covers 0.05f, which is not exactly 0.05.
    EXPECT_NEAR(m->origin_x, -10 + 0.025 * c.width, 1e-4);
    EXPECT_NEAR(m->origin_y, -5 + 0.025 * c.height, 1e-4);
    // Mismatches are counted and checked once, so that a misplaced tile gives one failure and not
    // hundreds of thousands.
    size_t wrong = 0;
    for (size_t k = 0; k < cells.size(); k++)
      wrong += m->cells[k].occupancy != cells[k] || m->cells[k].obstacle_distance != 0;
    EXPECT_EQ(wrong, 0u);
    // Both inputs subscribed, the map device no longer.
    EXPECT_EQ(r.laser->Subscriptions(), 1);
    EXPECT_EQ(r.position->Subscriptions(), 1);
    EXPECT_FALSE(r.map->HasSubscriptions());
  }
}

TEST_F(AmclDriverTest, TheMapOriginIsTheCornerOfCellZero) {
  // Cell (0, 0) is the only one occupied.
  std::vector<int8_t> cells(1000 * 700, -1);
  // A single occupied cell in the corner shows any shift of the map, even by one cell, in the
  // ranges measured below.
  cells[0] = 1;
  rig.map->SetGrid(0.05f, 1000, 700, cells, {-10, -5, 0});
  ASSERT_TRUE(StartAndSettle());
  // map_calc_range takes a pointer to a non-const map, while the sensor hands out a const one.
  map_t* m = const_cast<map_t*>(rig.Laser()->Map());
  EXPECT_NEAR(m->origin_x, 15, 1e-4);
  EXPECT_NEAR(m->origin_y, 12.5, 1e-4);
  // Standing on the occupied cell gives a range of 0. One cell to the right, looking back along
  // -x, the same cell is 0.05 m away; looking along +x nothing is hit and the maximum of 1.0 comes
  // back.
  EXPECT_EQ(map_calc_range(m, -10, -5, 0, 1.0), 0);
  EXPECT_NEAR(map_calc_range(m, -10 + 0.05, -5, M_PI, 1.0), 0.05, 1e-6);
  EXPECT_NEAR(map_calc_range(m, -10 + 0.05, -5, 0, 1.0), 1.0, 1e-9);
}

TEST(AmclDriverFetch, AFailedFetchReleasesEveryDevice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case spoils one thing: the answer to a tile, the answer to the information request, or
  // one value in an otherwise good description. The error text is what tells the causes apart, as
  // all of them end in the same final message.
  struct Case {
    const char* name;
    float scale;
    uint32_t width, height;
    dravex_pose2d_t origin;
    FakeMap::Mode info, data;
    const char* error;
  } cases[] = {
      {"a tile one cell short", 0.05f, 700, 700, {0, 0, 0}, FakeMap::kServe, FakeMap::kShort,
       "error   : failed to get map info\n"},
      {"a refused tile", 0.05f, 700, 700, {0, 0, 0}, FakeMap::kServe, FakeMap::kRefuse,
       "error   : failed to get map info\n"},
      {"refused information", 0.05f, 10, 10, {0, 0, 0}, FakeMap::kRefuse, FakeMap::kServe,
       "error   : failed to get map info\n"},
      {"a scale of 0", 0.0f, 10, 10, {0, 0, 0}, FakeMap::kServe, FakeMap::kServe, "refused"},
      {"a negative scale", -0.05f, 10, 10, {0, 0, 0}, FakeMap::kServe, FakeMap::kServe,
       "refused"},
      {"a scale that is no number", (float)nan, 10, 10, {0, 0, 0}, FakeMap::kServe,
       FakeMap::kServe, "refused"},
      {"an origin that is no number", 0.05f, 10, 10, {0, nan, 0}, FakeMap::kServe,
       FakeMap::kServe, "refused"},
      {"too many cells", 0.05f, 20000, 10000, {0, 0, 0}, FakeMap::kServe, FakeMap::kServe,
       "20000 x 10000"},
  };
  for (const Case& c : cases) {
    AmclRig r;
    ASSERT_TRUE(r.configured);
    size_t n = (size_t)c.width * c.height;
    // The 20000 x 10000 case would need 200 million cells, so the fake gets only the dimensions.
    // That is enough, because the size is to be turned down before a tile is asked for.
    r.map->SetGrid(c.scale, c.width, c.height,
                   std::vector<int8_t>(n <= 1000000 ? n : 0, -1), c.origin);
    r.map->SetMode(DRAVEX_MAP_REQ_GET_INFO, c.info);
    r.map->SetMode(DRAVEX_MAP_REQ_GET_DATA, c.data);
    TestClient cl(r.h);
    ASSERT_EQ(cl.Subscribe(r.kLocalize), 0);
    // The final message comes first and the release may follow later, hence a second wait for the
    // subscriptions below.
    EXPECT_TRUE(RunUntil(r.h, [&] { return r.diag.Count(kMapFailed) > 0; })) << c.name;
    EXPECT_EQ(r.diag.Count(c.error), 1) << c.name;
    EXPECT_TRUE(RunUntil(r.h, [&] {
      return r.position->Subscriptions() == 0 && !r.map->HasSubscriptions();
    })) << c.name;
    // The laser must not be left subscribed when there is no map to use it with.
    EXPECT_EQ(r.laser->Subscriptions(), 0) << c.name;
    EXPECT_EQ(r.Laser()->Map(), nullptr) << c.name;
    // The fetch stopped at the bad answer.
    if (c.data != FakeMap::kServe) {
      // A 700 x 700 map takes four tiles, so a single request shows that the remaining three were
      // not asked for after the first bad answer.
      EXPECT_EQ(r.map->TileRequests().size(), 1u) << c.name;
    }
  }
}

TEST(AmclDriverSetup, WithoutAMapDeviceTheSetupFails) {
  // The second argument replaces the rig's list of required devices; here it leaves out the map.
  AmclRig rig("", "position2d:0 laser:0");
  ASSERT_TRUE(rig.configured);
  TestClient client(rig.h);
  ASSERT_EQ(client.Subscribe(rig.kLocalize), 0);
  EXPECT_TRUE(rig.diag.WaitFor(kMapFailed));
  // The specific cause is logged once, in addition to the general message waited for above.
  EXPECT_EQ(rig.diag.Count("error   : unable to locate suitable map device\n"), 1);
  EXPECT_TRUE(RunUntil(rig.h, [&] { return rig.position->Subscriptions() == 0; }));
}

// Unlike a missing map, which shows up only after subscribing, a missing position or laser already
// makes the configuration fail, so no client is needed here.
TEST(AmclDriverSetup, APositionAndALaserAreRequired) {
  struct Case {
    const char* requires;
    const char* error;
  } cases[] = {
      {"laser:0 laser:map:0", "error   : must require a position2d device\n"},
      {"position2d:0 laser:map:0", "error   : must require a laser device\n"},
  };
  for (const Case& c : cases) {
    AmclRig rig("", c.requires);
    EXPECT_FALSE(rig.configured) << c.requires;
    EXPECT_EQ(rig.diag.Count(c.error), 1) << c.requires;
  }
}

// The worker is stopped while it waits for a tile: what it had is released.
TEST(AmclDriverSetup, UnsubscribingDuringTheFetchReleasesEveryDevice) {
  AmclRig rig;
  ASSERT_TRUE(rig.configured);
  rig.map->SetGrid(0.05f, 700, 700, std::vector<int8_t>(700 * 700, -1));
  // The fake keeps the tile request without answering it, which holds the worker in the middle of
  // the fetch for as long as the test needs.
  rig.map->SetMode(DRAVEX_MAP_REQ_GET_DATA, FakeMap::kHold);
  TestClient client(rig.h);
  ASSERT_EQ(client.Subscribe(rig.kLocalize), 0);
  // Unsubscribing before the request has arrived would test a stop at some earlier point, so wait
  // until the fake really holds one.
  ASSERT_TRUE(RunUntil(rig.h, [&] { return rig.map->HeldCount() == 1; }));
  EXPECT_EQ(rig.position->Subscriptions(), 1);
  ASSERT_EQ(client.Unsubscribe(rig.kLocalize), 0);
  EXPECT_TRUE(RunUntil(rig.h, [&] {
    return rig.position->Subscriptions() == 0 && !rig.map->HasSubscriptions();
  }));
  EXPECT_EQ(rig.laser->Subscriptions(), 0);
  EXPECT_EQ(rig.Laser()->Map(), nullptr);
  // Being stopped is not a failed fetch, so the failure message must not appear.
  EXPECT_EQ(rig.diag.Count(kMapFailed), 0);
}

TEST_F(AmclDriverTest, TheLaserPoseComesFromItsGeometry) {
  rig.map->SetGrid(0.05f, 10, 10, std::vector<int8_t>(100, -1));
  dravex_laser_geom_t geom;
  memset(&geom, 0, sizeof geom);
  // Position x, y, z and then the three angles. The sensor keeps x, y and the last angle; the
  // height of 0.3 is dropped.
  geom.pose = {0.2, -0.1, 0.3, 0, 0, 0.5};
  rig.laser->AckWith(DRAVEX_LASER_REQ_GET_GEOM, &geom);
  ASSERT_TRUE(StartAndSettle());
  EXPECT_EQ(rig.Laser()->LaserPose().v[0], 0.2);
  EXPECT_EQ(rig.Laser()->LaserPose().v[1], -0.1);
  EXPECT_EQ(rig.Laser()->LaserPose().v[2], 0.5);
  // The log gives the heading in degrees: 0.5 * 180 / pi = 28.647890.
  EXPECT_EQ(rig.diag.Count("laser geometry: 0.200000,-0.100000,28.647890\n"), 1);
}

TEST_F(AmclDriverTest, WithoutGeometryTheLaserSitsAtTheRobotsOrigin) {
  rig.map->SetGrid(0.05f, 10, 10, std::vector<int8_t>(100, -1));
  // A refusal is only worth a warning: the pose falls back to zeros, the set-up goes on and the
  // laser stays subscribed.
  rig.laser->Refuse(DRAVEX_LASER_REQ_GET_GEOM);
  ASSERT_TRUE(StartAndSettle());
  EXPECT_EQ(rig.diag.Count("warning : failed to get laser geometry\n"), 1);
  for (int d = 0; d < 3; d++) EXPECT_EQ(rig.Laser()->LaserPose().v[d], 0);
  EXPECT_EQ(rig.laser->Subscriptions(), 1);
}

TEST_F(AmclDriverTest, OdometryThenScansUpdateTheSampleSet) {
  // 4 m x 3 m, centred on the world origin.
  amcl_test::Picture room = Room(80, 60);
  rig.map->SetGrid(0.05f, 80, 60, PictureCells(room), {-2, -1.5, 0});
  const int n = 200;
  // The samples start 1 m behind the centre of the room, facing along +x, so that the odometry
  // step below should bring them to the centre.
  rig.amcl->SetSamples(SamplesAt(std::vector<pf_vector_t>(n, {{-1, 0, 0}})));
  ASSERT_TRUE(StartAndSettle());

  // The first odometry is the reference; the next moves the robot 1 m
  // forward.
  dravex_position2d_data_t state;
  memset(&state, 0, sizeof state);
  // The robot faces along y and moves from (5, 5) to (5, 6), which is (1, 0, 0) in its own frame.
  // The samples must therefore move along their own heading, +x, whatever the absolute odometry
  // position is.
  state.position = {5, 5, M_PI / 2};
  rig.position->PublishData(DRAVEX_POSITION2D_DATA_STATE, &state);
  state.position = {5, 6, M_PI / 2};
  rig.position->PublishData(DRAVEX_POSITION2D_DATA_STATE, &state);
  double mean_x = 0;
  ASSERT_TRUE(RunUntil(rig.h, [&] {
    std::vector<pf_sample_t> s = rig.amcl->Samples();
    mean_x = 0;
    for (const pf_sample_t& p : s) mean_x += p.pose.v[0] / n;
    // The mean starts at -1 and should arrive near 0. With a deviation of 0.2 per sample the mean
    // of 200 strays by about 0.2 / sqrt(200) = 0.014, so 0.1 leaves ample room for the random
    // draw.
    return fabs(mean_x) < 0.1;
  })) << mean_x;
  std::vector<pf_sample_t> moved = rig.amcl->Samples();
  // The motion step leaves the weights equal, which lets the wait below recognise the scan by the
  // first weight that differs.
  for (const pf_sample_t& p : moved) EXPECT_EQ(p.weight, 1.0 / n);

  // A scan of the walls seen from (0, 0, 0): the samples nearest to it
  // weigh most.
  std::vector<float> ranges;
  map_t* m = const_cast<map_t*>(rig.Laser()->Map());
  // One beam per degree from -90 to 90, 181 in all, measured in the driver's own map so that the
  // scan fits the centre pose.
  for (int k = 0; k < 181; k++)
    ranges.push_back((float)map_calc_range(m, 0, 0, -M_PI / 2 + k * M_PI / 180, 8.0));
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  scan.min_angle = (float)(-M_PI / 2);
  scan.max_angle = (float)(M_PI / 2);
  scan.resolution = (float)(M_PI / 180);
  scan.max_range = 8.0f;
  scan.ranges_count = (uint32_t)ranges.size();
  scan.ranges = ranges.data();
  rig.laser->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
  std::vector<pf_sample_t> weighed;
  ASSERT_TRUE(RunUntil(rig.h, [&] {
    weighed = rig.amcl->Samples();
    for (const pf_sample_t& p : weighed)
      if (p.weight != 1.0 / n) return true;
    return false;
  }));
  // The motion has scattered the samples around the centre, so the heaviest one should be among
  // those closest to where the scan was taken.
  const pf_sample_t* best = &weighed[0];
  for (const pf_sample_t& p : weighed)
    if (p.weight > best->weight) best = &p;
  EXPECT_LT(hypot(best->pose.v[0], best->pose.v[1]), 0.3);
  // A scan changes weights only. The comparison by index also shows that the samples were neither
  // moved nor reordered.
  for (size_t k = 0; k < weighed.size(); k++) EXPECT_EQ(weighed[k].pose.v[0], moved[k].pose.v[0]);

  // Requests to the localize device are refused.
  dravex_test::MessagePtr answer = client.Request(rig.kLocalize, DRAVEX_LOCALIZE_REQ_GET_PARTICLES);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);

  ASSERT_EQ(client.Unsubscribe(rig.kLocalize), 0);
  EXPECT_TRUE(Unsubscribed());
  EXPECT_EQ(rig.Laser()->Map(), nullptr);
}

}  // namespace
