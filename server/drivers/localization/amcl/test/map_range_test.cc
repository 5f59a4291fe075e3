// The ray cast through the occupancy map: where rays stop, what they
// measure, and starts and headings that are no usable number.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <limits>
#include <string>
#include <vector>

#include "map/map.h"
#include "map/map_range.h"

namespace {

using Picture = std::vector<std::string>;

// Rows from the top (largest y) down; '#' occupied, '.' free, '?' unknown.
// The map is centred on the world origin.
map_t* MapOf(const Picture& rows, double scale) {
  map_t* map = map_alloc();
  map->scale = scale;
  map->size_x = (int)rows[0].size();
  map->size_y = (int)rows.size();
  map->cells = static_cast<map_cell_t*>(calloc(map->size_x * map->size_y, sizeof(map_cell_t)));
  for (int j = 0; j < map->size_y; j++)
    for (int i = 0; i < map->size_x; i++) {
      char c = rows[map->size_y - 1 - j][i];
      map->cells[i + j * map->size_x].occupancy = c == '#' ? 1 : c == '?' ? 0 : -1;
    }
  return map;
}

// The world position of the centre of cell (i, j).
double CentreX(const map_t* map, double i) { return (i - map->size_x / 2) * map->scale; }
double CentreY(const map_t* map, double j) { return (j - map->size_y / 2) * map->scale; }

struct RayCase {
  const char* name;
  Picture picture;
  double start_i, start_j;  // cell of the start (its centre)
  double heading;
  double max_range;
  double expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(MapCalcRange, StopsAtTheFirstCellThatIsNotFree) {
  const Picture wall10 = {std::string(30, '.'), "............#.................",
                          std::string(30, '.')};
  const Picture unknown10 = {std::string(30, '.'), "............?.................",
                             std::string(30, '.')};
  const Picture free60 = {std::string(60, '.'), std::string(60, '.'), std::string(60, '.')};
  const Picture column = {".....", "..#..", ".....", ".....", ".....", ".....", "....."};
  const RayCase cases[] = {
      {"+x to an occupied cell 10 cells away", wall10, 2, 1, 0, 2.0, 0.5},
      {"an unknown cell stops it alike", unknown10, 2, 1, 0, 2.0, 0.5},
      {"-x, counting down", wall10, 19, 1, M_PI, 2.0, 0.35},
      {"+y to an occupied cell 4 cells above", column, 2, 1, M_PI / 2, 2.0, 0.2},
      {"all free up to the end: max_range", free60, 2, 1, 0, 1.0, 1.0},
      {"the map's edge stops it", free60, 50, 1, 0, 5.0, 0.5},
      {"an occupied start: 0", wall10, 12, 1, 0, 2.0, 0},
      {"an off-map start: 0", wall10, -5, 1, 0, 2.0, 0},
  };
  for (const RayCase& c : cases) {
    map_t* map = MapOf(c.picture, 0.05);
    EXPECT_NEAR(map_calc_range(map, CentreX(map, c.start_i), CentreY(map, c.start_j), c.heading,
                               c.max_range),
                c.expected, 1e-9)
        << c.name;
    map_free(map);
  }
}

TEST(MapCalcRange, AStartOrHeadingThatIsNoNumberIsOffTheMap) {
  map_t* map = MapOf({std::string(20, '.'), std::string(20, '.')}, 0.05);
  const double bad[] = {kNaN, kInf, -kInf};
  for (double v : bad) {
    EXPECT_EQ(map_calc_range(map, v, 0, 0, 0.5), 0) << v;
    EXPECT_EQ(map_calc_range(map, 0, v, 0, 0.5), 0) << v;
    EXPECT_EQ(map_calc_range(map, 0, 0, v, 0.5), 0) << v;
    EXPECT_EQ(map_calc_range(map, 0, 0, 0, v), 0) << v;
  }
  // Far off the map, but a number: off the map, not an overflow.
  EXPECT_EQ(map_calc_range(map, 1e300, -1e300, 0.3, 1e300), 0);
  map_free(map);
}

// From a cell corner the two ways of stepping pass different cells along a
// diagonal: stepping along x meets the occupied cell right of the start,
// stepping along y passes above it.
TEST(MapCalcRange, ExactlyFortyFiveDegreesStepsAlongY) {
  Picture rows(16, std::string(16, '.'));
  rows[16 - 1 - 8][9] = '#';  // cell (9, 8), right of the start cell (8, 8)
  map_t* map = MapOf(rows, 0.25);
  double corner = -0.125;  // the lower left corner of cell (8, 8)
  EXPECT_EQ(map_calc_range(map, corner, corner, M_PI / 4, 1.0), 1.0);
  EXPECT_EQ(map_calc_range(map, corner, corner, 45 * M_PI / 180, 1.0), 1.0);
  // A little less than 45 degrees steps along x.
  EXPECT_NEAR(map_calc_range(map, corner, corner, 44 * M_PI / 180, 1.0), 0.25, 1e-12);
  map_free(map);
}

}  // namespace
