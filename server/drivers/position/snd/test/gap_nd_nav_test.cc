// The avoidance loop: one cycle as a function of its inputs, and the loop
// against a scripted driver.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dravex_test/diagnostics.h"
#include "fake_snd.h"
#include "gap_nd_nav.h"

using snd_test::Call;
using snd_test::EndOfScript;
using snd_test::FakeSnd;
using snd_test::ScanStep;

namespace {

// Every test sets the verbosity it needs; the next one starts quiet.
struct Quiet : ::testing::Test {
  void SetUp() override { SetSndDebug(0); }
  void TearDown() override { SetSndDebug(5); }
};
struct SndHelpersTest : Quiet {};
struct SndCycleTest : Quiet {};
struct SndLoopTest : Quiet {};

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// --- helpers of the cycle ---

TEST_F(SndHelpersTest, TimevalSubtract) {
  struct {
    timeval x, y;
    double want;
    timeval y_after;
  } cases[] = {{{5, 100}, {3, 900}, 1.9992, {4, -999100}},
               {{5, 2500000}, {3, 100}, 4.4999, {1, 2000100}},
               {{5, 500}, {3, 200}, 2.0003, {3, 200}}};
  for (auto& c : cases) {
    EXPECT_NEAR(timeval_subtract(&c.x, &c.y), c.want, 1e-9);
    EXPECT_EQ(c.y.tv_sec, c.y_after.tv_sec);
    EXPECT_EQ(c.y.tv_usec, c.y_after.tv_usec);
  }
}

TEST_F(SndHelpersTest, FilterAndRisingGapOnSmallRings) {
  // 16 sectors of 22.5 degrees; sector 8 straight ahead, 0 behind.
  const int n = 16;
  const double res = 2 * M_PI / n;
  struct {
    const char* what;
    int sector;
    double range;
    bool rear_check;
    bool clear;
  } filter[] = {{"nothing near", 8, 10, false, true},
                {"ahead inside the length", 8, 1.5, false, false},
                {"ahead beyond the length", 8, 2.5, false, true},
                {"one sector off, inside the half-width", 9, 1.0, false, false},
                {"one sector off, outside it", 9, 1.5, false, true},
                {"rear half", 0, 0.3, false, true},
                {"rear half, checked", 0, 0.3, true, false}};
  for (const auto& c : filter) {
    std::vector<double> ranges(n, 10.0);
    ranges[c.sector] = c.range;
    EXPECT_EQ(isFilterClear(8, 1.0, 2.0, c.rear_check, ranges, res, false), c.clear) << c.what;
  }
  std::vector<double> ranges(n, 10.0);
  ranges[9] = 1.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(isFilterClear(8, 1.0, 2.0, false, ranges, res, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  Filter: obstacle at sector 9 in front rectangle\n");

  // A rising gap at sector 8 with its corner 2 m ahead; a reading 2 m away
  // one sector on lies 0.78 m from the corner.
  struct {
    const char* what;
    int reading_sector;
    double reading, radius;
    int dir;
    bool safe;
  } rising[] = {{"room for the robot", 9, 2.0, 0.3, 1, true},
                {"too near the corner", 9, 2.0, 0.4, 1, false},
                {"behind the gap's direction", 7, 2.0, 0.4, 1, true},
                {"the other direction", 7, 2.0, 0.4, -1, false},
                {"at the maximum range", 9, 9.995, 10.0, 1, true}};
  for (const auto& c : rising) {
    std::vector<double> r(n, 10.0);
    r[c.reading_sector] = c.reading;
    Gap gap(8, 2.0, -c.dir);
    EXPECT_EQ(isRisingGapSafe(&gap, c.dir, r, res, 10.0, c.radius), c.safe) << c.what;
  }
}

// --- one cycle ---

SndParams Params() {
  SndParams p;
  p.robot_radius = 0.2;
  p.gap_threshold = 1.0;
  p.obstacle_avoid_dist = 0.5;
  p.max_speed = 0.4;
  p.max_turn = 1.2;
  p.pos_tol = 0.1;
  p.angle_tol = 0.1;
  return p;
}

// A half-circle scan of 180 beams at 1 degree on a circle of 360 sectors:
// beam j looks at (j - 90) degrees, sector j + 90.
SndScan Front(double wall) {
  SndScan s;
  s.ranges.assign(180, wall);
  s.max_range = 8.0;
  s.res = M_PI / 180;
  s.num_sectors = 360;
  return s;
}

void Open(SndScan& s, int from_deg, int to_deg) {
  for (int a = from_deg; a <= to_deg; a++) s.ranges[a + 90] = s.max_range;
}

// A full-circle scan without gaps: every sector seen, at one range.
SndScan Round(int n, double range) {
  SndScan s;
  s.ranges.assign(n, range);
  s.max_range = 8.0;
  s.res = 2 * M_PI / n;
  s.num_sectors = n;
  return s;
}

SndGoal GoalAt(double dist, double deg, double heading = 0) {
  SndGoal g;
  g.x = dist * std::cos(deg * M_PI / 180);
  g.y = dist * std::sin(deg * M_PI / 180);
  g.a = heading;
  return g;
}

TEST_F(SndCycleTest, SectorsAndForcedGapsOfANarrowScan) {
  SndScan s;
  for (int j = 0; j < 300; j++) s.ranges.push_back(3.0 + 0.001 * j);
  s.max_range = 8.0;
  s.res = 0.01;
  s.num_sectors = (int)SndSectorCount(s.res);
  ASSERT_EQ(s.num_sectors, 629);
  SndCycleDetail d;
  SndCycle(Params(), s, SndPose(), GoalAt(5, 0), {}, &d);
  for (int i = 0; i < 629; i++) {
    double want = (i >= 164 && i <= 463) ? s.ranges[i - 164] : 8.0;
    ASSERT_EQ(d.sector_range[i], want) << i;
  }
  ASSERT_EQ(d.gaps.size(), 2u);
  EXPECT_EQ(d.gaps[0].m_iSector, 163);
  EXPECT_EQ(d.gaps[0].m_dDistance, s.ranges[0]);
  EXPECT_EQ(d.gaps[0].m_iDirection, 1);
  EXPECT_EQ(d.gaps[1].m_iSector, 464);
  EXPECT_EQ(d.gaps[1].m_dDistance, s.ranges[299]);
  EXPECT_EQ(d.gaps[1].m_iDirection, -1);
}

TEST_F(SndCycleTest, AtTheGoalPosition) {
  SndParams p = Params();
  p.max_turn = 0.5;
  SndPose pose;
  struct {
    const char* what;
    double yaw, goal_heading;
    SndCommand::Action action;
    double w;
  } cases[] = {{"heading within tolerance", 0.05, 0.0, SndCommand::kGoalReached, 0.0},
               {"3 rad off: turn at the limit", 0.0, 3.0, SndCommand::kTurnToGoal,
                0.5},
               {"3.0 seen from -3.0: the short way, right", -3.0, 3.0,
                SndCommand::kTurnToGoal, (3.0 + 3.0 - 2 * M_PI) / 3}};
  for (const auto& c : cases) {
    pose.yaw = c.yaw;
    SndGoal g = GoalAt(0.05, 0, c.goal_heading);
    SndCommand cmd = SndCycle(p, Front(2.0), pose, g);
    EXPECT_EQ(cmd.action, c.action) << c.what;
    EXPECT_EQ(cmd.v, 0) << c.what;
    EXPECT_NEAR(cmd.w, c.w, 1e-12) << c.what;
  }
  p.max_turn = 2.0;
  pose.yaw = 0;
  EXPECT_NEAR(SndCycle(p, Front(2.0), pose, GoalAt(0.05, 0, 3.0)).w, 1.0, 1e-12);
}

TEST_F(SndCycleTest, CommandWithoutValleys) {
  // Gaps need a jump of 100 m: none, so no valleys.
  SndParams p = Params();
  p.gap_threshold = 100;
  struct {
    const char* what;
    SndGoal goal;
    double range;    // of every sector
    double blocker;  // range in the goal's direction, 0 for none
    double v, w;
  } cases[] = {
      {"clear ahead", GoalAt(3, 0), 5.0, 0, p.max_speed, 0},
      {"clear, 30 degrees left", GoalAt(3, 30), 5.0, 0, 0, p.max_turn / 3},
      {"clear, 90 degrees right", GoalAt(3, -90), 5.0, 0, 0, -p.max_turn},
      {"blocked: turn in place", GoalAt(3, 0), 5.0, 1.0, 0, -p.max_turn},
      // Direction mode: the goal's heading, not its bearing, at full speed.
      {"1000 m away", [] { SndGoal g; g.x = 0; g.y = 1000; g.a = 0; return g; }(), 8.0, 0,
       p.max_speed, 0},
  };
  for (const auto& c : cases) {
    SndScan s = Round(360, c.range);
    if (c.blocker > 0) s.ranges[180] = c.blocker;
    SndCycleDetail d;
    SndCommand cmd = SndCycle(p, s, SndPose(), c.goal, {}, &d);
    EXPECT_EQ(d.valleys.size(), 0u) << c.what;
    EXPECT_NEAR(cmd.v, c.v, 1e-9) << c.what;
    EXPECT_NEAR(cmd.w, c.w, 1e-9) << c.what;
  }
}

TEST_F(SndCycleTest, ObstacleInsideTheRobotRadiusStops) {
  SndParams p = Params();
  for (int n : {360, 361}) {
    SndScan s = Round(n, 5.0);
    s.ranges.resize(180);
    s.ranges[40] = 0.1;
    SndCycleDetail d;
    SndCommand cmd = SndCycle(p, s, SndPose(), GoalAt(3, 20), {}, &d);
    EXPECT_EQ(d.target, n / 2);
    EXPECT_EQ(cmd.v, 0) << n;
    EXPECT_NEAR(cmd.w, n % 2 ? -p.max_turn * s.res / M_PI : 0.0, 1e-12) << n;
  }
}

TEST_F(SndCycleTest, ValleysAndTarget) {
  SndParams p = Params();
  struct {
    const char* what;
    int open_from, open_to;  // degrees left of ahead
    double goal_deg;
    int rising;  // sector of the best valley's rising gap, -1 none
    int iSt;
  } cases[] = {
      // Rising gap at 190, the other at 209: width 19, its middle (198) is
      // nearer than the safety angle's sector (190 + 13, asin(0.7 / 3)).
      {"narrow opening: the middle", 10, 29, 0, 190, 198},
      // Other gap at 249: the safety angle's sector is nearer than the middle.
      {"wide opening: the safety angle", 10, 69, 0, 190, 203},
      // Behind the robot nothing was seen: only the second pass takes it.
      {"goal behind: the rear valley", 10, 29, 180, 89, -2},
  };
  for (const auto& c : cases) {
    SndScan s = Front(3.0);
    Open(s, c.open_from, c.open_to);
    SndCycleDetail d;
    SndCommand cmd = SndCycle(p, s, SndPose(), GoalAt(5, c.goal_deg), {}, &d);
    ASSERT_GE(d.best, 0) << c.what;
    EXPECT_EQ(d.valleys[d.best].rising, c.rising) << c.what;
    if (c.iSt >= 0) {
      EXPECT_EQ(d.iSt, c.iSt) << c.what;
      EXPECT_EQ(d.target, c.iSt) << c.what;  // nothing near: no deflection
      EXPECT_GT(cmd.w, 0) << c.what;
      EXPECT_GT(cmd.v, 0) << c.what;
    }
  }
}

TEST_F(SndCycleTest, BestOfTwoOpeningsIsNearerTheGoal) {
  SndParams p = Params();
  SndScan s = Front(2.0);
  Open(s, -40, -21);  // rising gaps at 140 (right) and 159 (left)
  Open(s, 10, 29);    // rising gaps at 190 (right) and 209 (left)
  struct {
    double goal_deg;
    int rising;
  } cases[] = {{0, 190}, {-15, 159}, {-45, 140}, {25, 209}};
  for (const auto& c : cases) {
    SndCycleDetail d;
    SndCycle(p, s, SndPose(), GoalAt(5, c.goal_deg), {}, &d);
    ASSERT_GE(d.best, 0) << c.goal_deg;
    EXPECT_EQ(d.valleys[d.best].rising, c.rising) << c.goal_deg;
  }
}

TEST_F(SndCycleTest, DuplicateLeftGapsAndTraces) {
  SndParams p = Params();
  SndScan s = Front(6.0);
  // Two steps nearer in a row at beams 100 and 101: two left gaps side by
  // side, of which the first stays.
  for (int j = 101; j < 180; j++) s.ranges[j] = 1.0;
  s.ranges[100] = 3.5;
  SetSndDebug(2);
  testing::internal::CaptureStdout();
  SndCycleDetail d;
  SndCycle(p, s, SndPose(), GoalAt(5, 0), {}, &d);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Removed duplicate left gap at 189\n"), std::string::npos) << out;
  int left_gaps = 0;
  for (const Gap& g : d.gaps) {
    EXPECT_NE(g.m_iSector, 190);
    left_gaps += g.m_iSector == 189;
  }
  EXPECT_EQ(left_gaps, 1);
}

TEST_F(SndCycleTest, NearObstacleDeflectsTheTarget) {
  SndParams p = Params();
  SndScan s = Front(2.0);
  Open(s, 10, 29);
  s.ranges[30] = 0.5;  // 60 degrees right, inside ds + R = 0.7 m
  SetSndDebug(1);
  testing::internal::CaptureStdout();
  SndCycleDetail d;
  SndCycle(p, s, SndPose(), GoalAt(5, 0), {}, &d);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.iSt, 198);
  EXPECT_GT(d.deflection, 0);
  EXPECT_GT(d.target, d.iSt);
  EXPECT_EQ(d.target, (int)std::lround(d.iSt + d.deflection));
  EXPECT_NE(out.find("Sao " + std::to_string((int)d.deflection) + ", mod area sum "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Found valley between "), std::string::npos);
}

// --- the loop against the scripted driver ---

ScanStep Step(int beams, double range, double res, double x = 0) {
  ScanStep s;
  s.ranges.assign(beams, range);
  s.res = res;
  s.x = x;
  return s;
}

ScanStep WithGoal(ScanStep s, double gx, double gy, double ga) {
  s.set_goal = true;
  s.gx = gx;
  s.gy = gy;
  s.ga = ga;
  return s;
}

// The driver's settings of the cycle tests.
void Configure(FakeSnd& robot) {
  SndParams p = Params();
  robot.robot_radius = p.robot_radius;
  robot.gap_threshold = p.gap_threshold;
  robot.obstacle_avoid_dist = p.obstacle_avoid_dist;
  robot.max_speed = p.max_speed;
  robot.max_turn = p.max_turn;
  robot.pos_tol = p.pos_tol;
  robot.angle_tol = p.angle_tol;
}

// Runs the loop to its end in this thread; true when EndOfScript ended it.
bool RunToEnd(FakeSnd& robot) {
  try {
    EXPECT_EQ(main_algorithm(&robot), nullptr);
  } catch (const EndOfScript&) {
    return true;
  }
  return false;
}

// A run to the script's end with both streams and the diagnostics caught.
struct Captured {
  std::string out, err;
  int loops = 0;  // cycle-start messages through the diagnostics hook
};
Captured RunCaptured(FakeSnd& robot) {
  dravex_test::CapturedDiagnostics diag;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ended = RunToEnd(robot);
  Captured run;
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  run.loops = diag.Count("LOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOP");
  EXPECT_TRUE(ended);
  return run;
}

TEST_F(SndLoopTest, StartUpAndOneCycleAtFullVerbosity) {
  SetSndDebug(6);
  ScanStep scan = Step(300, 3.0, 0.01);
  FakeSnd robot(scan, {WithGoal(scan, 5, 0, 0)});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RunToEnd(robot));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("iNumLPs: 300, iNumSectors: 629\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Forcing left gap at right edge of laser scan: 164\n"), std::string::npos);
  EXPECT_NE(out.find("Forcing right gap at left edge of laser scan: 464\n"), std::string::npos);
  EXPECT_NE(out.find("Theta: "), std::string::npos);
  EXPECT_EQ(robot.Names(),
            (std::vector<std::string>{"SetMotorEnable", "SetOdometry", "RequestGeom", "Read",
                                      "RequestGeom", "SetSpeed", "Read", "SetSpeed"}));
  std::vector<Call> calls = robot.Calls();
  EXPECT_EQ(calls[0].a, 1);
  EXPECT_EQ(calls[1].a, 0);
  // Stopped on the way out.
  EXPECT_EQ(calls.back().a, 0);
  EXPECT_EQ(calls.back().b, 0);
}

TEST_F(SndLoopTest, QuietLoopPrintsOnlyTheStartLines) {
  ScanStep scan = Step(180, 3.0, M_PI / 180);
  FakeSnd robot(scan, {WithGoal(scan, 2, 0, 0), scan, WithGoal(scan, 0.01, 0, 0)});
  Configure(robot);
  Captured run = RunCaptured(robot);
  EXPECT_EQ(run.out,
            "Starting SND driver\n"
            "Robot radius: 0.2; obstacle_avoid_dist 0.5\n"
            "Pos tol: 0.1; angle tol 0.1\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.loops, 0);
  // Driving twice, then the goal reached: stop and wait for the next one.
  std::vector<std::string> names = robot.Names();
  std::vector<std::string> tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"RequestGeom", "SetSpeed", "WaitForNextGoal", "Read",
                                            "SetSpeed"}));
  std::vector<Call> speeds = robot.Calls("SetSpeed");
  ASSERT_EQ(speeds.size(), 4u);
  EXPECT_GT(speeds[0].a, 0);
  EXPECT_EQ(speeds[2].a, 0);
  EXPECT_EQ(speeds[2].b, 0);
}

TEST_F(SndLoopTest, WaitsForRealDataWithoutCommands) {
  SetSndDebug(1);
  FakeSnd robot(ScanStep(), {Step(10, 3.0, 0.0), Step(0, 3.0, 0.01)});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RunToEnd(robot));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Occurrences(out, "Waiting for real data\n"), 3);
  EXPECT_EQ(robot.Names(), (std::vector<std::string>{"Read", "Read", "Read"}));
}

TEST_F(SndLoopTest, EndingsStopTheBase) {
  // Too many beams for the circle.
  {
    FakeSnd robot(Step(1000, 3.0, 0.01), {});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunToEnd(robot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Invalid number of sectors \n");
    EXPECT_EQ(robot.Names(),
              (std::vector<std::string>{"SetMotorEnable", "SetOdometry", "SetSpeed"}));
    EXPECT_EQ(robot.Calls().back().a, 0);
  }
  // A failed allocation in the driver.
  {
    ScanStep scan = Step(180, 3.0, M_PI / 180);
    FakeSnd robot(scan, {WithGoal(scan, 2, 0, 0)});
    robot.on_read = [](size_t n) {
      if (n == 1) throw std::bad_alloc();
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunToEnd(robot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error!  \n");
    std::vector<Call> calls = robot.Calls();
    EXPECT_EQ(calls.back().name, "SetSpeed");
    EXPECT_EQ(calls.back().a, 0);
    EXPECT_EQ(calls.back().b, 0);
    EXPECT_EQ(robot.Calls("SetSpeed").size(), 2u);
  }
  // A failure before the motors were enabled sends nothing.
  {
    FakeSnd robot(ScanStep(), {});
    robot.on_read = [](size_t) { throw std::bad_alloc(); };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunToEnd(robot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error!  \n");
    EXPECT_EQ(robot.Names(), (std::vector<std::string>{"Read"}));
  }
}

TEST_F(SndLoopTest, TraceOfEveryCycleAtVerbosityOne) {
  SetSndDebug(1);
  ScanStep scan = Step(180, 3.0, M_PI / 180);
  FakeSnd robot(scan, {WithGoal(scan, 2, 0, 0), scan});
  Captured run = RunCaptured(robot);
  EXPECT_EQ(run.loops, 3);
  EXPECT_EQ(Occurrences(run.out, "Theta: "), 2);
  EXPECT_EQ(Occurrences(run.err, "\nRobot at 0, 0\n\n"), 2);
}

TEST_F(SndLoopTest, GoalMovedFromAnotherThread) {
  // The robot sits at the first goal; while the loop waits in its fourth
  // Read, another thread moves the goal 3 m ahead.
  ScanStep scan = Step(180, 5.0, M_PI / 180);
  FakeSnd robot(scan, {WithGoal(scan, 0, 0, 0), scan, scan, scan});
  Configure(robot);

  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, moved = false;
  robot.on_read = [&](size_t n) {
    if (n != 3) return;
    std::unique_lock<std::mutex> lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return moved; });
  };
  bool ended = false;
  std::thread loop([&] { ended = RunToEnd(robot); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting; }));
    pthread_mutex_lock(&robot.goal_mutex);
    robot.goal_x = 3.0;
    pthread_mutex_unlock(&robot.goal_mutex);
    moved = true;
    cv.notify_all();
  }
  loop.join();
  EXPECT_TRUE(ended);
  std::vector<Call> speeds = robot.Calls("SetSpeed");
  ASSERT_EQ(speeds.size(), 5u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(speeds[k].a, 0) << k;  // at the goal
  EXPECT_GT(speeds[3].a, 0);  // driving to the moved goal
  EXPECT_EQ(robot.Calls("WaitForNextGoal").size(), 3u);
}

}  // namespace
