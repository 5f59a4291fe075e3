/* The application and the canvas window: GTK widgets around the scene.
 * The drawing area shows the scene's pixels, turns pointer events into
 * world-coordinate mouse calls and follows its allocation. Once GTK has
 * destroyed the window nothing here touches GTK again. */
#include <stdlib.h>
#include <string.h>

#include "rtk2/rtk_mouse.h"
#include "rtk_private.h"
#include "rtk_scene.h"

/* gtk_init_check returns FALSE where gtk_init would end the process, so a program without a
   display gets -1 and can go on. GTK's own options are taken out of argc and argv. */
int rtk_init(int* argc, char*** argv) { return gtk_init_check(argc, argv) ? 0 : -1; }

/* The zeroed record is already a valid application with two empty lists. */
rtk_app_t* rtk_app_create(void) { return calloc(1, sizeof(rtk_app_t)); }

/* Canvases and tables may outlive their application record: they forget it. */
void rtk_app_destroy(rtk_app_t* app) {
  /* Only the back pointers are cleared; the windows stay open and their owners still destroy them.
     With app NULL, rtk_canvas_destroy skips the list head, which is freed here. */
  if (!app) return;
  for (rtk_canvas_t* c = app->canvases; c; c = c->next) c->app = NULL;
  for (rtk_table_t* t = app->tables; t; t = t->next) t->app = NULL;
  free(app);
}

void rtk_app_pump(rtk_app_t* app) {
  (void)app;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

/* Closing the window only sets the flag. The record and its scene live on until
   rtk_canvas_destroy, so the program can still ask rtk_canvas_isclosed and read sizes or scale. */
static void on_destroy(GtkWidget* widget, rtk_canvas_t* c) {
  (void)widget;
  c->destroyed = 1;
}

/* The scene's pixels as a Cairo image; they stay the scene's. */
static cairo_surface_t* pixels_surface(rtk_scene_t* s) {
  /* RGB24 holds each pixel in a native 32-bit word with the top byte unused, which is the 0xRRGGBB
     layout of the scene, so no conversion is needed. The surface borrows the buffer and must be
     gone before the scene resizes it. */
  return cairo_image_surface_create_for_data((unsigned char*)s->pixels, CAIRO_FORMAT_RGB24,
                                             s->width, s->height, s->width * 4);
}

static gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, rtk_canvas_t* c) {
  if (c->destroyed) return TRUE;
  cairo_t* cr = gdk_cairo_create(widget->window);
  /* Painting is limited to the exposed region; uncovering a corner of the window copies that
     corner alone. */
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  cairo_surface_t* surface = pixels_surface(c->scene);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  /* This drops one reference. The context still holds the surface as its source until
     cairo_destroy, and neither call frees the scene's pixels. */
  cairo_surface_destroy(surface);
  cairo_destroy(cr);
  return TRUE;
}

/* The size GTK really allocates decides the scene's size, so a window the user enlarges shows more
   world at the same scale. */
static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, rtk_canvas_t* c) {
  (void)widget;
  rtk_scene_set_size(c->scene, event->width, event->height);
  return TRUE;
}

static void pointer_world(rtk_canvas_t* c, double px, double py, double* x, double* y) {
  rtk_scene_to_world(c->scene, px, py, x, y);
}

static gboolean on_press(GtkWidget* widget, GdkEventButton* event, rtk_canvas_t* c) {
  (void)widget;
  double x, y;
  /* On a double click GDK sends a GDK_2BUTTON_PRESS in addition to the two ordinary presses, and a
     release has no such extra. */
  if (event->type != GDK_BUTTON_PRESS) return TRUE; /* not the double-click echoes */
  pointer_world(c, event->x, event->y, &x, &y);
  rtk_mouse_press(c, (int)event->button, x, y);
  return TRUE;
}

static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, rtk_canvas_t* c) {
  (void)widget;
  double x, y;
  pointer_world(c, event->x, event->y, &x, &y);
  rtk_mouse_motion(c, x, y);
  return TRUE;
}

static gboolean on_release(GtkWidget* widget, GdkEventButton* event, rtk_canvas_t* c) {
  (void)widget;
  double x, y;
  pointer_world(c, event->x, event->y, &x, &y);
  rtk_mouse_release(c, (int)event->button, x, y);
  return TRUE;
}

/* One scroll event is one zoom step; sideways directions fall through without effect. */
static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, rtk_canvas_t* c) {
  (void)widget;
  double x, y;
  pointer_world(c, event->x, event->y, &x, &y);
  if (event->direction == GDK_SCROLL_UP) rtk_mouse_wheel(c, 1, x, y);
  if (event->direction == GDK_SCROLL_DOWN) rtk_mouse_wheel(c, -1, x, y);
  return TRUE;
}

rtk_canvas_t* rtk_canvas_create(rtk_app_t* app) {
  rtk_canvas_t* c = calloc(1, sizeof *c);
  if (!c) return NULL;
  /* The scene comes first because the size request below and all the event handlers read it. */
  c->scene = rtk_scene_create();
  if (!c->scene) {
    free(c);
    return NULL;
  }
  rtk_scene_set_title(c->scene, "");
  c->app = app;
  /* New canvases go to the head of the list, so it runs from newest to oldest. A NULL app is
     accepted and leaves the canvas unlisted. */
  if (app) {
    c->next = app->canvases;
    if (app->canvases) app->canvases->prev = c;
    app->canvases = c;
  }
  c->frame = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  c->layout = gtk_vbox_new(FALSE, 0);
  c->menu_bar = gtk_menu_bar_new();
  c->canvas = gtk_drawing_area_new();
  gtk_widget_set_size_request(c->canvas, c->scene->width, c->scene->height);
  /* GDK events must be chosen before the widget is realized, hence before gtk_widget_show_all.
     Without the motion and scroll masks, dragging and zooming would receive nothing. */
  gtk_widget_set_events(c->canvas, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK |
                                       GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_SCROLL_MASK);
  gtk_box_pack_start(GTK_BOX(c->layout), c->menu_bar, FALSE, FALSE, 0);
  /* The drawing area takes all the spare room, while the menu bar above keeps its natural height. */
  gtk_box_pack_start(GTK_BOX(c->layout), c->canvas, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(c->frame), c->layout);
  /* The handlers are connected before the window is shown so that the first configure and expose
     events reach them. */
  g_signal_connect(c->frame, "destroy", G_CALLBACK(on_destroy), c);
  g_signal_connect(c->canvas, "expose-event", G_CALLBACK(on_expose), c);
  g_signal_connect(c->canvas, "configure-event", G_CALLBACK(on_configure), c);
  g_signal_connect(c->canvas, "button-press-event", G_CALLBACK(on_press), c);
  g_signal_connect(c->canvas, "motion-notify-event", G_CALLBACK(on_motion), c);
  g_signal_connect(c->canvas, "button-release-event", G_CALLBACK(on_release), c);
  g_signal_connect(c->canvas, "scroll-event", G_CALLBACK(on_scroll), c);
  gtk_widget_show_all(c->frame);
  return c;
}

void rtk_canvas_destroy(rtk_canvas_t* c) {
  if (!c) return;
  if (!c->destroyed) {
    /* With the handlers gone, destroying the frame cannot call back into a canvas that is being
       taken down; the flag is then set by hand because on_destroy no longer runs. Destroying the
       frame takes the menu bar and drawing area with it. */
    g_signal_handlers_disconnect_by_data(c->canvas, c);
    g_signal_handlers_disconnect_by_data(c->frame, c);
    gtk_widget_destroy(c->frame);
    c->destroyed = 1;
  }
  /* A canvas without a predecessor is the list head, so the application's pointer moves on. If the
     application has gone, only the neighbours are joined. */
  if (c->prev)
    c->prev->next = c->next;
  else if (c->app)
    c->app->canvases = c->next;
  if (c->next) c->next->prev = c->prev;
  rtk_scene_destroy(c->scene);
  free(c);
}

void rtk_canvas_size(rtk_canvas_t* c, int width, int height) {
  /* A size the scene refuses leaves the window as it was. On a closed canvas the scene still takes
     the new size, but no widget is touched. */
  if (rtk_scene_set_size(c->scene, width, height) != 0 || c->destroyed) return;
  gtk_widget_set_size_request(c->canvas, width, height);
  /* GTK does not go below the size request, so asking for 1 x 1 ends at the menu bar plus the
     requested drawing area. Without it a larger window would keep its old size. */
  gtk_window_resize(GTK_WINDOW(c->frame), 1, 1); /* shrink to the request */
}

void rtk_canvas_get_size(rtk_canvas_t* c, int* width, int* height) {
  *width = c->scene->width;
  *height = c->scene->height;
}

void rtk_canvas_scale(rtk_canvas_t* c, double sx, double sy) {
  c->scene->sx = sx;
  c->scene->sy = sy;
  /* Setters only mark the scene; the drawing waits for the next render, so several changes cost
     one redraw. */
  c->scene->changed = 1;
}

void rtk_canvas_get_scale(rtk_canvas_t* c, double* sx, double* sy) {
  *sx = c->scene->sx;
  *sy = c->scene->sy;
}

void rtk_canvas_origin(rtk_canvas_t* c, double x, double y) {
  c->scene->ox = x;
  c->scene->oy = y;
  c->scene->changed = 1;
}

void rtk_canvas_title(rtk_canvas_t* c, const char* title) {
  rtk_scene_set_title(c->scene, title);
  /* The window gets the scene's stored title, not the argument, so the window and the dump agree. */
  if (!c->destroyed) gtk_window_set_title(GTK_WINDOW(c->frame), c->scene->title);
}

void rtk_canvas_movemask(rtk_canvas_t* c, int mask) { c->scene->movemask = mask; }

int rtk_canvas_isclosed(rtk_canvas_t* c) { return c->destroyed; }

void rtk_canvas_render(rtk_canvas_t* c) {
  if (c->destroyed) return;
  /* Zero means nothing changed since the last render, and the window is left alone. A program can
     therefore call this on every cycle at little cost. */
  if (!rtk_scene_render(c->scene)) return;
  GdkWindow* w = c->canvas->window;
  /* Before realization there is no GdkWindow, and a hidden one needs no update: its later expose
     event paints the pixels already rendered. */
  if (w && gdk_window_is_viewable(w)) {
    gdk_window_invalidate_rect(w, NULL, FALSE);
    /* Processing the updates now runs on_expose before this function returns, so the picture
       appears without waiting for the next pump. */
    gdk_window_process_updates(w, FALSE);
  }
}

static int export_ppm(rtk_scene_t* s, const char* filename) {
  FILE* f = fopen(filename, "wb");
  if (!f) return -1;
  int ok = fprintf(f, "P6\n%d %d\n255\n", s->width, s->height) > 0;
  unsigned char* row = malloc((size_t)s->width * 3);
  ok = ok && row;
  for (int y = 0; ok && y < s->height; y++) {
    const uint32_t* p = s->pixels + (size_t)y * (size_t)s->width;
    for (int x = 0; x < s->width; x++) {
      /* Shifts give the bytes in R, G, B order on either byte order: 0x123456 is written as 12 34
         56. */
      row[3 * x] = (unsigned char)(p[x] >> 16);
      row[3 * x + 1] = (unsigned char)(p[x] >> 8);
      row[3 * x + 2] = (unsigned char)p[x];
    }
    ok = fwrite(row, 3, (size_t)s->width, f) == (size_t)s->width;
  }
  free(row);
  /* Buffered data may reach the disk only at fclose, so a full disk can first show here. Any
     failure removes the partial file. */
  if (fclose(f) != 0) ok = 0;
  if (!ok) remove(filename);
  return ok ? 0 : -1;
}

static int export_jpeg(rtk_scene_t* s, const char* filename) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, s->width, s->height);
  if (!pb) return -1;
  guchar* data = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < s->height; y++) {
    const uint32_t* p = s->pixels + (size_t)y * (size_t)s->width;
    /* Rows of a pixbuf may be padded, so each starts at a multiple of the rowstride and not of
       width * 3. */
    guchar* row = data + (size_t)y * (size_t)stride;
    for (int x = 0; x < s->width; x++) {
      row[3 * x] = (guchar)(p[x] >> 16);
      row[3 * x + 1] = (guchar)(p[x] >> 8);
      row[3 * x + 2] = (guchar)p[x];
    }
  }
  GError* error = NULL;
  gboolean ok = gdk_pixbuf_save(pb, filename, "jpeg", &error, NULL);
  if (error) g_error_free(error);
  g_object_unref(pb);
  return ok ? 0 : -1;
}

int rtk_canvas_export_image(rtk_canvas_t* c, const char* filename, int format) {
  if (c->destroyed || !filename || (format != 0 && format != 1)) return -1;
  /* Pending changes are drawn first, so the file shows the figures as they stand at the call. */
  rtk_canvas_render(c);
  return format == 0 ? export_jpeg(c->scene, filename) : export_ppm(c->scene, filename);
}

void rtk_canvas_dump(rtk_canvas_t* c, FILE* out) {
  rtk_scene_t* s = c->scene;
  /* The screen position stays -1 -1 while the drawing area has no GdkWindow and after the window
     has closed. */
  int sx = -1, sy = -1;
  if (!c->destroyed && c->canvas->window) gdk_window_get_origin(c->canvas->window, &sx, &sy);
  fputs("canvas ", out);
  rtk_write_quoted(out, s->title);
  fprintf(out, " size %d %d scale %.6g %.6g origin %.6g %.6g screen %d %d closed %d\n",
          s->width, s->height, s->sx, s->sy, s->ox, s->oy, sx, sy, c->destroyed);
  rtk_scene_dump(s, out);
  /* The menu lines are read from the live widgets, which a closed window no longer has. */
  if (!c->destroyed) rtk_menu_dump(c, out);
}
