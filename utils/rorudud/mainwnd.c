/* The viewer's main window: canvas, menus, grids, view frame and capture
 * (see mainwnd.h). */
#include "mainwnd.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* The background grids: 500 m square about the world origin, the fine one
 * drawn first and the coarse one over it. */
#define GRID_EXTENT 500.0
#define GRID_FINE_COLOR 0xe0e0e0
#define GRID_COARSE_COLOR 0xc0c0c0

/* Adds both grids to the figure without clearing it, so a caller that replaces a grid must clear
   first. The colour is set before each grid because it applies to what is drawn next. */
static void draw_grid(mainwnd_t* wnd, double fine, double coarse) {
  rtk_fig_color_rgb32(wnd->grid_fig, GRID_FINE_COLOR);
  rtk_fig_grid(wnd->grid_fig, 0, 0, GRID_EXTENT, GRID_EXTENT, fine);
  rtk_fig_color_rgb32(wnd->grid_fig, GRID_COARSE_COLOR);
  rtk_fig_grid(wnd->grid_fig, 0, 0, GRID_EXTENT, GRID_EXTENT, coarse);
}

mainwnd_t* mainwnd_create(rtk_app_t* app, const char* host, int port) {
  /* The zeroed record starts every pointer as NULL and every counter at 0. */
  mainwnd_t* wnd = calloc(1, sizeof *wnd);
  if (!wnd) return NULL;
  wnd->canvas = rtk_canvas_create(app);
  if (!wnd->canvas) {
    free(wnd);
    return NULL;
  }
  wnd->host = host;
  wnd->port = port;

  rtk_canvas_movemask(wnd->canvas, 3);
  rtk_canvas_size(wnd->canvas, 320, 240);
  /* At 0.02 m per pixel the 320 x 240 canvas first shows 6.4 x 4.8 m, centred on the world origin. */
  rtk_canvas_scale(wnd->canvas, 0.02, 0.02);
  rtk_canvas_origin(wnd->canvas, 0, 0);

  char title[128];
  /* A long host name is cut to fit: the title holds at most 127 characters. */
  snprintf(title, sizeof title, "RoruduDiewer %s:%d", host, port);
  rtk_canvas_title(wnd->canvas, title);

  wnd->file_menu = rtk_menu_create(wnd->canvas, "File");
  wnd->stills_menu = rtk_menu_create_sub(wnd->file_menu, "Capture stills");
  wnd->movie_menu = rtk_menu_create_sub(wnd->file_menu, "Capture movie");
  wnd->exit_item = rtk_menuitem_create(wnd->file_menu, "Exit", 0);
  wnd->stills_jpeg_item = rtk_menuitem_create(wnd->stills_menu, "JPEG format", 1);
  wnd->stills_ppm_item = rtk_menuitem_create(wnd->stills_menu, "PPM format", 1);
  wnd->stills_series = 0;
  wnd->stills_frame = 0;
  wnd->movie_x1_item = rtk_menuitem_create(wnd->movie_menu, "Speed x1", 1);
  wnd->movie_x2_item = rtk_menuitem_create(wnd->movie_menu, "Speed x2", 1);
  wnd->movie_count = 0;

  wnd->view_menu = rtk_menu_create(wnd->canvas, "View");
  wnd->rotate_item = rtk_menuitem_create(wnd->view_menu, "Rotate", 1);
  wnd->grid_1m_item = rtk_menuitem_create(wnd->view_menu, "Grid 1 m", 1);
  wnd->grid_10m_item = rtk_menuitem_create(wnd->view_menu, "Grid 10 m", 1);
  wnd->grid_2ft_item = rtk_menuitem_create(wnd->view_menu, "Grid 2 feet", 1);
  wnd->ego_item = rtk_menuitem_create(wnd->view_menu, "Frame egocentric", 1);

  wnd->device_menu = rtk_menu_create(wnd->canvas, "Devices");

  wnd->grid_fig = rtk_fig_create(wnd->canvas, NULL, -90);
  wnd->robot_fig = rtk_fig_create(wnd->canvas, NULL, 0);

  /* These checks must agree with the grid drawn below: "Grid 1 m" is the one checked, matching
     spacings 1.0 and 10.0. */
  rtk_menuitem_check(wnd->rotate_item, 0);
  rtk_menuitem_check(wnd->grid_1m_item, 1);
  rtk_menuitem_check(wnd->grid_10m_item, 0);
  rtk_menuitem_check(wnd->grid_2ft_item, 0);
  rtk_menuitem_check(wnd->ego_item, 1);

  /* The first grid is drawn here because update_grid acts only on an item the user has chosen. */
  draw_grid(wnd, 1.0, 10.0);
  return wnd;
}

/* Accepts NULL. Releases in reverse order of dependence: items before the menus that hold them,
   figures before their canvas, and the record last. */
void mainwnd_destroy(mainwnd_t* wnd) {
  if (!wnd) return;
  rtk_menuitem_t* items[] = {wnd->exit_item,     wnd->stills_jpeg_item, wnd->stills_ppm_item,
                             wnd->movie_x1_item, wnd->movie_x2_item,    wnd->rotate_item,
                             wnd->grid_1m_item,  wnd->grid_10m_item,    wnd->grid_2ft_item,
                             wnd->ego_item};
  for (size_t i = 0; i < sizeof items / sizeof items[0]; i++) rtk_menuitem_destroy(items[i]);
  /* The two capture submenus stand before the File menu, their parent, so that they are destroyed
     first. */
  rtk_menu_t* menus[] = {wnd->stills_menu, wnd->movie_menu, wnd->file_menu, wnd->view_menu,
                         wnd->device_menu};
  for (size_t i = 0; i < sizeof menus / sizeof menus[0]; i++) rtk_menu_destroy(menus[i]);
  rtk_fig_destroy(wnd->robot_fig);
  rtk_fig_destroy(wnd->grid_fig);
  rtk_canvas_destroy(wnd->canvas);
  free(wnd);
}

/* One still format: its switch and, while it is on, one image per cycle. */
static void update_stills(mainwnd_t* wnd, rtk_menuitem_t* item, rtk_menuitem_t* other,
                          const char* pattern, int format) {
  if (rtk_menuitem_isactivated(item)) {
    if (rtk_menuitem_ischecked(item)) {
      /* Counted up before use, so the first series is 1. The frame number is not reset: after
         three stills in series 1, the next series starts with 002-0003. */
      wnd->stills_series++;
      /* Disabling the other format while this one is on keeps the user from running both at once. */
      rtk_menuitem_enable(other, 0);
    } else {
      rtk_menuitem_enable(other, 1);
    }
  }
  /* Tested apart from the activation, so the first still is saved in the very cycle that switches
     the format on, and one more in each later cycle until it is unchecked. */
  if (rtk_menuitem_ischecked(item)) {
    char name[1024];
    /* The pattern must take two ints, series then frame. The frame number advances here, whether
       or not the export succeeds. */
    snprintf(name, sizeof name, pattern, wnd->stills_series, wnd->stills_frame++);
    printf("saving [%s]\n", name);
    rtk_canvas_export_image(wnd->canvas, name, format);
  }
}

/* One movie speed: its switch and, while it is on, one frame per cycle. */
static void update_movie(mainwnd_t* wnd, rtk_menuitem_t* item, rtk_menuitem_t* other,
                         double speed) {
  if (rtk_menuitem_isactivated(item)) {
    if (rtk_menuitem_ischecked(item)) {
      char name[1024];
      /* The number is taken before it is counted up, so the first movie is rorudud-000.mpg. Both
         speeds share the counter, so their files do not collide within a run. */
      snprintf(name, sizeof name, "rorudud-%03d.mpg", wnd->movie_count++);
      rtk_canvas_movie_start(wnd->canvas, name, 10.0, speed);
      rtk_menuitem_enable(other, 0);
    } else {
      rtk_canvas_movie_stop(wnd->canvas);
      rtk_menuitem_enable(other, 1);
    }
  }
  /* Comes after the switch: a movie started above gets its first frame in the same cycle, and one
     just stopped gets no more, since its item is then unchecked. */
  if (rtk_menuitem_ischecked(item)) rtk_canvas_movie_frame(wnd->canvas);
}

void mainwnd_update_export(mainwnd_t* wnd) {
  update_stills(wnd, wnd->stills_jpeg_item, wnd->stills_ppm_item, "orvik-%03d-%04d.jpg", 0);
  update_stills(wnd, wnd->stills_ppm_item, wnd->stills_jpeg_item, "rorudud-%03d-%04d.ppm", 1);
  update_movie(wnd, wnd->movie_x1_item, wnd->movie_x2_item, 1.0);
  update_movie(wnd, wnd->movie_x2_item, wnd->movie_x1_item, 2.0);
}

/* One grid item: when it was chosen, the grid is cleared and, when the item
 * is now checked, drawn anew with the other two unchecked. Those unchecks
 * are the program's, not activations, so they clear nothing again. */
static void update_grid(mainwnd_t* wnd, rtk_menuitem_t* item, double fine, double coarse,
                        rtk_menuitem_t* other1, rtk_menuitem_t* other2) {
  /* Without a choice in this cycle the figure is left alone, so the grid is not rebuilt every
     cycle. */
  if (!rtk_menuitem_isactivated(item)) return;
  rtk_fig_clear(wnd->grid_fig);
  /* Choosing the grid already shown unchecks it, and the cleared figure then leaves the view
     without a grid. */
  if (!rtk_menuitem_ischecked(item)) return;
  draw_grid(wnd, fine, coarse);
  rtk_menuitem_check(other1, 0);
  rtk_menuitem_check(other2, 0);
}

int mainwnd_update(mainwnd_t* wnd) {
  /* Both end conditions are tested first, so the last cycle neither captures nor renders anything. */
  if (rtk_canvas_isclosed(wnd->canvas)) return 1;
  if (rtk_menuitem_isactivated(wnd->exit_item)) return 1;

  mainwnd_update_export(wnd);

  /* While the item is checked, the robot's frame is put back at the world origin every cycle,
     replacing any origin it had. */
  if (rtk_menuitem_ischecked(wnd->ego_item)) rtk_fig_origin(wnd->robot_fig, 0, 0, 0);
  if (rtk_menuitem_isactivated(wnd->rotate_item))
    rtk_fig_origin(wnd->robot_fig, 0, 0, rtk_menuitem_ischecked(wnd->rotate_item) ? M_PI / 2 : 0);

  update_grid(wnd, wnd->grid_1m_item, 1.0, 10.0, wnd->grid_10m_item, wnd->grid_2ft_item);
  update_grid(wnd, wnd->grid_10m_item, 10.0, 100.0, wnd->grid_1m_item, wnd->grid_2ft_item);
  /* In metres, 0.6096 is 2 feet and 0.1016 is 4 inches, so six fine cells span one coarse cell;
     the two metric grids have ten. */
  update_grid(wnd, wnd->grid_2ft_item, 0.1016, 0.6096, wnd->grid_10m_item, wnd->grid_1m_item);

  /* Rendering comes last so that changes to the frame and the grid made above show in this same
     cycle. */
  rtk_canvas_render(wnd->canvas);
  return 0;
}
