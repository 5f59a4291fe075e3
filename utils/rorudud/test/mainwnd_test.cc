// The main window: its fresh state, the grids, rotation in the egocentric
// frame, stills, the movie stubs and the two ways of ending.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mainwnd.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;

// Drives the viewer's main window through its menu items and checks what comes of each click. A
// test clicks first and then runs mainwnd_update, which returns 0 while the window goes on and 1
// once it has been ended. The results are read from a dump of the canvas, from the files in the
// current directory or from captured standard output. SetUp builds a new application and window
// for each test, so no checked item or counter is carried from one test to the next.
class MainwndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp, and the test body is then skipped.
    ASSERT_EQ(rtk_init(nullptr, nullptr), 0) << "no display";
    // Files lists the current directory and expects to find just the stills there, so the scratch
    // directory has to be in place before the window can write.
    dir = std::make_unique<ScratchDir>();
    app = rtk_app_create();
    wnd = mainwnd_create(app, "localhost", 6665);
    ASSERT_NE(wnd, nullptr);
  }
  void TearDown() override {
    // The window goes before the application it was created in, and the directory last, once
    // nothing can write to it.
    mainwnd_destroy(wnd);
    rtk_app_destroy(app);
    dir.reset();
  }
  Scene Dump() { return Scene::Of(wnd->canvas); }
  // The files the window wrote.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    DIR* d = opendir(".");
    // Names with a leading dot are skipped, which also drops the "." and ".." entries.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so the names are sorted before they are compared with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The grid spacings drawn, with their colours.
  std::vector<std::pair<uint32_t, double>> Grids() {
    std::vector<std::pair<uint32_t, double>> out;
    Scene s = Dump();
    const SceneFigure* g = GridFigure(s);
    // With no grid figure the list stays empty, which is what a test expects when the last grid
    // item is unchecked.
    if (!g) return out;
    for (const SceneShape& sh : g->shapes) {
      EXPECT_EQ(sh.kind, "grid");
      // The expected last value is the shape's own, so this checks the first four only and leaves
      // the spacing to the caller.
      EXPECT_EQ(sh.params, (std::vector<double>{0, 0, 500, 500, sh.params.back()}));
      out.push_back({sh.color, sh.params.back()});
    }
    return out;
  }

  std::unique_ptr<ScratchDir> dir;
  rtk_app_t* app = nullptr;
  mainwnd_t* wnd = nullptr;
};

using Grid = std::vector<std::pair<uint32_t, double>>;

TEST_F(MainwndTest, FreshWindow) {
  Scene s = Dump();
  EXPECT_EQ(s.title, "RoruduDiewer localhost:6665");
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 240);
  EXPECT_DOUBLE_EQ(s.sx, 0.02);
  EXPECT_DOUBLE_EQ(s.ox, 0);

  // The menu tree in the order of the dump: menus and items.
  std::vector<std::string> bar;
  // Parent 0 marks a menu of the bar. The two capture menus carry the id of File instead and are
  // left out.
  for (const auto& m : s.menus)
    if (m.parent == 0) bar.push_back(m.label);
  EXPECT_EQ(bar, (std::vector<std::string>{"File", "View", "Devices"}));
  const auto* file = s.Menu("File");
  const auto* stills = s.Menu("Capture stills");
  const auto* movie = s.Menu("Capture movie");
  // The pointers are dereferenced from here on, so a missing menu has to end the test.
  ASSERT_TRUE(file && stills && movie);
  EXPECT_EQ(stills->parent, file->id);
  EXPECT_EQ(movie->parent, file->id);
  EXPECT_LT(stills->line, movie->line);
  struct Want {
    const char* label;
    int menu;
    bool check, checked;
  };
  const Want items[] = {
      {"JPEG format", stills->id, true, false}, {"PPM format", stills->id, true, false},
      {"Speed x1", movie->id, true, false},     {"Speed x2", movie->id, true, false},
      {"Exit", file->id, false, false},         {"Rotate", s.Menu("View")->id, true, false},
      {"Grid 1 m", s.Menu("View")->id, true, true},
      {"Grid 10 m", s.Menu("View")->id, true, false},
      {"Grid 2 feet", s.Menu("View")->id, true, false},
      {"Frame egocentric", s.Menu("View")->id, true, true},
  };
  int last_line = 0;
  // The table is in menu order: each item must stand on a later line of the dump than the one
  // before it, with last_line carrying the position along.
  for (const Want& w : items) {
    const auto* it = s.Item(w.label);
    ASSERT_NE(it, nullptr) << w.label;
    EXPECT_EQ(it->menu, w.menu) << w.label;
    EXPECT_EQ(it->check, w.check) << w.label;
    EXPECT_EQ(it->checked, w.checked) << w.label;
    EXPECT_TRUE(it->sensitive) << w.label;
    EXPECT_GT(it->line, last_line) << w.label;
    last_line = it->line;
  }
  // The Exit item comes after both submenus.
  EXPECT_GT(s.Item("Exit")->line, s.Item("Speed x2")->line);

  EXPECT_EQ(Grids(), (Grid{{0xe0e0e0, 1}, {0xc0c0c0, 10}}));
  const SceneFigure* robot = RobotFigure(s);
  ASSERT_NE(robot, nullptr);
  // The robot figure exists from the start but has nothing drawn on it without devices.
  EXPECT_EQ(robot->shapes.size(), 0u);
  EXPECT_EQ(mainwnd_update(wnd), 0);
}

TEST_F(MainwndTest, GridItemsReplaceEachOther) {
  // One update after the click swaps both the grid and the check marks, so at most one of the
  // three grid items stays checked.
  Click(wnd->grid_10m_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(Grids(), (Grid{{0xe0e0e0, 10}, {0xc0c0c0, 100}}));
  EXPECT_FALSE(rtk_menuitem_ischecked(wnd->grid_1m_item));
  EXPECT_FALSE(Dump().Item("Grid 1 m")->checked);
  // The program's uncheck of "Grid 1 m" is no activation: the grid stays.
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(Grids(), (Grid{{0xe0e0e0, 10}, {0xc0c0c0, 100}}));

  // A second click unchecks the item, and no other item takes its place, so the grid is gone
  // altogether.
  Click(wnd->grid_10m_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(Grids(), Grid{});

  Click(wnd->grid_2ft_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // Two feet are 2 x 0.3048 = 0.6096 m, and the fine lines are a sixth of that, 0.1016 m. The
  // metre grids have a ratio of ten.
  EXPECT_EQ(Grids(), (Grid{{0xe0e0e0, 0.1016}, {0xc0c0c0, 0.6096}}));
  Click(wnd->grid_1m_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(Grids(), (Grid{{0xe0e0e0, 1}, {0xc0c0c0, 10}}));
  EXPECT_FALSE(rtk_menuitem_ischecked(wnd->grid_2ft_item));
}

TEST_F(MainwndTest, RotateTurnsTheEgocentricViewForOneCycle) {
  Click(wnd->rotate_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // The dump rounds pi/2 to about 1.5708, so the comparison needs a tolerance wider than that
  // rounding.
  EXPECT_NEAR(RobotFigure(Dump())->a, M_PI / 2, 1e-5);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // The Rotate item is still checked at this point: in the egocentric frame the check alone does
  // not hold the angle beyond one update.
  EXPECT_EQ(RobotFigure(Dump())->a, 0);

  // Without the egocentric frame the rotation stays until the next click.
  Click(wnd->ego_item);
  Click(wnd->rotate_item);  // unchecks: back to 0
  EXPECT_EQ(mainwnd_update(wnd), 0);
  Click(wnd->rotate_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // The second update is the point of this half: with the egocentric frame off it must leave the
  // angle alone.
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_NEAR(RobotFigure(Dump())->a, M_PI / 2, 1e-5);
}

TEST_F(MainwndTest, StillsNumberedAcrossSeriesAndFormats) {
  Click(wnd->stills_jpeg_item);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // One still is saved per update. The first number is the series and the second the still,
  // counted from 0.
  EXPECT_EQ(out, "saving [orvik-001-0000.jpg]\nsaving [orvik-001-0001.jpg]\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"orvik-001-0000.jpg", "orvik-001-0001.jpg"}));
  for (const char* f : {"orvik-001-0000.jpg", "orvik-001-0001.jpg"})
    EXPECT_EQ(ReadFile(f).substr(0, 2), "\xff\xd8") << f;
  EXPECT_FALSE(Dump().Item("PPM format")->sensitive);

  // Unchecking ends the series, and the update after it makes the other format available again.
  Click(wnd->stills_jpeg_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_TRUE(Dump().Item("PPM format")->sensitive);
  Click(wnd->stills_ppm_item);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // The series number goes up to 002 while the still number runs on: 0000 and 0001 were JPEG, so
  // the first PPM is 0002.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "saving [rorudud-002-0002.ppm]\n");
  // The header is 3 + 8 + 4 = 15 characters long, and its size is that of the fresh window, 320 by
  // 240.
  EXPECT_EQ(ReadFile("rorudud-002-0002.ppm").substr(0, 15), "P6\n320 240\n255\n");
  EXPECT_FALSE(Dump().Item("JPEG format")->sensitive);
}

TEST_F(MainwndTest, MovieSpeedsCallTheStubs) {
  Click(wnd->movie_x1_item);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  // Two updates with the item checked print the message once, so the failure is not reported again
  // for each frame.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\rrtk error : rtk2/rtk_canvas_movie \n  movie support disabled at compile time\n");
  Scene s = Dump();
  EXPECT_TRUE(s.Item("Speed x1")->checked);
  EXPECT_FALSE(s.Item("Speed x2")->sensitive);
  EXPECT_EQ(Files(), std::vector<std::string>{});

  Click(wnd->movie_x1_item);
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_TRUE(Dump().Item("Speed x2")->sensitive);
  Click(wnd->movie_x2_item);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainwnd_update(wnd), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("movie support disabled"),
            std::string::npos);
  // The count goes up for each movie begun, one per speed here, although the stubs wrote no file.
  EXPECT_EQ(wnd->movie_count, 2);
}

// The ways of ending are plain function pointers, so the lambdas given below cannot capture
// anything. The name becomes the test's suffix.
struct EndCase {
  const char* name;
  void (*end)(mainwnd_t*);
};

class MainwndEndTest : public MainwndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MainwndEndTest, EndsBeforeCapture) {
  // Stills are switched on first so that a capture is due. The update must notice the end before
  // it, print nothing and write no file.
  Click(wnd->stills_jpeg_item);
  GetParam().end(wnd);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainwnd_update(wnd), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainwndEndTest,
    ::testing::Values(EndCase{"exit_item", [](mainwnd_t* w) { Click(w->exit_item); }},
                      EndCase{"delete_event",
                              [](mainwnd_t* w) {
                                GdkEvent* ev = gdk_event_new(GDK_DELETE);
                                // gdk_event_free drops a reference to the event's window, so the
                                // event is given one of its own.
                                ev->any.window =
                                    GDK_WINDOW(g_object_ref(w->canvas->frame->window));
                                ev->any.send_event = TRUE;
                                // The event is handed straight to GTK without passing through the
                                // queue. The loop below then works off whatever it set going.
                                gtk_main_do_event(ev);
                                gdk_event_free(ev);
                                while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
                              }}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace
