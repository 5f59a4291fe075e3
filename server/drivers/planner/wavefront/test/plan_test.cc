// The wavefront planner on small grids drawn as pictures: '#' an obstacle
// cell (clearance 0), '.' a free cell. Row 0 of the picture is grid row 0.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plan.h"

namespace {

// Hands the plan to plan_free when the pointer goes out of scope, so an ASSERT that leaves a test
// early still releases the grid.
struct PlanDeleter {
  void operator()(plan_grid_t* p) const { plan_free(p); }
};
using PlanPtr = std::unique_ptr<plan_grid_t, PlanDeleter>;

// Width comes from the first row, so rows must not be empty and must all be equally long. With the
// default scale of 1 and the origin at 0, world coordinates and cell indices are the same numbers,
// which most tests below rely on.
PlanPtr Grid(const std::vector<std::string>& rows, double scale = 1.0) {
  int h = (int)rows.size(), w = (int)rows[0].size();
  PlanPtr plan(plan_alloc(w, h, scale, 0.0, 0.0));
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++)
      if (rows[j][i] == '#') {
        // Both fields are needed: the search and _plan_check_path read clearance, while
        // plan_test_reachable reads map_clearance. An obstacle set in only one of them would be
        // invisible to the other half of the planner.
        plan->cells[PLAN_INDEX(plan.get(), i, j)].clearance = 0.0f;
        plan->cells[PLAN_INDEX(plan.get(), i, j)].map_clearance = 0.0f;
      }
  // With both limits equal, a cell is either blocked (0 is below 0.5) or free of any penalty, so
  // plan costs are pure step lengths unless a test raises max_clearance.
  plan->min_clearance = 0.5;
  plan->max_clearance = 0.5;
  return plan;
}

PlanPtr FreeGrid(int w, int h, double scale = 1.0) {
  return Grid(std::vector<std::string>(h, std::string(w, '.')), scale);
}

// Does no bounds check of its own, so i and j must lie inside the grid.
plan_grid_cell_t* Cell(plan_grid_t* plan, int i, int j) {
  return plan->cells + PLAN_INDEX(plan, i, j);
}

// Copies the coordinates out of the list, so the result stays comparable after a later search has
// refilled that list.
std::vector<std::pair<int, int>> Cells(plan_grid_cell_t** list, int count) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; k < count; k++) out.emplace_back(list[k]->grid_x, list[k]->grid_y);
  return out;
}

// Every step of a path goes to one of the eight neighbours.
void ExpectConnected(const std::vector<std::pair<int, int>>& path) {
  // Starts at the second cell, so an empty or one-cell path passes; tests that need a longer path
  // check its length or ends themselves.
  for (size_t k = 1; k < path.size(); k++) {
    EXPECT_LE(abs(path[k].first - path[k - 1].first), 1) << "step " << k;
    EXPECT_LE(abs(path[k].second - path[k - 1].second), 1) << "step " << k;
    // The two distance checks alone would accept a cell repeated in place.
    EXPECT_NE(path[k], path[k - 1]) << "step " << k;
  }
}

// The cases fit adding half a cell and then truncating. World 1.3 is 0.6 cells from the origin,
// 1.1 after the half, so cell 1. World 0.3 is -1.4 cells, -0.9 after the half, and truncates to 0
// where floor would give -1; world 0.2 is -1.6 cells, -1.1 after the half, so -1.
TEST(PlanCore, WorldToCellTruncatesTowardZero) {
  PlanPtr plan = FreeGrid(4, 4, 0.5);
  plan->origin_x = 1.0;
  plan->origin_y = -2.0;
  struct {
    double world;
    int cell;
  } cases[] = {{1.0, 0}, {1.2, 0}, {1.3, 1}, {1.0 - 0.7, 0} /* 1.4 cells below */,
               {1.0 - 0.8, -1}, {2.5, 3}};
  for (const auto& c : cases) EXPECT_EQ(PLAN_GXWX(plan.get(), c.world), c.cell) << c.world;
  EXPECT_EQ(PLAN_GYWY(plan.get(), -2.0 - 0.7), 0);
  // The way back adds no half cell: 1.0 + 3 * 0.5 = 2.5.
  EXPECT_DOUBLE_EQ(PLAN_WXGX(plan.get(), 3), 2.5);
  EXPECT_DOUBLE_EQ(PLAN_WYGY(plan.get(), 2), -1.0);
}

TEST(PlanCore, CreationAndBounds) {
  EXPECT_EQ(plan_alloc(0, 5, 1.0, 0, 0), nullptr);
  EXPECT_EQ(plan_alloc(5, 5, 0.0, 0, 0), nullptr);
  EXPECT_EQ(plan_alloc(70000, 1, 1.0, 0, 0), nullptr);

  PlanPtr plan = FreeGrid(10, 6);
  // The lists must start with some capacity, since doubling a capacity of zero would never make
  // room.
  EXPECT_GT(plan->path_size, 0);
  EXPECT_GT(plan->lpath_size, 0);
  EXPECT_GT(plan->waypoint_size, 0);
  // Unequal indices on a grid that is not square, so swapped axes would show.
  EXPECT_EQ(Cell(plan.get(), 7, 4)->grid_x, 7);
  EXPECT_EQ(Cell(plan.get(), 7, 4)->grid_y, 4);

  // Each bound is clamped by itself onto columns 0 to 9 and rows 0 to 5. The order of minimum and
  // maximum is not restored: the last case comes out still crossed, with the maximum below the
  // minimum.
  struct {
    int in[4];
    int out[4];
  } cases[] = {{{-5, -5, 100, 100}, {0, 0, 9, 5}},
               {{2, 3, 4, 5}, {2, 3, 4, 5}},
               {{12, 8, -1, -2}, {9, 5, 0, 0}}};
  for (const auto& c : cases) {
    plan_set_bounds(plan.get(), c.in[0], c.in[1], c.in[2], c.in[3]);
    EXPECT_EQ(plan->min_x, c.out[0]);
    EXPECT_EQ(plan->min_y, c.out[1]);
    EXPECT_EQ(plan->max_x, c.out[2]);
    EXPECT_EQ(plan->max_y, c.out[3]);
  }

  // A reset touches only the cells inside the bounds.
  Cell(plan.get(), 0, 0)->queued = 1;
  Cell(plan.get(), 3, 3)->queued = 1;
  Cell(plan.get(), 3, 3)->next_cell = Cell(plan.get(), 0, 0);
  Cell(plan.get(), 3, 3)->plan_cost = 2.0f;
  plan_set_bounds(plan.get(), 2, 2, 4, 4);
  plan_reset(plan.get());
  EXPECT_EQ(Cell(plan.get(), 0, 0)->queued, 1);
  EXPECT_EQ(Cell(plan.get(), 3, 3)->queued, 0);
  EXPECT_EQ(Cell(plan.get(), 3, 3)->next_cell, nullptr);
  // An unreached cell costs at least 1e9, so the first real cost offered in a search is lower and
  // gets accepted. plan_update_waypoints also relies on this value being above 0 to recognise a
  // start without a plan.
  EXPECT_GE(Cell(plan.get(), 3, 3)->plan_cost, 1e9f);
}

TEST(PlanCore, HeapYieldsLargestKeyFirst) {
  heap_t* h = heap_alloc(8);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(heap_empty(h));
  EXPECT_EQ(heap_extract_max(h), nullptr);
  int data[8];
  double keys[8] = {3, 9, 1, 7, 7, 2, 8, 0.5};
  // Each key is stored with the address of the data element of the same index, so an extracted
  // pointer leads back to its key through d - data.
  for (int k = 0; k < 8; k++) EXPECT_EQ(heap_insert(h, keys[k], &data[k]), 0);
  // The capacity is fixed at allocation. A full heap refuses with -1, which plan_push turns into a
  // stop of the process.
  EXPECT_EQ(heap_insert(h, 100, &data[0]), -1);  // full
  double want[8] = {9, 8, 7, 7, 3, 2, 1, 0.5};
  for (double k : want) {
    int* d = (int*)heap_extract_max(h);
    ASSERT_NE(d, nullptr);
    // Keys are compared rather than pointers, because the two entries with key 7 may come out in
    // either order.
    EXPECT_EQ(keys[d - data], k);
  }
  EXPECT_TRUE(heap_empty(h));
  heap_insert(h, 1, &data[0]);
  heap_reset(h);
  EXPECT_TRUE(heap_empty(h));
  heap_free(h);
}

TEST(PlanGlobal, StraightAndDiagonalCostsOnAFreeGrid) {
  PlanPtr plan = FreeGrid(20, 20);
  ASSERT_EQ(plan_do_global(plan.get(), 1, 1, 15, 1), 0);
  auto path = Cells(plan->path, plan->path_count);
  // Both ends count: columns 1 to 15 are 15 cells but 14 steps, hence the cost of 14 below.
  ASSERT_EQ(plan->path_count, 15);
  EXPECT_EQ(path.front(), std::make_pair(1, 1));
  EXPECT_EQ(path.back(), std::make_pair(15, 1));
  ExpectConnected(path);
  // Costs spread from the goal, whose own cost is 0, so the robot's cell holds the total of the
  // whole path.
  EXPECT_FLOAT_EQ(Cell(plan.get(), 1, 1)->plan_cost, 14.0f);

  // Scale 0.5: a diagonal step costs sqrt(2) times the cell size.
  PlanPtr half = FreeGrid(10, 10, 0.5);
  // 1.5 / 0.5 puts the goal in cell (3, 3): three diagonal steps through four cells.
  ASSERT_EQ(plan_do_global(half.get(), 0, 0, 1.5, 1.5), 0);
  EXPECT_EQ(half->path_count, 4);
  EXPECT_NEAR(Cell(half.get(), 0, 0)->plan_cost, 3 * 0.5 * sqrt(2.0), 1e-5);
}

TEST(PlanGlobal, FailuresEmptyThePath) {
  PlanPtr plan = FreeGrid(20, 20);
  struct {
    double lx, ly, gx, gy;
    const char* text;
  } cases[] = {{1, 1, 25, 1, "goal out of bounds\n"}, {-3, 1, 15, 1, "start out of bounds\n"}};
  for (const auto& c : cases) {
    // A successful plan first fills the path. Without it, the zero count after the failure would
    // prove nothing.
    ASSERT_EQ(plan_do_global(plan.get(), 1, 1, 15, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(plan_do_global(plan.get(), c.lx, c.ly, c.gx, c.gy), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    EXPECT_EQ(plan->path_count, 0);
  }
}

TEST(PlanGlobal, RobotInTheGoalCellKeepsItsClearance) {
  PlanPtr plan = FreeGrid(20, 20);
  plan->max_clearance = 2.0;
  Cell(plan.get(), 4, 4)->clearance = 0.7f;
  // 4.2 and 3.9 both round to 4, so robot and goal share a cell and the search returns before it
  // queues anything. That early return must also undo the clearance, which was raised to 2.0 for
  // the search.
  ASSERT_EQ(plan_do_global(plan.get(), 4.2, 3.9, 4, 4), 0);
  EXPECT_EQ(plan->path_count, 1);
  EXPECT_EQ(plan->path[0], Cell(plan.get(), 4, 4));
  EXPECT_FLOAT_EQ(Cell(plan.get(), 4, 4)->clearance, 0.7f);
}

TEST(PlanGlobal, RobotCellIsAlwaysEnterableButItsRingIsNot) {
  // The ring covers all eight neighbours of (2, 2), so the spread from the goal cannot slip in
  // diagonally. The robot's cell gets no next_cell, and that is what makes the search return -1.
  PlanPtr ringed = Grid({"......",
                         ".###..",
                         ".#.#..",
                         ".###..",
                         "......"});
  EXPECT_EQ(plan_do_global(ringed.get(), 2, 2, 5, 4), -1);
  EXPECT_EQ(ringed->path_count, 0);

  // Standing on an obstacle cell: the robot still plans, and its cell keeps
  // its clearance afterwards.
  PlanPtr close = Grid({"......",
                        "..#...",
                        "......"});
  ASSERT_EQ(plan_do_global(close.get(), 2, 1, 5, 1), 0);
  EXPECT_EQ(close->path[0], Cell(close.get(), 2, 1));
  EXPECT_FLOAT_EQ(Cell(close.get(), 2, 1)->clearance, 0.0f);
}

TEST(PlanGlobal, PathAvoidsObstaclesAndPaysForLowClearance) {
  PlanPtr plan = Grid({".........",
                       "####.####",
                       ".........",
                       "........."});
  ASSERT_EQ(plan_do_global(plan.get(), 0, 0, 0, 3), 0);
  auto path = Cells(plan->path, plan->path_count);
  ExpectConnected(path);
  bool through_gap = false;
  for (auto& c : path) {
    EXPECT_NE(Cell(plan.get(), c.first, c.second)->clearance, 0.0f);
    through_gap |= c == std::make_pair(4, 1);
  }
  EXPECT_TRUE(through_gap);

  // Two equally long routes around a block; cells along the upper one have
  // little clearance, so the path takes the lower one.
  PlanPtr two = Grid({".......",
                      "...#...",
                      "......."});
  // Entering a marked upper cell now adds 10.0 * (2.0 - 1.0) = 10 to its step cost. Both routes
  // round the block take four straight and two diagonal steps, about 6.83, so the penalty alone
  // decides.
  two->max_clearance = 2.0;
  two->clearance_penalty = 10.0;
  for (int i = 1; i < 6; i++) Cell(two.get(), i, 0)->clearance = 1.0f;
  ASSERT_EQ(plan_do_global(two.get(), 0, 1, 6, 1), 0);
  for (auto& c : Cells(two->path, two->path_count)) EXPECT_NE(c.second, 0);
}

TEST(PlanLocal, LocalGoalFromTheGlobalPath) {
  PlanPtr plan = FreeGrid(30, 10);
  double gx = -1, gy = -1;
  EXPECT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 2, 2), -1);  // no global path

  ASSERT_EQ(plan_do_global(plan.get(), 2, 5, 25, 5), 0);
  // The path leaves the window: the last cell inside it.
  plan_set_bounds(plan.get(), 0, 2, 6, 8);
  ASSERT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 2, 5), 0);
  EXPECT_DOUBLE_EQ(gx, 6);
  EXPECT_DOUBLE_EQ(gy, 5);
  // All of it inside: the goal cell itself.
  plan_set_bounds(plan.get(), 0, 0, 29, 9);
  ASSERT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 2, 5), 0);
  EXPECT_DOUBLE_EQ(gx, 25);
  // A robot outside the window has no local goal.
  plan_set_bounds(plan.get(), 10, 0, 20, 9);
  EXPECT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 2, 5), -1);
  // Window away from the path.
  plan_set_bounds(plan.get(), 0, 0, 29, 2);
  // The robot at (20, 1) is inside this window, but its nearest path cell (20, 5) is not, so the
  // walk stops where it starts. Unlike the failures above, this one prints a message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 20, 1), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "global path not in local region\n");
}

TEST(PlanLocal, EarlierOfTwoEquallyNearPathCells) {
  PlanPtr plan = FreeGrid(12, 12);
  // Robot at (5, 5) is one cell from both (4, 5) and (6, 5). Walking on from
  // (4, 5) leaves the window at once; from (6, 5) it would reach (6, 6).
  plan_grid_cell_t* cells[] = {Cell(plan.get(), 4, 5), Cell(plan.get(), 4, 10),
                               Cell(plan.get(), 6, 5), Cell(plan.get(), 6, 6)};
  // The list is written directly, without plan_list_append, so it needs an initial capacity of at
  // least four. The squared distances from (5, 5) are 1, 26, 1 and 2; the strict comparison in the
  // search for the nearest cell keeps the first 1.
  for (auto* c : cells) plan->path[plan->path_count++] = c;
  plan_set_bounds(plan.get(), 3, 3, 7, 7);
  double gx, gy;
  ASSERT_EQ(_plan_find_local_goal(plan.get(), &gx, &gy, 5, 5), 0);
  EXPECT_DOUBLE_EQ(gx, 4);
  EXPECT_DOUBLE_EQ(gy, 5);
}

TEST(PlanLocal, HysteresisKeepsThePreviousLocalPath) {
  PlanPtr plan = FreeGrid(30, 15);
  plan->hysteresis_factor = 0.5;
  ASSERT_EQ(plan_do_global(plan.get(), 2, 7, 27, 7), 0);
  // The window reaches from column -3, clamped to 0, to column 7, so the local goal is the path's
  // cell (7, 7).
  ASSERT_EQ(plan_do_local(plan.get(), 2, 7, 5.0), 0);
  auto first = Cells(plan->lpath, plan->lpath_count);
  ASSERT_GT(first.size(), 1u);
  EXPECT_EQ(first.back(), std::make_pair(7, 7));
  ASSERT_EQ(plan_do_local(plan.get(), 2, 7, 5.0), 0);
  EXPECT_EQ(Cells(plan->lpath, plan->lpath_count), first);

  // A detour marked as the previous local path is cheaper to follow than the
  // straight line when its steps cost half.
  for (int k = 0; k < plan->size_x * plan->size_y; k++) plan->cells[k].on_local_path = 0;
  // A step is halved when the cell it enters, seen from the goal, is marked. The detour enters
  // only marked cells: (2 * 1.414 + 3) / 2, about 2.91. The straight line pays 4 for its unmarked
  // cells and 0.5 for the robot's marked one, 4.5 in all.
  std::vector<std::pair<int, int>> detour = {{2, 7}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 7}};
  for (auto& c : detour) Cell(plan.get(), c.first, c.second)->on_local_path = 1;
  ASSERT_EQ(plan_do_local(plan.get(), 2, 7, 5.0), 0);
  EXPECT_EQ(Cells(plan->lpath, plan->lpath_count), detour);
  for (auto& c : detour) EXPECT_TRUE(Cell(plan.get(), c.first, c.second)->on_local_path);
  // Marks are cleared over the whole grid and set again from the new path, so cells off the detour
  // must be unmarked.
  EXPECT_FALSE(Cell(plan.get(), 4, 7)->on_local_path);
}

TEST(PlanLocal, FailuresReturnMinusOne) {
  PlanPtr plan = FreeGrid(30, 10);
  EXPECT_EQ(plan_do_local(plan.get(), 2, 5, 3.0), -1);  // no global path
  ASSERT_EQ(plan_do_global(plan.get(), 2, 5, 25, 5), 0);
  // The window around column -10 is clamped onto column 0, which leaves the robot outside it, so
  // no local goal is found and no search runs.
  EXPECT_EQ(plan_do_local(plan.get(), -10, 5, 3.0), -1);  // robot off the grid

  // The local goal is walled off from the robot inside the window.
  ASSERT_EQ(plan_do_local(plan.get(), 2, 5, 3.0), 0);
  // The wall spans the full height at column 4, between the robot at column 2 and the local goal
  // at column 5. The global path is not replanned, so a local goal is still found and it is the
  // search that fails.
  for (int j = 0; j < 10; j++) Cell(plan.get(), 4, j)->clearance = 0.0f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(plan_do_local(plan.get(), 2, 5, 3.0), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "local plan update failed\n");
  EXPECT_EQ(plan->lpath_count, 0);
}

TEST(PlanCoreDeathTest, ChecksStopTheProcessInEveryBuild) {
  PlanPtr plan = FreeGrid(3, 3);
  Cell(plan.get(), 1, 1)->plan_cost = 2e9f;
  // 1e9 - 2e9 is negative, so the check fires. The expected text is the condition exactly as
  // spelled in plan_push: changing even the spaces round its minus sign changes the message and
  // fails this test.
  EXPECT_DEATH(plan_push(plan.get(), Cell(plan.get(), 1, 1)), "1e9-cell->plan_cost > 0");
}

// Angles are first brought into -pi to pi: 2 * pi - 0.1 becomes -0.1, giving 0.2. For exactly
// opposite headings both ways round are equally long and the negative one is returned, hence -pi.
// For 3.0 and -3.0 the difference of 6 is replaced by the shorter 6 - 2 * pi, about -0.28.
TEST(PlanControl, AngleDiff) {
  struct {
    double a, b, want;
  } cases[] = {{0.1, 2 * M_PI - 0.1, 0.2}, {M_PI, 0, -M_PI}, {0, M_PI / 2, -M_PI / 2},
               {3.0, -3.0, 6.0 - 2 * M_PI}, {-3.0, 3.0, 2 * M_PI - 6.0}};
  for (const auto& c : cases) EXPECT_NEAR(_angle_diff(c.a, c.b), c.want, 1e-12) << c.a << " " << c.b;
}

// Holds one set of limits for the control tests, so expected speeds are worked out from the same
// fields that Compute passes on.
struct Speeds {
  double v_min = 0.1, v_max = 0.5, w_min = 0.2, w_max = 1.0;
  double angle_min = 0.1, angle_max = 0.8;
  double dist_tol = 0.2, angle_tol = 0.05, dist_weight = 1.0;
  int Compute(plan_grid_t* plan, double* v, double* w, int* turn_dir, double rx, double ry,
              double ra, double gx, double gy, double ga, double look_ahead) const {
    return plan_compute_diffdrive_cmds(plan, v, w, turn_dir, rx, ry, ra, gx, gy, ga, dist_tol,
                                       angle_tol, look_ahead, dist_weight, v_min, v_max, w_min,
                                       w_max, angle_min, angle_max);
  }
};

TEST(PlanControl, AtTheGoalPositionTurnsOneWay) {
  PlanPtr plan = FreeGrid(10, 10);
  Speeds s;
  double v = 9, w = 9;
  int dir = 0;
  // Goal heading 1 rad right of the robot's.
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 5.1, 5, 1.0, 5, 5, 0.0, 2.0), 0);
  EXPECT_EQ(v, 0);
  EXPECT_DOUBLE_EQ(w, -(s.w_min + (s.w_max - s.w_min) / M_PI));
  EXPECT_EQ(dir, -1);
  // The error is now +0.1 rad: the robot keeps turning the same way.
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 5.1, 5, -0.1, 5, 5, 0.0, 2.0), 0);
  EXPECT_DOUBLE_EQ(w, -(s.w_min + (0.1 / M_PI) * (s.w_max - s.w_min)));
  // Done: both tolerances met.
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 5.1, 5, 0.02, 5, 5, 0.0, 2.0), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(w, 0);
  // The distance is exactly 0.25, equal to the tolerance, and the comparison is strict, so the
  // goal does not count as reached.
  EXPECT_EQ(plan_check_done(plan.get(), 5.25, 5, 0, 5, 5, 0, 0.25, 0.1), 0);  // strict
}

TEST(PlanControl, SpeedsTowardTheCarrot) {
  PlanPtr plan = FreeGrid(20, 10);
  ASSERT_EQ(plan_do_global(plan.get(), 2, 5, 15, 5), 0);
  Speeds s;
  double v = 9, w = 9;
  // Stands for a direction kept from an earlier turn at a goal; driving toward a carrot must set
  // it back to 0.
  int dir = 1;
  // Look-ahead 3: the carrot lies two steps on, 2 m straight ahead.
  double cx, cy;
  // The walk counts one cell size before its first step, so look-ahead 3 gives two steps. The line
  // itself costs nothing, leaving 1 / (3 * 3); the shorter look-aheads 2 and 1 would cost 1/4 and
  // 1.
  EXPECT_NEAR(plan_get_carrot(plan.get(), &cx, &cy, 2, 5, 3.0, 1.0), 1.0 / 9, 1e-12);
  EXPECT_DOUBLE_EQ(cx, 4);
  EXPECT_DOUBLE_EQ(cy, 5);
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 2, 5, 0.0, 15, 5, 0.0, 3.0), 0);
  EXPECT_EQ(dir, 0);
  EXPECT_DOUBLE_EQ(v, s.v_min + (2.0 / 3.0) * (s.v_max - s.v_min));
  EXPECT_DOUBLE_EQ(w, s.w_min);
  // Facing away by 90 degrees: more than the allowed error, turn in place.
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 2, 5, M_PI / 2, 15, 5, 0.0, 3.0), 0);
  EXPECT_EQ(v, 0);
  EXPECT_DOUBLE_EQ(w, -(s.w_min + 0.5 * (s.w_max - s.w_min)));
}

TEST(PlanControl, DiagonalCarrotDoesNotExceedTheBounds) {
  PlanPtr plan = FreeGrid(40, 40, 0.1);
  ASSERT_EQ(plan_do_global(plan.get(), 0.2, 0.2, 3.5, 3.5), 0);
  Speeds s;
  double v = 9, w = 9;
  int dir = 0;
  // Look-ahead 1.0 takes at least nine diagonal steps of about 0.141, so the carrot lies 1.27 or
  // more away. Without the limit in reach_ratio the speed would be 0.1 + 1.27 * 0.4, about 0.61,
  // above v_max.
  ASSERT_EQ(s.Compute(plan.get(), &v, &w, &dir, 0.2, 0.2, M_PI / 4, 3.5, 3.5, 0.0, 1.0), 0);
  EXPECT_LE(v, s.v_max);
  EXPECT_DOUBLE_EQ(v, s.v_max);
}

TEST(PlanControl, NoCarrotLeavesTheSpeedsAlone) {
  PlanPtr plan = FreeGrid(20, 10);
  ASSERT_EQ(plan_do_global(plan.get(), 2, 5, 15, 5), 0);
  Speeds s;
  struct {
    double rx, look_ahead;
  } cases[] = {{2, 0.5} /* below the cell size */, {-5, 3.0} /* off the grid */,
               {25, 3.0}};
  for (const auto& c : cases) {
    // Values no command would produce here, so an untouched output is recognisable. A caller that
    // gets -1 still holds its old speeds and must not take them for a stop.
    double v = 7, w = 8;
    int dir = 0;
    EXPECT_EQ(s.Compute(plan.get(), &v, &w, &dir, c.rx, 5, 0.0, 15, 5, 0.0, c.look_ahead), -1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(w, 8);
  }
}

TEST(PlanControl, CheckPathVisitsTheLineCells) {
  // With every cell costing 1 the total counts the cells visited.
  PlanPtr plan = FreeGrid(10, 10);
  plan->min_clearance = 0.0;
  plan->max_clearance = 1.0;
  plan->clearance_penalty = 1.0;
  for (int k = 0; k < 100; k++) plan->cells[k].clearance = 0.0f;
  EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 3, 3), Cell(plan.get(), 3, 3)), 1);
  EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 2, 4), Cell(plan.get(), 6, 4)), 5);
  EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 6, 4), Cell(plan.get(), 2, 4)), 5);
  // The penalty is cut to an integer for each cell, not for the sum: five cells at 0.7 give 0, not
  // 3.
  plan->clearance_penalty = 0.7;  // truncated to nothing per cell
  EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 2, 4), Cell(plan.get(), 6, 4)), 0);

  // A steep line visits exactly these cells: blocking any of them blocks it,
  // blocking every other cell does not.
  plan->min_clearance = 0.5;
  std::vector<std::pair<int, int>> line = {{1, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}};
  for (int k = 0; k < 100; k++) plan->cells[k].clearance = 0.0f;
  for (auto& c : line) Cell(plan.get(), c.first, c.second)->clearance = 1.0f;
  // Both end cells count as well. _plan_check_path makes no exception for the robot's cell;
  // plan_get_carrot raises that cell's clearance before calling it.
  EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 1, 1), Cell(plan.get(), 3, 5)), 0);
  for (auto& c : line) {
    Cell(plan.get(), c.first, c.second)->clearance = 0.0f;
    EXPECT_EQ(_plan_check_path(plan.get(), Cell(plan.get(), 1, 1), Cell(plan.get(), 3, 5)), -1)
        << c.first << "," << c.second;
    Cell(plan.get(), c.first, c.second)->clearance = 1.0f;
  }
}

TEST(PlanWaypoints, VisibleLegsAndFailures) {
  PlanPtr plan = FreeGrid(20, 10);
  Cell(plan.get(), 2, 0)->clearance = 0.0f;  // never reached
  ASSERT_EQ(plan_do_global(plan.get(), 2, 5, 15, 5), 0);
  plan_update_waypoints(plan.get(), 2, 5);
  // On a free grid the goal is visible from the start, so the whole path is one leg with two ends.
  ASSERT_EQ(plan->waypoint_count, 2);
  double x = 0, y = 0;
  ASSERT_EQ(plan_get_waypoint(plan.get(), 0, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 2);
  ASSERT_EQ(plan_get_waypoint(plan.get(), 1, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 15);
  EXPECT_DOUBLE_EQ(y, 5);
  x = y = -7;
  EXPECT_EQ(plan_get_waypoint(plan.get(), 2, &x, &y), 0);
  EXPECT_EQ(plan_get_waypoint(plan.get(), -1, &x, &y), 0);
  EXPECT_EQ(x, -7);
  EXPECT_EQ(y, -7);

  plan_update_waypoints(plan.get(), -4, 5);  // start off the grid
  EXPECT_EQ(plan->waypoint_count, 0);
  // The blocked cell has no next_cell and keeps its unreached cost, so the single waypoint it
  // yields is dropped again.
  plan_update_waypoints(plan.get(), 2, 0);  // a cell the plan never reached
  EXPECT_EQ(plan->waypoint_count, 0);
}

TEST(PlanWaypoints, CornerOfAnLShapedCorridor) {
  PlanPtr plan = Grid({"##########",
                       "#........#",
                       "#######..#",
                       "#######..#",
                       "#######..#",
                       "##########"});
  ASSERT_EQ(plan_do_global(plan.get(), 1, 1, 7, 4), 0);
  plan_update_waypoints(plan.get(), 1, 1);
  ASSERT_GE(plan->waypoint_count, 3);
  EXPECT_EQ(plan->waypoints[0], Cell(plan.get(), 1, 1));
  EXPECT_EQ(plan->waypoints[plan->waypoint_count - 1], Cell(plan.get(), 7, 4));
  // At scale 1 only the first step of a leg skips the sight test, because after it 1.0 has been
  // walked, more than 0.5. Every later extension was tested from the leg's start.
  for (int k = 1; k < plan->waypoint_count; k++)
    EXPECT_TRUE(plan_test_reachable(plan.get(), plan->waypoints[k - 1], plan->waypoints[k]));
  // The corridor's two ends cannot see each other.
  EXPECT_FALSE(plan_test_reachable(plan.get(), Cell(plan.get(), 1, 1), Cell(plan.get(), 7, 4)));
  // With equal ends there is no distance to walk, yet the cell is still tested once because the
  // last visited cell starts as (-1, -1). A free cell therefore reaches itself and an obstacle
  // does not.
  EXPECT_TRUE(plan_test_reachable(plan.get(), Cell(plan.get(), 3, 1), Cell(plan.get(), 3, 1)));
  EXPECT_FALSE(plan_test_reachable(plan.get(), Cell(plan.get(), 0, 0), Cell(plan.get(), 0, 0)));
}

}  // namespace
