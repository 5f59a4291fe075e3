/* The scene of a canvas, apart from GDK: the view, the figures with their
 * shape records, the mouse state and the rendered pixels. The canvas window
 * only shows the pixels and feeds mouse events in. */
#ifndef RTK2_RTK_SCENE_H
#define RTK2_RTK_SCENE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "rtk2/rtk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum rtk_shape_kind {
  RTK_SHAPE_LINE = 1,
  RTK_SHAPE_LINE_EX,
  RTK_SHAPE_RECTANGLE,
  RTK_SHAPE_ELLIPSE,
  RTK_SHAPE_ARC,
  RTK_SHAPE_POLYGON,
  RTK_SHAPE_ARROW,
  RTK_SHAPE_GRID,
  RTK_SHAPE_TEXT,
  RTK_SHAPE_IMAGE
};

/* Every shape record starts with this head and continues with its doubles;
 * records lie one after another in their figure's buffer, 8-byte aligned. */
typedef struct rtk_shape {
  uint8_t kind;
  uint8_t filled;
  uint16_t width;
  uint32_t color;
} rtk_shape_t;

enum rtk_mouse_mode { RTK_MOUSE_IDLE, RTK_MOUSE_PAN, RTK_MOUSE_DRAG };

struct rtk_fig {
  struct rtk_scene* scene;
  struct rtk_fig* parent;
  struct rtk_fig* next; /* creation order */
  struct rtk_fig* prev;
  int id;
  int layer;
  double ox, oy, oa;
  int shown;
  int movemask;
  int selected;
  int color;
  int linewidth;
  unsigned char* shapes; /* the shape records */
  size_t used;
  size_t capacity;
  size_t count;
};

typedef struct rtk_scene {
  int width, height; /* pixels */
  double sx, sy;     /* metres per pixel */
  double ox, oy;     /* world point at the centre pixel */
  int movemask;
  char* title;
  struct rtk_fig* first;
  struct rtk_fig* last;
  int next_id;
  struct rtk_fig** order; /* figures in drawing order */
  int order_count;
  int order_capacity;
  int order_stale;
  uint32_t* pixels; /* 0x00RRGGBB, rows top first */
  int changed;      /* something changed since the last render */
  /* Mouse. */
  int mode;
  struct rtk_fig* held;
  double press_x, press_y;  /* world point of the press */
  double held_x, held_y;    /* the held figure's origin at the press */
} rtk_scene_t;

rtk_scene_t* rtk_scene_create(void);
/* Frees the scene and every figure still on it. */
void rtk_scene_destroy(rtk_scene_t* scene);
/* 0, or -1 when the pixels cannot be allocated (the size is then kept). */
int rtk_scene_set_size(rtk_scene_t* scene, int width, int height);
void rtk_scene_set_title(rtk_scene_t* scene, const char* title);
/* Draws the figures when something changed; 1 when it drew. */
int rtk_scene_render(rtk_scene_t* scene);
void rtk_scene_dump(rtk_scene_t* scene, FILE* out);
void rtk_scene_to_world(const rtk_scene_t* scene, double px, double py, double* x, double* y);
void rtk_scene_fig_pose(const struct rtk_fig* fig, double* x, double* y, double* a);
/* The topmost shown figure with movemask bit 1 within 3 pixels of the
 * world point, or null. */
struct rtk_fig* rtk_scene_pick(rtk_scene_t* scene, double x, double y);

/* Draws text with its first line's baseline starting at pixel (px, py). */
void rtk_text_draw(uint32_t* pixels, int width, int height, double px, double py,
                   uint32_t color, const char* text);

/* A C-quoted copy of text on out. */
void rtk_write_quoted(FILE* out, const char* text);

#ifdef __cplusplus
}
#endif

#endif
