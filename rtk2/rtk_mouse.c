/* Dragging figures, panning and zooming, on the scene alone. */
#include "rtk2/rtk_mouse.h"

#include <math.h>

#include "rtk_scene.h"

void rtk_canvas_to_world(rtk_canvas_t* canvas, double px, double py, double* x, double* y) {
  rtk_scene_to_world(canvas->scene, px, py, x, y);
}

void rtk_mouse_press(rtk_canvas_t* canvas, int button, double x, double y) {
  rtk_scene_t* s = canvas->scene;
  /* While a drag or pan runs, another press is ignored, so the held figure and press point stay
     fixed until release. */
  if (button != 1 || s->mode != RTK_MOUSE_IDLE) return;
  s->press_x = x;
  s->press_y = y;
  struct rtk_fig* f = rtk_scene_pick(s, x, y);
  if (f) {
    s->mode = RTK_MOUSE_DRAG;
    s->held = f;
    /* The origin at the press is kept so that each motion applies the whole travel to it; rounding
       does not add up over many events. */
    s->held_x = f->ox;
    s->held_y = f->oy;
    f->selected = 1;
  } else if (s->movemask & 1) {
    s->mode = RTK_MOUSE_PAN;
  }
}

void rtk_mouse_motion(rtk_canvas_t* canvas, double x, double y) {
  rtk_scene_t* s = canvas->scene;
  double dx = x - s->press_x, dy = y - s->press_y;
  if (!isfinite(dx) || !isfinite(dy)) return;
  if (s->mode == RTK_MOUSE_DRAG && s->held) {
    struct rtk_fig* f = s->held;
    double pa = 0, px, py;
    if (f->parent) rtk_scene_fig_pose(f->parent, &px, &py, &pa);
    double c = cos(pa), sn = sin(pa);
    /* The travel is turned by minus the parent's angle. With a parent at 90 degrees, moving 1 m
       along world x changes the origin by (0, -1). */
    rtk_fig_origin(f, s->held_x + c * dx + sn * dy, s->held_y - sn * dx + c * dy, f->oa);
  } else if (s->mode == RTK_MOUSE_PAN) {
    /* The pressed world point stays under the pointer. */
    s->ox -= dx;
    s->oy -= dy;
    s->changed = 1;
  }
}

void rtk_mouse_release(rtk_canvas_t* canvas, int button, double x, double y) {
  rtk_scene_t* s = canvas->scene;
  if (button != 1 || s->mode == RTK_MOUSE_IDLE) return;
  /* The final position counts even if no motion event came before the release. */
  rtk_mouse_motion(canvas, x, y);
  if (s->held) s->held->selected = 0;
  s->held = NULL;
  s->mode = RTK_MOUSE_IDLE;
}

void rtk_mouse_wheel(rtk_canvas_t* canvas, int steps, double x, double y) {
  rtk_scene_t* s = canvas->scene;
  if (!(s->movemask & 2) || steps == 0 || !isfinite(x) || !isfinite(y)) return;
  double k = pow(1.25, -steps);
  s->sx *= k;
  s->sy *= k;
  /* The point keeps its pixel because its distance from the origin shrinks with the scale. One
     step in gives k = 0.8: with x = 10 and ox = 0 the origin moves to 2, and 8 m at 0.8 of the
     scale span the same pixels. */
  s->ox = x - (x - s->ox) * k;
  s->oy = y - (y - s->oy) * k;
  s->changed = 1;
}
