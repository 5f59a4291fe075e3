/* The canvas's mouse logic, in world coordinates. The window's GDK
 * handlers convert pointer pixels to world points and call these; tests
 * call them directly. */
#ifndef RTK2_RTK_MOUSE_H
#define RTK2_RTK_MOUSE_H

#include "rtk2/rtk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The world point under pixel (px, py) of the drawing area. */
void rtk_canvas_to_world(rtk_canvas_t* canvas, double px, double py, double* x, double* y);

/* Button 1 takes the topmost shown figure with movemask 1 within 3 pixels
 * of the point; on empty canvas it starts panning when the canvas's mask
 * has bit 1. */
void rtk_mouse_press(rtk_canvas_t* canvas, int button, double x, double y);
/* Moves the held figure's origin (in its parent's frame) by the pointer's
 * travel since the press, or pans so that the pressed point stays under the
 * pointer. */
void rtk_mouse_motion(rtk_canvas_t* canvas, double x, double y);
/* The last motion, then lets go. */
void rtk_mouse_release(rtk_canvas_t* canvas, int button, double x, double y);
/* Zooms by 1.25 per step about the point (steps > 0 in) when the canvas's
 * mask has bit 2. */
void rtk_mouse_wheel(rtk_canvas_t* canvas, int steps, double x, double y);

#ifdef __cplusplus
}
#endif

#endif
