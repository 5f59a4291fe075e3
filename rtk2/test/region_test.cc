// The damage region's rectangle rules, the movie stubs and start-up without
// a display.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <vector>

#include "rtk2/rtk.h"

namespace {

// Checks the toolkit's parts that need no window: region arithmetic, initialization without a
// display, and the movie calls. ExpectRegion compares a region's bounding rectangle with a
// position and size, while rtk_region_set_union_rect takes two corners, so the cases also pin the
// conversion between the two forms. The label passed along tells which case failed.
struct Rect {
  int x, y, w, h;
};

void ExpectRegion(const rtk_region_t* r, Rect want, const char* what) {
  GdkRectangle b;
  rtk_region_get_brect(r, &b);
  EXPECT_EQ(b.x, want.x) << what;
  EXPECT_EQ(b.y, want.y) << what;
  EXPECT_EQ(b.width, want.w) << what;
  EXPECT_EQ(b.height, want.h) << what;
}

// Corners are inclusive, so a size is the difference plus one: 3 to 3 is one pixel, and 5 to 4 is
// a width of 0. For -2 to 3 the width is 3 + 2 + 1 = 6, and it stays 6 when the corner is raised
// to 0.
TEST(Region, UnionOfCornerRectangles) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 4>> corners;
    Rect want;
  } cases[] = {
      {"negative corner raised to 0", {{-2, 0, 3, 0}}, {0, 0, 6, 1}},
      {"zero width adds nothing", {{5, 5, 4, 10}}, {0, 0, 0, 0}},
      {"zero width leaves a region as it was", {{1, 1, 2, 2}, {5, 5, 4, 10}}, {1, 1, 2, 2}},
      {"two apart give their bounding rectangle", {{0, 0, 9, 9}, {20, 20, 29, 29}}, {0, 0, 30, 30}},
      {"one pixel", {{3, 4, 3, 4}}, {3, 4, 1, 1}},
  };
  for (const Case& c : cases) {
    rtk_region_t* r = rtk_region_create();
    for (const auto& k : c.corners) rtk_region_set_union_rect(r, k[0], k[1], k[2], k[3]);
    ExpectRegion(r, c.want, c.what);
    rtk_region_destroy(r);
  }
}

TEST(Region, EmptyRegionsAndUnions) {
  rtk_region_t* r = rtk_region_create();
  rtk_region_t* empty = rtk_region_create();
  EXPECT_EQ(rtk_region_test_empty(r), 1);
  rtk_region_set_union(r, empty);
  ExpectRegion(r, {0, 0, 0, 0}, "empty into empty");
  rtk_region_t other = {4, 5, 6, 7};
  rtk_region_set_union(r, &other);
  ExpectRegion(r, {4, 5, 6, 7}, "empty takes a copy");
  EXPECT_EQ(rtk_region_test_empty(r), 0);
  rtk_region_set_union(r, empty);
  ExpectRegion(r, {4, 5, 6, 7}, "an empty other changes nothing");
  rtk_region_set_empty(r);
  EXPECT_EQ(rtk_region_test_empty(r), 1);
  ExpectRegion(r, {0, 0, 0, 0}, "set empty");
  rtk_region_destroy(r);
  rtk_region_destroy(empty);
}

// A rectangle ends before x + w: a covers columns 0 to 9, so one starting at 10 shares none, while
// one starting at 9, 9 shares a single pixel.
TEST(Region, RectanglesSharingAnEdgeDoNotIntersect) {
  rtk_region_t a = {0, 0, 10, 10};
  rtk_region_t touching = {10, 0, 5, 5};
  rtk_region_t overlapping = {9, 9, 5, 5};
  rtk_region_t inside = {2, 2, 1, 1};
  EXPECT_EQ(rtk_region_test_intersect(&a, &touching), 0);
  EXPECT_NE(rtk_region_test_intersect(&a, &overlapping), 0);
  EXPECT_NE(rtk_region_test_intersect(&a, &inside), 0);
  ExpectRegion(&a, {0, 0, 10, 10}, "testing changes nothing");
}

TEST(Init, NoDisplayIsAnError) {
  // The variable stays unset for the rest of the process; the test after this one opens no window.
  unsetenv("DISPLAY");
  EXPECT_EQ(rtk_init(nullptr, nullptr), -1);
}

TEST(Movie, StartSaysMoviesAreNotBuiltIn) {
  const std::string message =
      "\rrtk error : rtk2/rtk_canvas_movie \n  movie support disabled at compile time\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(rtk_canvas_movie_start(nullptr, "rorudud-000.mpg", 10.0, 1.0), -1);
  // A second start must print the message again, hence message + message below.
  EXPECT_EQ(rtk_canvas_movie_start(nullptr, "rorudud-001.mpg", 10.0, 2.0), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), message + message);
  testing::internal::CaptureStdout();
  rtk_canvas_movie_frame(nullptr);
  rtk_canvas_movie_stop(nullptr);
  // Flushed before the capture ends, so that text still in stdio's buffer would be seen.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
