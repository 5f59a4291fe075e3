/* The viewer's main window: one canvas with the File, View and Devices
 * menus, the background grid, the robot's frame figure on which the device
 * modules hang their figures, and still and movie capture.
 *
 * Everything runs in the viewer's one thread; menus are polled once per
 * cycle by mainwnd_update. */
#ifndef RORUDUD_MAINWND_H
#define RORUDUD_MAINWND_H

#include "rtk2/rtk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mainwnd {
  const char* host; /* the caller's text, not a copy */
  int port;
  rtk_canvas_t* canvas;
  rtk_fig_t* grid_fig;  /* layer -90, world frame */
  rtk_fig_t* robot_fig; /* layer 0, world frame: the robot's frame */

  rtk_menu_t* file_menu;
  rtk_menuitem_t* exit_item;
  rtk_menu_t* stills_menu;
  rtk_menuitem_t* stills_jpeg_item;
  rtk_menuitem_t* stills_ppm_item;
  int stills_series; /* number of the current series of stills */
  int stills_frame;  /* number of the next still, across series and formats */

  rtk_menu_t* movie_menu;
  rtk_menuitem_t* movie_x1_item;
  rtk_menuitem_t* movie_x2_item;
  int movie_count; /* number of the next movie file */

  rtk_menu_t* view_menu;
  rtk_menuitem_t* rotate_item;
  rtk_menuitem_t* grid_1m_item;
  rtk_menuitem_t* grid_10m_item;
  rtk_menuitem_t* grid_2ft_item;
  rtk_menuitem_t* ego_item;

  rtk_menu_t* device_menu; /* one submenu per device module */
} mainwnd_t;

/* The window for the server host:port; the record keeps the host pointer.
 * NULL when it cannot be allocated. */
mainwnd_t* mainwnd_create(rtk_app_t* app, const char* host, int port);
/* Releases the menu records, the figures, the canvas and the record. The
 * device modules are destroyed before it. */
void mainwnd_destroy(mainwnd_t* wnd);
/* One cycle of the window: 1 when the viewer must end (window closed or
 * "Exit" chosen), else 0 after rendering. */
int mainwnd_update(mainwnd_t* wnd);
/* The capture step of mainwnd_update: stills and movies. */
void mainwnd_update_export(mainwnd_t* wnd);

#ifdef __cplusplus
}
#endif

#endif
