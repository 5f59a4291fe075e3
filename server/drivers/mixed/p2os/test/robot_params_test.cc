// The robot model table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "robot_params.h"

namespace {

// Looks at raw bytes, so pointers and padding count too, and a negative zero in a double would be
// reported as not zero.
bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

// Runs in a fresh copy of the test program: nothing has filled the table.
void ZeroUntilInitialised() { exit(AllZero(DravexRobotParams, sizeof DravexRobotParams) ? 0 : 1); }

TEST(RobotParams, ZeroBeforeInitialisation) {
  // The threadsafe style starts the test program anew for the child. The fast style would only
  // fork this process, in which an earlier test may already have filled the table.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 when all bytes are zero, since its memory is out of
  // reach for the parent.
  EXPECT_EXIT(ZeroUntilInitialised(), ::testing::ExitedWithCode(0), "");
}

// One past the last pose with any non-zero value, so gaps in the middle are counted: poses at 0, 1
// and 3 give 4. A final pose of all zeros is missed.
int SonarsInUse(const RobotModelParams& r) {
  int n = 0;
  for (int i = 0; i < DRAVEX_ROBOT_MAX_SONARS; i++)
    if (r.sonar_pose[i].x || r.sonar_pose[i].y || r.sonar_pose[i].th) n = i + 1;
  return n;
}

TEST(RobotParams, Rows) {
  initialize_robot_params();
  const RobotModelParams& p3dx_sh = DravexRobotParams[17];
  EXPECT_STREQ(p3dx_sh.model_name, "p3dx-sh");
  EXPECT_EQ(p3dx_sh.sonar_count, 16);
  EXPECT_EQ(p3dx_sh.serial_speed, 38400);
  EXPECT_STREQ(p3dx_sh.serial_port, "COM3");
  EXPECT_EQ(p3dx_sh.angle_factor, 0.001534);
  EXPECT_EQ(p3dx_sh.bumper_geometry[0].x, 0.14);
  EXPECT_EQ(p3dx_sh.bumper_geometry[0].y, -0.181);
  EXPECT_EQ(p3dx_sh.bumper_geometry[0].th, 308);
  EXPECT_EQ(p3dx_sh.bumper_geometry[0].length, 0.098);
  EXPECT_EQ(p3dx_sh.bumper_geometry[0].radius, 0);
  EXPECT_EQ(p3dx_sh.bumper_geometry[6].th, 155.5);
  EXPECT_EQ(p3dx_sh.bumper_geometry[9].th, 244);
  // Ten segments are in use, so entries 10 and 11, the last of the array, have to be zero.
  EXPECT_TRUE(AllZero(&p3dx_sh.bumper_geometry[10], 2 * sizeof(bumper_def_t)));

  const RobotModelParams& wheelchair = DravexRobotParams[31];
  EXPECT_STREQ(wheelchair.model_name, "wheelchair-sh");
  EXPECT_EQ(wheelchair.column16, -418);
  EXPECT_EQ(wheelchair.sonar_count, 0);
  EXPECT_TRUE(AllZero(wheelchair.sonar_pose, sizeof wheelchair.sonar_pose));
  EXPECT_TRUE(AllZero(wheelchair.bumper_geometry, sizeof wheelchair.bumper_geometry));

  // The two powerbot rows differ in their last sonar. Its heading of -180 is enough for
  // SonarsInUse to count it in row 26, while row 27 is left out of that check further down.
  EXPECT_EQ(DravexRobotParams[27].sonar_pose[31].th, 0);
  EXPECT_EQ(DravexRobotParams[26].sonar_pose[31].th, -180);
  EXPECT_EQ(DravexRobotParams[26].sonar_pose[31].x, 0);

  // The old Pioneers.
  for (int i : {23, 24, 25, 28, 29, 30}) {
    // The model name is added to each expectation so that a failure in the loop shows which row it
    // came from.
    const RobotModelParams& r = DravexRobotParams[i];
    EXPECT_EQ(r.angle_factor, 0.0061359) << r.model_name;
    EXPECT_EQ(r.serial_speed, 0) << r.model_name;
    EXPECT_STREQ(r.serial_port, "") << r.model_name;
    EXPECT_EQ(r.sonar_count, 7) << r.model_name;
    EXPECT_EQ(r.column42, 2) << r.model_name;
  }
  EXPECT_EQ(DravexRobotParams[1].column42, 0);
  // Wrapping the literal in std::string makes this compare the text; two char pointers would be
  // compared by address.
  EXPECT_EQ(DravexRobotParams[19].column12, std::string("73"));
}

TEST(RobotParams, NamesAndSonarCountsOfEveryRow) {
  initialize_robot_params();
  const char* names[] = {"amigo-sh", "amigo", "p2at", "p2at8+", "p2at8", "p2ce", "p2d8+", "p2d8",
                         "p2de", "p2df", "p2dx", "p2it", "p2pb", "p2pp", "p3at-sh", "p3at",
                         "p3atiw-sh", "p3dx-sh", "p3dx", "patrolbot-sh", "peoplebot-sh",
                         "perfpb+", "perfpb", "pion1m", "pion1x", "pionat", "powerbot-sh",
                         "powerbot", "psos1m", "psos1x", "psos43m", "wheelchair-sh"};
  // The position in names is the row number, so this pins the row order that the header promises.
  for (int i = 0; i < DRAVEX_ROBOT_MODEL_COUNT; i++) {
    const RobotModelParams& r = DravexRobotParams[i];
    EXPECT_STREQ(r.model_name, names[i]);
    EXPECT_STREQ(r.column2, "Pioneer");
    EXPECT_EQ(r.column6, 1.626);
    EXPECT_STREQ(r.column18, "0");
    // The sonar poses listed end where the count says (powerbot's last is
    // (0, 0, 0), its other gaps point backwards).
    if (i != 27) {
      EXPECT_EQ(SonarsInUse(r), r.sonar_count) << names[i];
    }
  }
}

TEST(RobotParams, PeoplebotRingsInOrder) {
  initialize_robot_params();
  // Each ring has eight sonars, so the rings start at 0, 8, 16 and 24.
  const sonar_pose_t* s = DravexRobotParams[20].sonar_pose;
  // F8, R8, M8, S8: the first of each ring.
  EXPECT_EQ(s[0].x, 69);
  EXPECT_EQ(s[8].x, -157);
  EXPECT_EQ(s[16].x, -20);
  EXPECT_EQ(s[24].x, -191);
  EXPECT_EQ(s[31].y, 136);
  // perfpb: F8, M8, R8, S8.
  EXPECT_EQ(DravexRobotParams[22].sonar_pose[8].x, -20);
  // Compared with peoplebot-sh the second and third rings are swapped: -20 comes at 8 and -157 at
  // 16.
  EXPECT_EQ(DravexRobotParams[22].sonar_pose[16].x, -157);
}

TEST(RobotParams, SecondCallCopiesTheSameValues) {
  initialize_robot_params();
  std::vector<unsigned char> first(sizeof DravexRobotParams);
  memcpy(first.data(), DravexRobotParams, first.size());
  // Spoils one value first, as otherwise a second call that did nothing would pass the comparison.
  DravexRobotParams[5].column3 = 99;
  initialize_robot_params();
  EXPECT_EQ(memcmp(first.data(), DravexRobotParams, first.size()), 0);
}

}  // namespace
