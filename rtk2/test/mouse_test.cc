// Dragging figures, panning and zooming: the world-coordinate logic, and
// real pointer events through the X server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "dravex_test/wait.h"
#include "gui_fixture.h"
#include "rtk2/rtk_mouse.h"

namespace {

using dravex_test::Scene;
using rtk_test::CanvasTest;

class MouseTest : public CanvasTest {
 protected:
  rtk_fig_t* Draggable(int layer, double x, double y, int color) {
    rtk_fig_t* f = rtk_fig_create(canvas, nullptr, layer);
    rtk_fig_origin(f, x, y, 0);
    rtk_fig_movemask(f, 1);
    rtk_fig_color_rgb32(f, color);
    rtk_fig_rectangle(f, 0, 0, 0, 0.4, 0.4, 1);
    return f;
  }
  void Origin(rtk_fig_t* f, double* x, double* y) {
    double a;
    rtk_fig_get_origin(f, x, y, &a);
  }
};

TEST_F(MouseTest, DragMovesTheOriginAndSelectsWhileHeld) {
  rtk_canvas_movemask(canvas, 3);
  rtk_fig_t* f = Draggable(0, 0, 0, 0xff0000);
  EXPECT_EQ(rtk_fig_mouse_selected(f), 0);
  rtk_mouse_press(canvas, 1, 0, 0);
  EXPECT_EQ(rtk_fig_mouse_selected(f), 1);
  rtk_mouse_motion(canvas, 0.5, 0.25);
  EXPECT_EQ(rtk_fig_mouse_selected(f), 1);
  rtk_mouse_motion(canvas, 1, 0.5);
  rtk_mouse_release(canvas, 1, 1, 0.5);
  EXPECT_EQ(rtk_fig_mouse_selected(f), 0);
  double x, y;
  Origin(f, &x, &y);
  EXPECT_DOUBLE_EQ(x, 1);
  EXPECT_DOUBLE_EQ(y, 0.5);
  Scene s = Dump();
  EXPECT_EQ(s.ox, 0);  // the view stayed
  EXPECT_EQ(s.oy, 0);
  // Later motion without a press moves nothing.
  rtk_mouse_motion(canvas, 3, 3);
  Origin(f, &x, &y);
  EXPECT_DOUBLE_EQ(x, 1);
}

TEST_F(MouseTest, PressPicksTheTopmostDraggableWithinThreePixels) {
  rtk_fig_t* low = Draggable(1, 0, 0, 0xff0000);
  rtk_fig_t* high = Draggable(2, 0, 0, 0x00ff00);
  rtk_fig_t* fixed = rtk_fig_create(canvas, nullptr, 3);
  rtk_fig_rectangle(fixed, 0, 0, 0, 1, 1, 1);  // not draggable: ignored
  rtk_mouse_press(canvas, 1, 0.1, 0.1);
  EXPECT_EQ(rtk_fig_mouse_selected(high), 1);
  EXPECT_EQ(rtk_fig_mouse_selected(low), 0);
  rtk_mouse_release(canvas, 1, 0.1, 0.1);

  // A line is taken up to 3 pixels (0.06 m) away.
  rtk_fig_t* line = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_movemask(line, 1);
  rtk_fig_line(line, 2, -1, 2, 1);
  rtk_mouse_press(canvas, 1, 2.05, 0);
  EXPECT_EQ(rtk_fig_mouse_selected(line), 1);
  rtk_mouse_release(canvas, 1, 2.05, 0);
  rtk_mouse_press(canvas, 1, 2.1, 0);
  EXPECT_EQ(rtk_fig_mouse_selected(line), 0);
  rtk_mouse_release(canvas, 1, 2.1, 0);

  // Hidden figures cannot be taken.
  rtk_fig_show(high, 0);
  rtk_fig_show(low, 0);
  rtk_mouse_press(canvas, 1, 0, 0);
  EXPECT_EQ(rtk_fig_mouse_selected(high) + rtk_fig_mouse_selected(low), 0);
  rtk_mouse_release(canvas, 1, 0, 0);
}

TEST_F(MouseTest, DragMovesAChildInItsParentsFrame) {
  rtk_fig_t* parent = rtk_fig_create(canvas, nullptr, 0);
  rtk_fig_origin(parent, 0, 0, M_PI / 2);
  rtk_fig_t* child = rtk_fig_create(canvas, parent, 0);
  rtk_fig_origin(child, 1, 0, 0);
  rtk_fig_movemask(child, 1);
  rtk_fig_rectangle(child, 0, 0, 0, 0.4, 0.4, 1);
  rtk_mouse_press(canvas, 1, 0, 1);  // the child is at world (0, 1)
  ASSERT_EQ(rtk_fig_mouse_selected(child), 1);
  rtk_mouse_release(canvas, 1, 0, 2);
  double x, y;
  Origin(child, &x, &y);
  EXPECT_NEAR(x, 2, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
}

TEST_F(MouseTest, EmptyCanvasPansAndTheWheelZooms) {
  rtk_fig_t* f = Draggable(0, 0, 0, 0xff0000);
  rtk_canvas_movemask(canvas, 1);
  // The pointer's pixels as the window's handlers turn them into world
  // points, with the view of the moment: 50 px right, 25 px down.
  double x, y;
  rtk_canvas_to_world(canvas, 260, 20, &x, &y);
  EXPECT_DOUBLE_EQ(x, 2);
  EXPECT_DOUBLE_EQ(y, 2);
  rtk_mouse_press(canvas, 1, x, y);
  EXPECT_EQ(rtk_fig_mouse_selected(f), 0);
  rtk_canvas_to_world(canvas, 285, 33, &x, &y);
  rtk_mouse_motion(canvas, x, y);
  rtk_canvas_to_world(canvas, 310, 45, &x, &y);
  rtk_mouse_motion(canvas, x, y);
  rtk_canvas_to_world(canvas, 310, 45, &x, &y);
  EXPECT_DOUBLE_EQ(x, 2);  // the pressed point stays under the pointer
  EXPECT_DOUBLE_EQ(y, 2);
  rtk_mouse_release(canvas, 1, x, y);
  Scene s = Dump();
  EXPECT_DOUBLE_EQ(s.ox, -1);
  EXPECT_DOUBLE_EQ(s.oy, 0.5);
  Origin(f, &x, &y);
  EXPECT_EQ(x, 0);
  // Without bit 2 the wheel does nothing; with it, 1.25 per step about the
  // pointer.
  rtk_mouse_wheel(canvas, 1, 0, 0);
  EXPECT_DOUBLE_EQ(Dump().sx, 0.02);
  rtk_canvas_movemask(canvas, 2);
  rtk_canvas_origin(canvas, 0, 0);
  rtk_mouse_wheel(canvas, 1, 1, 0);
  s = Dump();
  EXPECT_DOUBLE_EQ(s.sx, 0.016);
  EXPECT_DOUBLE_EQ(s.sy, 0.016);
  EXPECT_DOUBLE_EQ(s.ox, 0.2);  // world x 1 stays under the pointer
  rtk_mouse_wheel(canvas, -2, 1, 0);
  EXPECT_NEAR(Dump().sx, 0.025, 1e-15);
  // Without bit 1 the left button on empty canvas pans nothing.
  rtk_canvas_origin(canvas, 0, 0);
  rtk_mouse_press(canvas, 1, 2, 2);
  rtk_mouse_release(canvas, 1, 3, 3);
  EXPECT_EQ(Dump().ox, 0);
}

TEST_F(MouseTest, RealPointerEventsDragAFigure) {
  rtk_canvas_movemask(canvas, 3);
  rtk_fig_t* f = Draggable(0, 0, 0, 0xff0000);
  rtk_canvas_render(canvas);
  Scene s;
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    Pump();
    s = Dump();
    return s.screen_x >= 0 && gdk_window_is_viewable(canvas->canvas->window);
  }));
  int x = s.screen_x + 160, y = s.screen_y + 120;
  std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                    " mousedown 1 mousemove " + std::to_string(x + 25) + " " +
                    std::to_string(y) + " mousemove " + std::to_string(x + 50) + " " +
                    std::to_string(y) + " mouseup 1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  double fx = 0, fy = 0;
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    Pump();
    Origin(f, &fx, &fy);
    return std::fabs(fx - 1) < 1e-9 && rtk_fig_mouse_selected(f) == 0;
  })) << fx << " " << fy;
  EXPECT_NEAR(fy, 0, 1e-9);
}

}  // namespace
