/* rtk2: the GUI toolkit of the viewer, over GTK+ 2.
 *
 * An application holds canvases and table windows. A canvas is a window
 * with a menu bar over a drawing area that shows figures in world
 * coordinates: metres, y up, angles in radians counter-clockwise, colours
 * 0xRRGGBB. The world point given as the canvas origin sits at the drawing
 * area's centre pixel, and world points fall on pixel centres.
 *
 * A figure carries shapes in its own frame and is placed by an origin
 * (x, y, angle) in its parent's frame, or in the world frame without a
 * parent. Figures draw in the order of their layers, higher over lower;
 * figures of one layer draw in the order of their creation.
 *
 * Everything runs in one thread. GTK events are handled by rtk_app_pump;
 * menus and mouse-driven state are polled by the program between pumps. */
#ifndef RTK2_RTK_H
#define RTK2_RTK_H

#include <stdio.h>

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

struct rtk_canvas;
struct rtk_table;
struct rtk_scene;

/* The application. */
typedef struct rtk_app {
  struct rtk_canvas* canvases; /* every canvas made with this application */
  struct rtk_table* tables;    /* head of the list of table windows */
} rtk_app_t;

/* A window with a menu bar and a drawing area. */
typedef struct rtk_canvas {
  struct rtk_canvas* next;
  struct rtk_canvas* prev;
  rtk_app_t* app;
  GtkWidget* frame;    /* the top-level window */
  GtkWidget* layout;   /* a vertical box: the menu bar over the drawing area */
  GtkWidget* menu_bar;
  GtkWidget* canvas;   /* the drawing area */
  int destroyed;       /* 1 once GTK has destroyed the window */
  struct rtk_scene* scene; /* figures, view, mouse state and pixels */
} rtk_canvas_t;

/* A figure; its fields are the toolkit's own. */
typedef struct rtk_fig rtk_fig_t;

/* Application. */

/* Initialises GTK from the command line; -1 when no display can be opened. */
int rtk_init(int* argc, char*** argv);
rtk_app_t* rtk_app_create(void);
void rtk_app_destroy(rtk_app_t* app);
/* Handles the pending GTK events without waiting for new ones. */
void rtk_app_pump(rtk_app_t* app);

/* Canvas. */

rtk_canvas_t* rtk_canvas_create(rtk_app_t* app);
/* Destroys the window, when GTK has not yet, and every figure left on it. */
void rtk_canvas_destroy(rtk_canvas_t* canvas);
void rtk_canvas_size(rtk_canvas_t* canvas, int width, int height);
void rtk_canvas_get_size(rtk_canvas_t* canvas, int* width, int* height);
/* Metres per pixel. */
void rtk_canvas_scale(rtk_canvas_t* canvas, double sx, double sy);
void rtk_canvas_get_scale(rtk_canvas_t* canvas, double* sx, double* sy);
/* The world point shown at the centre of the drawing area. */
void rtk_canvas_origin(rtk_canvas_t* canvas, double x, double y);
void rtk_canvas_title(rtk_canvas_t* canvas, const char* title);
/* Bit 1: the left button drags the view or a movable figure; bit 2: the
 * wheel zooms. */
void rtk_canvas_movemask(rtk_canvas_t* canvas, int mask);
/* Non-zero once the window has been closed. */
int rtk_canvas_isclosed(rtk_canvas_t* canvas);
/* Redraws the figures when something changed since the last render, and
 * shows the result in the window. */
void rtk_canvas_render(rtk_canvas_t* canvas);
/* Writes the last render: format 0 JPEG, 1 binary PPM. 0 or -1. */
int rtk_canvas_export_image(rtk_canvas_t* canvas, const char* filename, int format);
/* Writes a text description of the canvas, its figures, their shapes and
 * its menus, for tests. */
void rtk_canvas_dump(rtk_canvas_t* canvas, FILE* out);

/* Movie capture; this build has none. */
int rtk_canvas_movie_start(rtk_canvas_t* canvas, const char* filename, double fps, double speed);
void rtk_canvas_movie_frame(rtk_canvas_t* canvas);
void rtk_canvas_movie_stop(rtk_canvas_t* canvas);

/* Figures. */

rtk_fig_t* rtk_fig_create(rtk_canvas_t* canvas, rtk_fig_t* parent, int layer);
/* Frees the figure; its children stay, placed in the world frame. */
void rtk_fig_destroy(rtk_fig_t* fig);
void rtk_fig_origin(rtk_fig_t* fig, double x, double y, double a);
void rtk_fig_get_origin(rtk_fig_t* fig, double* x, double* y, double* a);
void rtk_fig_show(rtk_fig_t* fig, int show);
void rtk_fig_clear(rtk_fig_t* fig);
/* Colour and line width (pixels) of the shapes added afterwards. */
void rtk_fig_color_rgb32(rtk_fig_t* fig, int color);
void rtk_fig_linewidth(rtk_fig_t* fig, int width);
/* 1: the user may drag the figure with the left button. */
void rtk_fig_movemask(rtk_fig_t* fig, int mask);
/* Non-zero while the user holds the figure. */
int rtk_fig_mouse_selected(rtk_fig_t* fig);

/* Shapes. ox, oy, oa place a shape in its figure; sx, sy are full extents. */
void rtk_fig_line(rtk_fig_t* fig, double x1, double y1, double x2, double y2);
/* A line of the given length centred on (x, y) along angle a. */
void rtk_fig_line_ex(rtk_fig_t* fig, double x, double y, double a, double length);
void rtk_fig_rectangle(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                       int filled);
void rtk_fig_ellipse(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                     int filled);
/* The arc from angle `from` counter-clockwise to `to`. */
void rtk_fig_ellipse_arc(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                         double from, double to);
void rtk_fig_polygon(rtk_fig_t* fig, double ox, double oy, double oa, int count,
                     double points[][2], int filled);
/* An arrow from (ox, oy) along oa; its head is two lines at 30 degrees. */
void rtk_fig_arrow(rtk_fig_t* fig, double ox, double oy, double oa, double length, double head);
/* Lines every `spacing` metres through (ox, oy), over width x height. */
void rtk_fig_grid(rtk_fig_t* fig, double ox, double oy, double width, double height,
                  double spacing);
/* Horizontal text; the first line's baseline starts at the point. */
void rtk_fig_text(rtk_fig_t* fig, double ox, double oy, double oa, const char* text);
/* width x height pixels of bpp 8 (grey), 16 (RGB565), 24 (RGB) or 32 (RGBA),
 * row 0 at the bottom, `scale` metres per pixel, centred on (ox, oy). The
 * pixels are copied. The mask is unused. */
void rtk_fig_image(rtk_fig_t* fig, double ox, double oy, double oa, double scale, int width,
                   int height, int bpp, void* image, void* mask);

/* Menus: activations are recorded for the program to poll. */

typedef struct rtk_menu {
  rtk_canvas_t* canvas;
  GtkWidget* item; /* the item carrying the menu's label */
  GtkWidget* menu; /* the menu attached to it */
} rtk_menu_t;

typedef struct rtk_menuitem {
  rtk_menu_t* menu;
  GtkWidget* item;
  int activated; /* 1 after an activation nobody has read yet */
  int checkitem; /* 1 for a check item */
  int checked;   /* the cached check state */
  void (*callback)(struct rtk_menuitem* item);
} rtk_menuitem_t;

rtk_menu_t* rtk_menu_create(rtk_canvas_t* canvas, const char* label);
rtk_menu_t* rtk_menu_create_sub(rtk_menu_t* parent, const char* label);
void rtk_menu_destroy(rtk_menu_t* menu);
rtk_menuitem_t* rtk_menuitem_create(rtk_menu_t* menu, const char* label, int check);
void rtk_menuitem_destroy(rtk_menuitem_t* item);
void rtk_menuitem_set_callback(rtk_menuitem_t* item, void (*callback)(rtk_menuitem_t* item));
int rtk_menuitem_isactivated(rtk_menuitem_t* item);
void rtk_menuitem_check(rtk_menuitem_t* item, int check);
int rtk_menuitem_ischecked(rtk_menuitem_t* item);
int rtk_menuitem_enable(rtk_menuitem_t* item, int enable);
/* The "activate" handler of every item. */
void rtk_on_activate(GtkWidget* widget, rtk_menuitem_t* item);

/* Table windows of labelled integer spin buttons. */

typedef struct rtk_tableitem rtk_tableitem_t;

typedef struct rtk_table {
  struct rtk_table* next;
  struct rtk_table* prev;
  rtk_app_t* app;
  GtkWidget* window;
  GtkWidget* table;
  int destroyed;
  int row_count;
  int row_capacity;
  rtk_tableitem_t* items;
} rtk_table_t;

struct rtk_tableitem {
  struct rtk_tableitem* next;
  struct rtk_tableitem* prev;
  rtk_table_t* table;
  GtkWidget* label;
  GtkAdjustment* adjustment;
  GtkWidget* spin;
  double value;
};

rtk_table_t* rtk_table_create(rtk_app_t* app, int width, int height);
void rtk_table_destroy(rtk_table_t* table);
void rtk_table_on_destroy(GtkWidget* widget, rtk_table_t* table);
rtk_tableitem_t* rtk_tableitem_create_int(rtk_table_t* table, const char* label, int low,
                                          int high);
void rtk_tableitem_set_int(rtk_tableitem_t* item, int value);
int rtk_tableitem_get_int(rtk_tableitem_t* item);

/* A damage region, kept as one bounding rectangle in GdkRectangle's layout. */

typedef struct rtk_region {
  int x, y, width, height;
} rtk_region_t;

rtk_region_t* rtk_region_create(void);
void rtk_region_destroy(rtk_region_t* region);
void rtk_region_set_empty(rtk_region_t* region);
void rtk_region_set_union(rtk_region_t* region, const rtk_region_t* other);
/* Joins the rectangle of the inclusive corner pixels (ax, ay) and (bx, by). */
void rtk_region_set_union_rect(rtk_region_t* region, int ax, int ay, int bx, int by);
void rtk_region_get_brect(const rtk_region_t* region, GdkRectangle* rect);
int rtk_region_test_empty(const rtk_region_t* region);
int rtk_region_test_intersect(const rtk_region_t* a, const rtk_region_t* b);

#ifdef __cplusplus
}
#endif

#endif
