/* The scene: view, figures, shape records, drawing into pixels, picking
 * and the text dump. No GDK here. */
#include "rtk_scene.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "rtk_raster.h"

/* Keeps a scene of figures, draws it into a pixel buffer, finds the figure under a pointer and
   writes the scene as text. Shape calls append variable-length records to a figure's byte buffer,
   and readers walk it by shape_size, so writers and shape_words must agree on lengths. Drawing and
   picking share one path: emit_fig turns records into pixel-space geometry, and a sink either
   paints it or tests it against the pointer. Edits that alter the picture set the changed flag,
   without which rtk_scene_render does nothing; order_stale plays that part for the sorted figure
   list. */
#define RTK_BACKGROUND 0xffffffu
/* Slack around the pointer in screen pixels, so the reach of a pick doesn't depend on the view's
   scale. */
#define RTK_PICK_PIXELS 3.0

/* ---- Views and poses ---- */

/* An affine map to pixels: px = a x + b y + c, py = d x + e y + f. */
typedef struct affine {
  double a, b, c, d, e, f;
} affine_t;

static void apply(const affine_t* m, double x, double y, double* px, double* py) {
  *px = m->a * x + m->b * y + m->c;
  *py = m->d * x + m->e * y + m->f;
}

/* m then a pose (x, y, angle) inside it: the frame of the pose. */
static affine_t compose_pose(const affine_t* m, double x, double y, double th) {
  /* An unrotated pose skips the trigonometry and, when m has no cross terms, leaves b and d equal
     to zero. emit_fig and emit_shape compare those two with zero to choose the box path. */
  double c = 1, s = 0;
  if (th != 0) {
    c = cos(th);
    s = sin(th);
  }
  affine_t r;
  r.a = m->a * c + m->b * s;
  r.b = -m->a * s + m->b * c;
  r.c = m->a * x + m->b * y + m->c;
  r.d = m->d * c + m->e * s;
  r.e = -m->d * s + m->e * c;
  r.f = m->d * x + m->e * y + m->f;
  return r;
}

/* sx and sy are world units per pixel and must not be zero; (ox, oy) lands on pixel (width / 2,
   height / 2). With sx 0.01, ox 0 and width 320, world x 1 maps to 160 + 100 = 260. The minus in
   m.e turns world y, which points up, into pixel rows that run down. */
static affine_t view_affine(const rtk_scene_t* s) {
  affine_t m;
  m.a = 1.0 / s->sx;
  m.b = 0;
  m.c = s->width / 2 - s->ox / s->sx;
  m.d = 0;
  m.e = -1.0 / s->sy;
  m.f = s->height / 2 + s->oy / s->sy;
  return m;
}

/* Inverse of view_affine with the same centre terms; change both together or pointer positions
   drift from what is drawn. Pixel 260 in the example there gives (260 - 160) * 0.01 = 1. */
void rtk_scene_to_world(const rtk_scene_t* s, double px, double py, double* x, double* y) {
  *x = s->ox + (px - s->width / 2) * s->sx;
  *y = s->oy - (py - s->height / 2) * s->sy;
}

/* Composes origins from the root down: a parent at (1, 0) turned by pi/2 puts a child with origin
   (2, 0) at (1, 2). The recursion ends at a figure without a parent, so parent links must not form
   a loop. */
void rtk_scene_fig_pose(const struct rtk_fig* fig, double* x, double* y, double* a) {
  if (!fig->parent) {
    *x = fig->ox;
    *y = fig->oy;
    *a = fig->oa;
    return;
  }
  double px, py, pa;
  rtk_scene_fig_pose(fig->parent, &px, &py, &pa);
  double c = cos(pa), s = sin(pa);
  *x = px + c * fig->ox - s * fig->oy;
  *y = py + s * fig->ox + c * fig->oy;
  *a = pa + fig->oa;
}

static affine_t fig_affine(const rtk_scene_t* s, const struct rtk_fig* fig) {
  affine_t v = view_affine(s);
  double x, y, a;
  rtk_scene_fig_pose(fig, &x, &y, &a);
  return compose_pose(&v, x, y, a);
}

/* Hiding a parent hides its whole subtree without touching the children's own flags. */
static int fig_visible(const struct rtk_fig* fig) {
  for (; fig; fig = fig->parent)
    if (!fig->shown) return 0;
  return 1;
}

/* ---- Scene and figures ---- */

rtk_scene_t* rtk_scene_create(void) {
  /* calloc leaves pixels null, which makes rtk_scene_set_size allocate the first buffer. If that
     fails the scene owns nothing else yet, so freeing s is enough. */
  rtk_scene_t* s = calloc(1, sizeof *s);
  if (!s) return NULL;
  s->sx = s->sy = 0.01;
  s->movemask = 0;
  s->next_id = 1;
  s->changed = 1;
  if (rtk_scene_set_size(s, 320, 240) != 0) {
    free(s);
    return NULL;
  }
  return s;
}

static void free_shapes(struct rtk_fig* fig);

/* Figures are freed too, so figure pointers held by the caller are dead afterwards. The order
   array merely points at them and needs no walk of its own. */
void rtk_scene_destroy(rtk_scene_t* s) {
  if (!s) return;
  struct rtk_fig* f = s->first;
  while (f) {
    struct rtk_fig* next = f->next;
    free_shapes(f);
    free(f);
    f = next;
  }
  free(s->order);
  free(s->pixels);
  free(s->title);
  free(s);
}

int rtk_scene_set_size(rtk_scene_t* s, int width, int height) {
  /* The side limit bounds the buffer at 16384 * 16384 * 4 bytes, which is 1 GiB. */
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return -1;
  if (width == s->width && height == s->height && s->pixels) return 0;
  uint32_t* p = malloc((size_t)width * (size_t)height * sizeof *p);
  if (!p) return -1;
  /* The old buffer goes only once the new one exists, so a failed resize returns -1 with the scene
     unchanged. After a successful one, copies of the old s->pixels pointer are stale. */
  free(s->pixels);
  s->pixels = p;
  s->width = width;
  s->height = height;
  rtk_raster_t r = {p, width, height};
  rtk_raster_fill(&r, RTK_BACKGROUND);
  s->changed = 1;
  return 0;
}

void rtk_scene_set_title(rtk_scene_t* s, const char* title) {
  /* Copying before freeing keeps the old title if memory runs out, and lets title point at
     s->title itself. */
  char* t = strdup(title ? title : "");
  if (!t) return;
  free(s->title);
  s->title = t;
}

rtk_fig_t* rtk_fig_create(rtk_canvas_t* canvas, rtk_fig_t* parent, int layer) {
  if (!canvas || !canvas->scene) return NULL;
  rtk_scene_t* s = canvas->scene;
  struct rtk_fig* f = calloc(1, sizeof *f);
  if (!f) return NULL;
  f->scene = s;
  f->parent = parent;
  /* Ids start at 1 and rise, so they record creation order for order_cmp and leave 0 free to mean
     no parent in the dump. */
  f->id = s->next_id++;
  f->layer = layer;
  f->shown = 1;
  f->color = 0x000000;
  f->linewidth = 1;
  /* Appending at the tail keeps the list in creation order, which is the order rtk_scene_dump
     writes. */
  f->prev = s->last;
  if (s->last)
    s->last->next = f;
  else
    s->first = f;
  s->last = f;
  s->order_stale = 1;
  s->changed = 1;
  return f;
}

void rtk_fig_destroy(rtk_fig_t* fig) {
  if (!fig) return;
  rtk_scene_t* s = fig->scene;
  /* Children outlive their parent and become roots. Their origins stay as stored but are now read
     as world coordinates, so the children can jump on screen. */
  for (struct rtk_fig* f = s->first; f; f = f->next)
    if (f->parent == fig) f->parent = NULL;
  if (fig->prev)
    fig->prev->next = fig->next;
  else
    s->first = fig->next;
  if (fig->next)
    fig->next->prev = fig->prev;
  else
    s->last = fig->prev;
  /* Release the mouse hold, or held would point at freed memory. */
  if (s->held == fig) {
    s->held = NULL;
    s->mode = RTK_MOUSE_IDLE;
  }
  free_shapes(fig);
  free(fig);
  /* The order array still lists the freed figure and must be rebuilt before it is walked; render
     and pick call update_order first for this reason. */
  s->order_stale = 1;
  s->changed = 1;
}

void rtk_fig_origin(rtk_fig_t* fig, double x, double y, double a) {
  /* Repeated calls with an unchanged pose cause no redraw. */
  if (fig->ox == x && fig->oy == y && fig->oa == a) return;
  fig->ox = x;
  fig->oy = y;
  fig->oa = a;
  fig->scene->changed = 1;
}

void rtk_fig_get_origin(rtk_fig_t* fig, double* x, double* y, double* a) {
  *x = fig->ox;
  *y = fig->oy;
  *a = fig->oa;
}

void rtk_fig_show(rtk_fig_t* fig, int show) {
  /* Folding to 0 or 1 lets the comparison work for any true value: show 5 on a shown figure
     changes nothing. */
  show = show != 0;
  if (fig->shown == show) return;
  fig->shown = show;
  fig->scene->changed = 1;
}

/* Colour and line width are copied into a record when a shape is added, so new values affect later
   shapes and leave existing ones alone. No redraw is needed here. */
void rtk_fig_color_rgb32(rtk_fig_t* fig, int color) { fig->color = color; }
void rtk_fig_linewidth(rtk_fig_t* fig, int width) { fig->linewidth = width; }
void rtk_fig_movemask(rtk_fig_t* fig, int mask) { fig->movemask = mask; }
int rtk_fig_mouse_selected(rtk_fig_t* fig) { return fig->selected; }

/* ---- Shape records ---- */

static double* params(const rtk_shape_t* sh) { return (double*)(void*)(sh + 1); }

/* Number of doubles after the head (the variable parts counted in 8-byte
 * words). */
static size_t shape_words(const rtk_shape_t* sh) {
  /* Record walks depend on this matching what the writers reserved. A 3-point polygon takes 4 + 6
     = 10 words. Text of length 7 fills 8 bytes with its terminator, so 4 + 1 = 5 words; length 8
     needs 9 bytes, so 6 words. */
  const double* p = params(sh);
  switch (sh->kind) {
    case RTK_SHAPE_LINE:
    case RTK_SHAPE_LINE_EX: return 4;
    case RTK_SHAPE_RECTANGLE:
    case RTK_SHAPE_ELLIPSE:
    case RTK_SHAPE_ARROW:
    case RTK_SHAPE_GRID: return 5;
    case RTK_SHAPE_ARC: return 7;
    case RTK_SHAPE_POLYGON: return 4 + 2 * (size_t)p[3];
    case RTK_SHAPE_TEXT: return 4 + ((size_t)p[3] + 1 + 7) / 8;
    case RTK_SHAPE_IMAGE: return 9;
  }
  /* An unknown kind counts as a bare head, so a walk still moves forward. */
  return 0;
}

static size_t shape_size(const rtk_shape_t* sh) { return sizeof *sh + 8 * shape_words(sh); }

static uint32_t* image_pixels(const rtk_shape_t* sh) {
  uint32_t* px;
  /* The pointer's bytes sit in the ninth word, put there by rtk_fig_image; memcpy moves them
     without treating a double as a pointer. */
  memcpy(&px, &params(sh)[8], sizeof px);
  return px;
}

/* Images keep their pixels beside the records. */
static void free_images(struct rtk_fig* fig) {
  /* The pixel pointers in the records are stale after this walk, so callers must drop the records
     at once, as free_shapes and rtk_fig_clear do. */
  for (size_t off = 0; off < fig->used;) {
    rtk_shape_t* sh = (rtk_shape_t*)(void*)(fig->shapes + off);
    if (sh->kind == RTK_SHAPE_IMAGE) free(image_pixels(sh));
    off += shape_size(sh);
  }
}

static void free_shapes(struct rtk_fig* fig) {
  free_images(fig);
  free(fig->shapes);
  fig->shapes = NULL;
  fig->used = fig->capacity = fig->count = 0;
}

void rtk_fig_clear(rtk_fig_t* fig) {
  if (fig->count == 0) return;
  /* The buffer and its capacity stay, so a figure that is cleared and refilled repeatedly need not
     allocate again for its records. */
  free_images(fig);
  fig->used = 0;
  fig->count = 0;
  fig->scene->changed = 1;
}

/* A new record of `words` doubles after its head, in the figure's current
 * colour and width; null when memory runs out. */
static rtk_shape_t* add_shape(rtk_fig_t* fig, int kind, int filled, size_t words) {
  size_t need = sizeof(rtk_shape_t) + 8 * words;
  /* Growth doubles from 256 bytes: with 200 used and 100 needed, the 56 free bytes are too few and
     the capacity becomes 512. realloc may move the buffer, so record pointers from before this
     call are no longer valid. On failure the old buffer and its records stay as they were. */
  if (fig->capacity - fig->used < need) {
    size_t cap = fig->capacity ? fig->capacity : 256;
    while (cap - fig->used < need) cap *= 2;
    unsigned char* p = realloc(fig->shapes, cap);
    if (!p) return NULL;
    fig->shapes = p;
    fig->capacity = cap;
  }
  rtk_shape_t* sh = (rtk_shape_t*)(void*)(fig->shapes + fig->used);
  fig->used += need;
  fig->count++;
  sh->kind = (uint8_t)kind;
  sh->filled = filled != 0;
  int w = fig->linewidth;
  /* The record holds the width in 16 bits, so -3 becomes 0 and 70000 becomes 65535. */
  sh->width = (uint16_t)(w < 0 ? 0 : w > 0xffff ? 0xffff : w);
  sh->color = (uint32_t)fig->color & 0xffffffu;
  fig->scene->changed = 1;
  return sh;
}

static int all_finite(const double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!isfinite(v[i])) return 0;
  return 1;
}

static void add_plain(rtk_fig_t* fig, int kind, int filled, const double* v, int n) {
  /* One NaN or infinity drops the whole shape, so the emitters read back finite values. The n
     values become the record's words in the same order, so n must equal what shape_words returns
     for this kind. */
  if (!fig || !all_finite(v, n)) return;
  rtk_shape_t* sh = add_shape(fig, kind, filled, (size_t)n);
  if (sh) memcpy(params(sh), v, (size_t)n * sizeof *v);
}

void rtk_fig_line(rtk_fig_t* fig, double x1, double y1, double x2, double y2) {
  double v[4] = {x1, y1, x2, y2};
  add_plain(fig, RTK_SHAPE_LINE, 0, v, 4);
}

void rtk_fig_line_ex(rtk_fig_t* fig, double x, double y, double a, double length) {
  double v[4] = {x, y, a, length};
  add_plain(fig, RTK_SHAPE_LINE_EX, 0, v, 4);
}

void rtk_fig_rectangle(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                       int filled) {
  double v[5] = {ox, oy, oa, sx, sy};
  add_plain(fig, RTK_SHAPE_RECTANGLE, filled, v, 5);
}

void rtk_fig_ellipse(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                     int filled) {
  double v[5] = {ox, oy, oa, sx, sy};
  add_plain(fig, RTK_SHAPE_ELLIPSE, filled, v, 5);
}

void rtk_fig_ellipse_arc(rtk_fig_t* fig, double ox, double oy, double oa, double sx, double sy,
                         double from, double to) {
  double v[7] = {ox, oy, oa, sx, sy, from, to};
  add_plain(fig, RTK_SHAPE_ARC, 0, v, 7);
}

void rtk_fig_arrow(rtk_fig_t* fig, double ox, double oy, double oa, double length, double head) {
  double v[5] = {ox, oy, oa, length, head};
  add_plain(fig, RTK_SHAPE_ARROW, 0, v, 5);
}

void rtk_fig_grid(rtk_fig_t* fig, double ox, double oy, double width, double height,
                  double spacing) {
  double v[5] = {ox, oy, width, height, spacing};
  /* grid_lines divides by the spacing, so zero and negative values stop here; the negated test
     catches NaN too. */
  if (!(spacing > 0)) return;
  add_plain(fig, RTK_SHAPE_GRID, 0, v, 5);
}

void rtk_fig_polygon(rtk_fig_t* fig, double ox, double oy, double oa, int count,
                     double points[][2], int filled) {
  double v[3] = {ox, oy, oa};
  /* Everything is checked before add_shape, because nothing here takes back a record once it is
     appended. */
  if (!fig || count <= 0 || !points || count > (1 << 24) || !all_finite(v, 3)) return;
  for (int i = 0; i < count; i++)
    if (!all_finite(points[i], 2)) return;
  rtk_shape_t* sh = add_shape(fig, RTK_SHAPE_POLYGON, filled, 4 + 2 * (size_t)count);
  if (!sh) return;
  double* p = params(sh);
  memcpy(p, v, sizeof v);
  /* A count up to 1 << 24 is exact as a double, so the casts back in shape_words and emit_shape
     lose nothing. */
  p[3] = count;
  memcpy(p + 4, points, (size_t)count * 2 * sizeof(double));
}

void rtk_fig_text(rtk_fig_t* fig, double ox, double oy, double oa, const char* text) {
  double v[3] = {ox, oy, oa};
  if (!fig || !text || !all_finite(v, 3)) return;
  size_t len = strlen(text);
  if (len > (1u << 20)) return;
  /* Rounded up to whole words with room for the terminator. shape_words repeats this formula from
     p[3], and the two must stay equal. */
  rtk_shape_t* sh = add_shape(fig, RTK_SHAPE_TEXT, 0, 4 + (len + 1 + 7) / 8);
  if (!sh) return;
  double* p = params(sh);
  memcpy(p, v, sizeof v);
  p[3] = (double)len;
  memcpy(p + 4, text, len + 1);
}

/* FNV-1a over the caller's bytes: the dump shows it for images. */
static uint32_t checksum(const unsigned char* b, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) {
    h ^= b[i];
    h *= 16777619u;
  }
  return h;
}

void rtk_fig_image(rtk_fig_t* fig, double ox, double oy, double oa, double scale, int width,
                   int height, int bpp, void* image, void* mask) {
  (void)mask;
  double v[4] = {ox, oy, oa, scale};
  if (!fig || !image || !all_finite(v, 4)) return;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return;
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return;
  size_t n = (size_t)width * (size_t)height;
  /* Each side may reach 65536, but the product is held to 1 << 28 pixels, so the converted copy
     takes at most 1 GiB. */
  if (n > ((size_t)1 << 28)) return;
  uint32_t* px = malloc(n * sizeof *px);
  if (!px) return;
  const unsigned char* b = image;
  for (size_t i = 0; i < n; i++) {
    uint32_t c;
    if (bpp == 8) {
      /* Grey is spread over the three channels by the multiplication: 0x80 gives 0x808080. */
      c = (uint32_t)b[i] * 0x010101u;
    } else if (bpp == 16) {
      uint16_t w;
      /* memcpy allows an unaligned source. The 5-6-5 channels are then widened by repeating their
         top bits, so full scale stays full: 31 gives 248 | 7 = 255 and 63 gives 252 | 3 = 255. */
      memcpy(&w, b + 2 * i, 2);
      uint32_t r = (w >> 11) & 31, g = (w >> 5) & 63, bl = w & 31;
      c = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (bl << 3 | bl >> 2);
    } else {
      /* 24 and 32 bits both read red, green, blue in byte order; the fourth byte of a 32-bit pixel
         is ignored. */
      const unsigned char* q = b + (size_t)(bpp / 8) * i;
      c = (uint32_t)q[0] << 16 | (uint32_t)q[1] << 8 | q[2];
    }
    px[i] = c;
  }
  rtk_shape_t* sh = add_shape(fig, RTK_SHAPE_IMAGE, 0, 9);
  /* Until a record holds the pointer, px still belongs to this function. */
  if (!sh) {
    free(px);
    return;
  }
  double* p = params(sh);
  memcpy(p, v, sizeof v);
  p[4] = width;
  p[5] = height;
  p[6] = bpp;
  /* The sum covers the caller's bytes before conversion, and a 32-bit value is exact in a double. */
  p[7] = checksum(b, n * (size_t)(bpp / 8));
  memcpy(&p[8], &px, sizeof px);
}

/* ---- Geometry: shapes as pixel-space segments, polygons and images ---- */

typedef struct sink sink_t;
/* Receives geometry already in pixels, with color set beforehand by emit_shape or emit_fig. When
   box is null, rectangles arrive as polygons or segments instead. Sinks with more state put this
   struct first, so that a sink_t pointer can be cast back to theirs. */
struct sink {
  void (*segment)(sink_t*, double x0, double y0, double x1, double y1, int width);
  void (*polygon)(sink_t*, const double (*pts)[2], int n);
  /* Optional: an axis-aligned box [x0, x1) x [y0, y1). */
  void (*box)(sink_t*, double x0, double y0, double x1, double y1);
  /* m maps image coordinates (column, row from the bottom) to pixels. */
  void (*image)(sink_t*, const affine_t* m, int w, int h, const uint32_t* px);
  void (*text)(sink_t*, double x, double y, const char* text);
  uint32_t color;
  int width, height; /* of the view, for culling */
};

static void sink_init(sink_t* k, const rtk_scene_t* s,
                      void (*segment)(sink_t*, double, double, double, double, int),
                      void (*polygon)(sink_t*, const double (*)[2], int),
                      void (*image)(sink_t*, const affine_t*, int, int, const uint32_t*),
                      void (*text)(sink_t*, double, double, const char*)) {
  /* box and color are not set here, so callers zero the sink first, and one that wants boxes sets
     box afterwards. */
  k->segment = segment;
  k->polygon = polygon;
  k->image = image;
  k->text = text;
  k->width = s->width;
  k->height = s->height;
}

#define RTK_TWO_PI 6.283185307179586

static void emit_closed(sink_t* k, const double (*pts)[2], int n, int filled, int width) {
  /* Outlines go out as n segments, the modulo joining the last point to the first. An unfilled
     shape is therefore picked by its edges and not by its inside. */
  if (filled) {
    k->polygon(k, pts, n);
    return;
  }
  for (int i = 0; i < n; i++) {
    int j = (i + 1) % n;
    k->segment(k, pts[i][0], pts[i][1], pts[j][0], pts[j][1], width);
  }
}

/* Segment count for a curve of radius r pixels over `sweep` radians. */
static int curve_steps(double r, double sweep) {
  /* Steps come to about 2 pixels of curve: r 100 over a full turn gives 314. The cap must stay at
     or below 720, because an open arc stores n + 1 points in the 721 that emit_shape keeps on its
     stack. */
  double n = r * sweep / 2.0;
  if (!(n >= 8)) n = 8; /* also NaN */
  if (n > 720) n = 720;
  return (int)n;
}

static double col_norm(const affine_t* m, int col) {
  /* Pixels covered by one unit along x (col 0) or y (col 1) of the frame. */
  return col == 0 ? hypot(m->a, m->d) : hypot(m->b, m->e);
}

/* The grid's lines across `axis` (0: lines of constant x) through `centre`
 * every `sp`, those between a and b, each from `from` to `to` along the
 * other axis; none when they would stand under 2 pixels apart. */
static void grid_lines(sink_t* k, const affine_t* F, int axis, double centre, double a, double b,
                       double from, double to, double sp, int width) {
  /* Skipping dense grids also bounds the loop, as emit_grid has cut a and b to the view. Lines sit
     at whole multiples of sp from centre: a -1.2, b 1.2, centre 0 and sp 0.5 give i from -2 to 2,
     five lines from -1 to 1. If a lies past b the loop doesn't run. */
  if (!(sp * col_norm(F, axis) >= 2)) return;
  double k0 = ceil((a - centre) / sp), k1 = floor((b - centre) / sp);
  for (double i = k0; i <= k1; i++) {
    double v = centre + i * sp, px0, py0, px1, py1;
    if (axis == 0) {
      apply(F, v, from, &px0, &py0);
      apply(F, v, to, &px1, &py1);
    } else {
      apply(F, from, v, &px0, &py0);
      apply(F, to, v, &px1, &py1);
    }
    k->segment(k, px0, py0, px1, py1, width);
  }
}

static void emit_grid(sink_t* k, const affine_t* F, const double* p, int width) {
  double ox = p[0], oy = p[1], hw = fabs(p[2]) / 2, hh = fabs(p[3]) / 2, sp = p[4];
  /* The view's corners in the figure's frame bound the lines worth drawing. */
  double det = F->a * F->e - F->b * F->d;
  /* Without an inverse there is no way back from pixels to figure coordinates, so such a frame
     draws no grid. */
  if (!(det != 0) || !isfinite(det)) return;
  double lo_x = ox - hw, hi_x = ox + hw, lo_y = oy - hh, hi_y = oy + hh;
  double vx0 = INFINITY, vx1 = -INFINITY, vy0 = INFINITY, vy1 = -INFINITY;
  /* The corners lie just outside the view, so lines at its border survive. Mapping them back and
     taking the extremes gives a range that encloses the view even when the figure is rotated. */
  double corners[4][2] = {{-1, -1}, {k->width, -1}, {-1, k->height}, {k->width, k->height}};
  for (int i = 0; i < 4; i++) {
    double u = corners[i][0] - F->c, v = corners[i][1] - F->f;
    double x = (F->e * u - F->b * v) / det, y = (-F->d * u + F->a * v) / det;
    if (x < vx0) vx0 = x;
    if (x > vx1) vx1 = x;
    if (y < vy0) vy0 = y;
    if (y > vy1) vy1 = y;
  }
  grid_lines(k, F, 0, ox, fmax(lo_x, vx0), fmin(hi_x, vx1), lo_y, hi_y, sp, width);
  grid_lines(k, F, 1, oy, fmax(lo_y, vy0), fmin(hi_y, vy1), lo_x, hi_x, sp, width);
}

static void emit_shape(sink_t* k, const affine_t* F, const rtk_shape_t* sh) {
  const double* p = params(sh);
  int w = sh->width;
  double x0, y0, x1, y1;
  k->color = sh->color;
  switch (sh->kind) {
    case RTK_SHAPE_LINE:
      apply(F, p[0], p[1], &x0, &y0);
      apply(F, p[2], p[3], &x1, &y1);
      k->segment(k, x0, y0, x1, y1, w);
      break;
    case RTK_SHAPE_LINE_EX: {
      /* The line is centred on its point, with half the length going each way along the angle. */
      double dx = p[3] / 2 * cos(p[2]), dy = p[3] / 2 * sin(p[2]);
      apply(F, p[0] - dx, p[1] - dy, &x0, &y0);
      apply(F, p[0] + dx, p[1] + dy, &x1, &y1);
      k->segment(k, x0, y0, x1, y1, w);
      break;
    }
    case RTK_SHAPE_RECTANGLE: {
      affine_t m = compose_pose(F, p[0], p[1], p[2]);
      double hx = p[3] / 2, hy = p[4] / 2;
      /* A box fits only while the sides are parallel to the pixel axes. The corners are then
         sorted, because the view flips y and sizes can be negative. */
      if (sh->filled && k->box && m.b == 0 && m.d == 0) {
        apply(&m, -hx, -hy, &x0, &y0);
        apply(&m, hx, hy, &x1, &y1);
        k->box(k, fmin(x0, x1), fmin(y0, y1), fmax(x0, x1), fmax(y0, y1));
        break;
      }
      double pts[4][2];
      apply(&m, -hx, -hy, &pts[0][0], &pts[0][1]);
      apply(&m, hx, -hy, &pts[1][0], &pts[1][1]);
      apply(&m, hx, hy, &pts[2][0], &pts[2][1]);
      apply(&m, -hx, hy, &pts[3][0], &pts[3][1]);
      emit_closed(k, (const double(*)[2])pts, 4, sh->filled, w);
      break;
    }
    case RTK_SHAPE_ELLIPSE:
    case RTK_SHAPE_ARC: {
      affine_t m = compose_pose(F, p[0], p[1], p[2]);
      double rx = fabs(p[3]) / 2, ry = fabs(p[4]) / 2;
      /* The larger radius under the larger axis scale sets the step count, so a view stretched
         along one axis still gets enough segments. */
      double r = fmax(rx * fmax(col_norm(&m, 0), col_norm(&m, 1)),
                      ry * fmax(col_norm(&m, 0), col_norm(&m, 1)));
      double from = 0, sweep = RTK_TWO_PI;
      if (sh->kind == RTK_SHAPE_ARC) {
        from = p[5];
        double d = p[6] - p[5];
        /* An arc runs from its first angle in the rising direction, for at most one turn. From 0
           to -pi/2, d is -pi/2 and the sweep becomes 3pi/2; equal ends give a sweep of 0. */
        sweep = d >= RTK_TWO_PI ? RTK_TWO_PI : fmod(d, RTK_TWO_PI);
        if (sweep < 0) sweep += RTK_TWO_PI;
      }
      int n = curve_steps(r, sweep);
      double pts[721][2];
      int closed = sh->kind == RTK_SHAPE_ELLIPSE;
      /* A closed curve leaves the joining edge to emit_closed and needs no repeated end point; an
         arc needs n + 1 points for n segments. */
      int count = closed ? n : n + 1;
      for (int i = 0; i < count; i++) {
        double t = from + sweep * i / n;
        apply(&m, rx * cos(t), ry * sin(t), &pts[i][0], &pts[i][1]);
      }
      if (closed) {
        emit_closed(k, (const double(*)[2])pts, n, sh->filled, w);
      } else {
        for (int i = 0; i + 1 < count; i++)
          k->segment(k, pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], w);
      }
      break;
    }
    case RTK_SHAPE_POLYGON: {
      int n = (int)p[3];
      affine_t m = compose_pose(F, p[0], p[1], p[2]);
      double stack[64][2];
      double(*pts)[2] = n <= 64 ? stack : malloc((size_t)n * sizeof *pts);
      if (!pts) break;
      for (int i = 0; i < n; i++) apply(&m, p[4 + 2 * i], p[5 + 2 * i], &pts[i][0], &pts[i][1]);
      /* One point becomes a zero-length segment and two a single line, even when filled, as
         neither encloses an area. */
      if (n == 1)
        k->segment(k, pts[0][0], pts[0][1], pts[0][0], pts[0][1], w);
      else if (n == 2)
        k->segment(k, pts[0][0], pts[0][1], pts[1][0], pts[1][1], w);
      else
        emit_closed(k, (const double(*)[2])pts, n, sh->filled, w);
      if (pts != stack) free(pts);
      break;
    }
    case RTK_SHAPE_ARROW: {
      affine_t m = compose_pose(F, p[0], p[1], p[2]);
      double len = p[3], head = p[4];
      double tx, ty, hx, hy;
      apply(&m, 0, 0, &x0, &y0);
      apply(&m, len, 0, &tx, &ty);
      k->segment(k, x0, y0, tx, ty, w);
      for (int side = -1; side <= 1; side += 2) {
        /* Each barb points back from the tip at 30 degrees to the shaft: length 5 and head 1 put
           the ends at x 4.134, y 0.5 and -0.5. */
        double a = M_PI + side * M_PI / 6;
        apply(&m, len + head * cos(a), head * sin(a), &hx, &hy);
        k->segment(k, tx, ty, hx, hy, w);
      }
      break;
    }
    case RTK_SHAPE_GRID: emit_grid(k, F, p, w); break;
    case RTK_SHAPE_TEXT:
      apply(F, p[0], p[1], &x0, &y0);
      k->text(k, x0, y0, (const char*)(p + 4));
      break;
    case RTK_SHAPE_IMAGE: {
      int iw = (int)p[4], ih = (int)p[5];
      double sc = p[3];
      affine_t m = compose_pose(F, p[0], p[1], p[2]);
      /* Image column u, row v (from the bottom) -> the shape's frame. */
      affine_t im = m;
      im.a = m.a * sc;
      im.b = m.b * sc;
      im.d = m.d * sc;
      im.e = m.e * sc;
      /* Moves the origin to the image's bottom-left corner, so that the pose marks the image's
         centre. A 4 by 2 image at scale 0.5 starts at (-1, -0.5) in the shape's frame. */
      im.c = m.c - (m.a * iw + m.b * ih) * sc / 2;
      im.f = m.f - (m.d * iw + m.e * ih) * sc / 2;
      k->image(k, &im, iw, ih, image_pixels(sh));
      break;
    }
  }
}

/* ---- Rendering ---- */

typedef struct draw_sink {
  sink_t base;
  rtk_raster_t r;
} draw_sink_t;

static void draw_segment(sink_t* k, double x0, double y0, double x1, double y1, int width) {
  rtk_raster_line(&((draw_sink_t*)k)->r, x0, y0, x1, y1, width, k->color);
}

static void draw_polygon(sink_t* k, const double (*pts)[2], int n) {
  rtk_raster_polygon(&((draw_sink_t*)k)->r, pts, n, k->color);
}

static void draw_box(sink_t* k, double x0, double y0, double x1, double y1) {
  rtk_raster_box(&((draw_sink_t*)k)->r, x0, y0, x1, y1, k->color);
}

static void draw_text(sink_t* k, double x, double y, const char* text) {
  rtk_raster_t* r = &((draw_sink_t*)k)->r;
  /* The comparisons are false for NaN, so the negation turns that away together with anchors 1e5
     pixels or more from the origin. */
  if (!*text || !(fabs(x) < 1e5 && fabs(y) < 1e5)) return;
  rtk_text_draw(r->pixels, r->width, r->height, x, y, k->color, text);
}

static void draw_image(sink_t* k, const affine_t* m, int w, int h, const uint32_t* px) {
  rtk_raster_t* r = &((draw_sink_t*)k)->r;
  double det = m->a * m->e - m->b * m->d;
  if (!(det != 0) || !isfinite(det)) return;
  double cx[4], cy[4];
  apply(m, 0, 0, &cx[0], &cy[0]);
  apply(m, w, 0, &cx[1], &cy[1]);
  apply(m, 0, h, &cx[2], &cy[2]);
  apply(m, w, h, &cx[3], &cy[3]);
  double x0 = cx[0], x1 = cx[0], y0 = cy[0], y1 = cy[0];
  for (int i = 1; i < 4; i++) {
    x0 = fmin(x0, cx[i]);
    x1 = fmax(x1, cx[i]);
    y0 = fmin(y0, cy[i]);
    y1 = fmax(y1, cy[i]);
  }
  /* Once this test has passed, the clipping below keeps ia, ib, ja and jb inside the raster, so
     the int casts can't overflow however far the corners lie. */
  if (!(x1 >= 0 && y1 >= 0 && x0 <= r->width - 1 && y0 <= r->height - 1)) return;
  int ia = (int)ceil(fmax(x0, 0)), ib = (int)floor(fmin(x1, r->width - 1));
  int ja = (int)ceil(fmax(y0, 0)), jb = (int)floor(fmin(y1, r->height - 1));
  for (int j = ja; j <= jb; j++) {
    uint32_t* row = r->pixels + (size_t)j * (size_t)r->width;
    for (int i = ia; i <= ib; i++) {
      /* Works backwards from pixel to image cell, so enlarged images have no holes and reduced
         ones skip cells. The range test comes before the cast, since -0.5 would truncate to 0 and
         repeat the edge cell. */
      double u = i - m->c, v = j - m->f;
      double s = (m->e * u - m->b * v) / det, t = (-m->d * u + m->a * v) / det;
      if (s >= 0 && s < w && t >= 0 && t < h) row[i] = px[(size_t)t * (size_t)w + (size_t)s];
    }
  }
}

static int order_cmp(const void* a, const void* b) {
  const struct rtk_fig* f = *(const struct rtk_fig* const*)a;
  const struct rtk_fig* g = *(const struct rtk_fig* const*)b;
  /* Unique ids mean no two figures compare equal, so it doesn't matter that qsort is not stable.
     Comparing layers instead of subtracting them avoids overflow. */
  if (f->layer != g->layer) return f->layer < g->layer ? -1 : 1;
  return (f->id > g->id) - (f->id < g->id);
}

/* The figures in drawing order: by layer, then by creation. */
static void update_order(rtk_scene_t* s) {
  if (!s->order_stale) return;
  int n = 0;
  for (struct rtk_fig* f = s->first; f; f = f->next) n++;
  /* Room for twice the current count spares a reallocation at each new figure. If realloc fails,
     order_stale stays set and the next call tries again. */
  if (n > s->order_capacity) {
    struct rtk_fig** o = realloc(s->order, (size_t)n * 2 * sizeof *o);
    if (!o) return;
    s->order = o;
    s->order_capacity = n * 2;
  }
  n = 0;
  for (struct rtk_fig* f = s->first; f; f = f->next) s->order[n++] = f;
  qsort(s->order, (size_t)n, sizeof *s->order, order_cmp);
  s->order_count = n;
  s->order_stale = 0;
}

static void emit_fig(sink_t* k, const rtk_scene_t* s, const struct rtk_fig* f) {
  affine_t F = fig_affine(s, f);
  /* Unrotated filled rectangles in an unrotated figure (maps, cell grids)
   * come in large numbers: they go straight to boxes, and those out of view
   * are passed over at once. */
  int upright = k->box && F.b == 0 && F.d == 0;
  double w = k->width, h = k->height;
  for (size_t off = 0; off < f->used;) {
    const rtk_shape_t* sh = (const rtk_shape_t*)(const void*)(f->shapes + off);
    /* This path bypasses emit_shape, so it sets color itself and steps over a rectangle's 5 words,
       the same distance shape_size gives. */
    if (upright && sh->kind == RTK_SHAPE_RECTANGLE && sh->filled && params(sh)[2] == 0) {
      const double* p = params(sh);
      double x0 = F.a * (p[0] - p[3] / 2) + F.c, x1 = F.a * (p[0] + p[3] / 2) + F.c;
      double y0 = F.e * (p[1] - p[4] / 2) + F.f, y1 = F.e * (p[1] + p[4] / 2) + F.f;
      if (x0 > x1) {
        double t = x0;
        x0 = x1;
        x1 = t;
      }
      if (y0 > y1) {
        double t = y0;
        y0 = y1;
        y1 = t;
      }
      /* A coarse test with a margin of one pixel on the low side; rtk_raster_box does the exact
         clipping. */
      if (x0 < w && x1 > -1 && y0 < h && y1 > -1) {
        k->color = sh->color;
        k->box(k, x0, y0, x1, y1);
      }
      off += sizeof *sh + 5 * 8;
      continue;
    }
    emit_shape(k, &F, sh);
    off += shape_size(sh);
  }
}

int rtk_scene_render(rtk_scene_t* s) {
  /* Returns 0 with the pixels untouched when nothing changed, and 1 after a full redraw, which
     tells the caller whether the buffer is new. */
  if (!s->changed) return 0;
  update_order(s);
  draw_sink_t d;
  memset(&d, 0, sizeof d);
  sink_init(&d.base, s, draw_segment, draw_polygon, draw_image, draw_text);
  /* The pick sink leaves box null, which sends its filled rectangles through pick_polygon. */
  d.base.box = draw_box;
  d.r.pixels = s->pixels;
  d.r.width = s->width;
  d.r.height = s->height;
  rtk_raster_fill(&d.r, RTK_BACKGROUND);
  /* Later figures paint over earlier ones, so higher layers end up on top. */
  for (int i = 0; i < s->order_count; i++) {
    const struct rtk_fig* f = s->order[i];
    if (fig_visible(f)) emit_fig(&d.base, s, f);
  }
  s->changed = 0;
  return 1;
}

/* ---- Picking ---- */

typedef struct pick_sink {
  sink_t base;
  double x, y; /* the pointer, in pixels */
  int hit;
} pick_sink_t;

static double segment_distance(double px, double py, double x0, double y0, double x1,
                               double y1) {
  double dx = x1 - x0, dy = y1 - y0;
  double l2 = dx * dx + dy * dy;
  /* t is the nearest point's place along the line, held to 0..1 so that beyond an end the distance
     is measured to that end. A zero-length segment takes t 0 and avoids dividing by zero. */
  double t = l2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / l2 : 0;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

static void pick_segment(sink_t* k, double x0, double y0, double x1, double y1, int width) {
  pick_sink_t* p = (pick_sink_t*)k;
  /* Half the line's width is added so that the whole stroke counts: width 4 is hit within 3 + 2 =
     5 pixels. */
  if (segment_distance(p->x, p->y, x0, y0, x1, y1) <= RTK_PICK_PIXELS + width / 2) p->hit = 1;
}

static void pick_polygon(sink_t* k, const double (*pts)[2], int n) {
  pick_sink_t* p = (pick_sink_t*)k;
  int inside = 0;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    /* A ray towards larger x flips inside at each edge it crosses. The first test requires the
       edge's ends to lie on different sides of the pointer's row, which also keeps the divisor
       from being zero. */
    if ((pts[i][1] > p->y) != (pts[j][1] > p->y) &&
        p->x < (pts[j][0] - pts[i][0]) * (p->y - pts[i][1]) / (pts[j][1] - pts[i][1]) + pts[i][0])
      inside = !inside;
    /* Closeness to an edge counts as well, so a polygon smaller than a pixel can still be picked. */
    if (segment_distance(p->x, p->y, pts[i][0], pts[i][1], pts[j][0], pts[j][1]) <=
        RTK_PICK_PIXELS)
      p->hit = 1;
  }
  if (inside) p->hit = 1;
}

static void pick_image(sink_t* k, const affine_t* m, int w, int h, const uint32_t* px) {
  (void)px;
  double pts[4][2];
  apply(m, 0, 0, &pts[0][0], &pts[0][1]);
  apply(m, w, 0, &pts[1][0], &pts[1][1]);
  apply(m, w, h, &pts[2][0], &pts[2][1]);
  apply(m, 0, h, &pts[3][0], &pts[3][1]);
  pick_polygon(k, (const double(*)[2])pts, 4);
}

static void pick_text(sink_t* k, double x, double y, const char* text) {
  (void)text;
  pick_sink_t* p = (pick_sink_t*)k;
  /* Text is picked by its anchor point, not by the area of its letters. */
  if (hypot(p->x - x, p->y - y) <= RTK_PICK_PIXELS) p->hit = 1;
}

struct rtk_fig* rtk_scene_pick(rtk_scene_t* s, double x, double y) {
  update_order(s);
  pick_sink_t p;
  memset(&p, 0, sizeof p);
  sink_init(&p.base, s, pick_segment, pick_polygon, pick_image, pick_text);
  affine_t v = view_affine(s);
  /* The pointer comes in as world coordinates, while the sink compares in pixels. */
  apply(&v, x, y, &p.x, &p.y);
  /* Runs the drawing order backwards, so the topmost figure wins among those shown with bit 0 of
     movemask set. The first hit returns, so p.hit needs no reset between figures. */
  for (int i = s->order_count - 1; i >= 0; i--) {
    struct rtk_fig* f = s->order[i];
    if (!(f->movemask & 1) || !fig_visible(f)) continue;
    emit_fig(&p.base, s, f);
    if (p.hit) return f;
  }
  return NULL;
}

/* ---- Dump ---- */

void rtk_write_quoted(FILE* out, const char* text) {
  fputc('"', out);
  for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
    switch (*c) {
      case '"': fputs("\\\"", out); break;
      case '\\': fputs("\\\\", out); break;
      case '\n': fputs("\\n", out); break;
      case '\t': fputs("\\t", out); break;
      case '\r': fputs("\\r", out); break;
      default:
        /* Three octal digits are a fixed length, so a digit that follows can't be read as part of
           the escape: byte 1 before a 7 is written \0017. Bytes from 0x80 up pass unchanged, which
           keeps UTF-8 text intact. */
        if (*c < 0x20 || *c == 0x7f)
          fprintf(out, "\\%03o", *c);
        else
          fputc(*c, out);
    }
  }
  fputc('"', out);
}

static const char* kind_name(int kind) {
  switch (kind) {
    case RTK_SHAPE_LINE: return "line";
    case RTK_SHAPE_LINE_EX: return "line_ex";
    case RTK_SHAPE_RECTANGLE: return "rectangle";
    case RTK_SHAPE_ELLIPSE: return "ellipse";
    case RTK_SHAPE_ARC: return "ellipse_arc";
    case RTK_SHAPE_POLYGON: return "polygon";
    case RTK_SHAPE_ARROW: return "arrow";
    case RTK_SHAPE_GRID: return "grid";
    case RTK_SHAPE_TEXT: return "text";
    case RTK_SHAPE_IMAGE: return "image";
  }
  return "?";
}

static void dump_shape(FILE* out, const rtk_shape_t* sh) {
  const double* p = params(sh);
  fprintf(out, "  %s %06x %d", kind_name(sh->kind), (unsigned)sh->color, sh->width);
  size_t n = 0;
  /* Text stops before its length word, and an image before its checksum and pointer. The pointer
     is left out because it can differ between runs, which would make equal scenes dump
     differently. */
  switch (sh->kind) {
    case RTK_SHAPE_POLYGON: n = 4 + 2 * (size_t)p[3]; break;
    case RTK_SHAPE_TEXT: n = 3; break;
    case RTK_SHAPE_IMAGE: n = 7; break;
    default: n = shape_words(sh);
  }
  for (size_t i = 0; i < n; i++) fprintf(out, " %.6g", p[i]);
  /* The fill flag is printed for the kinds whose drawing calls take one. */
  if (sh->kind == RTK_SHAPE_RECTANGLE || sh->kind == RTK_SHAPE_ELLIPSE ||
      sh->kind == RTK_SHAPE_POLYGON)
    fprintf(out, " %d", sh->filled);
  if (sh->kind == RTK_SHAPE_TEXT) {
    fputc(' ', out);
    rtk_write_quoted(out, (const char*)(p + 4));
  }
  if (sh->kind == RTK_SHAPE_IMAGE) fprintf(out, " sum %08x", (unsigned)p[7]);
  fputc('\n', out);
}

void rtk_scene_dump(rtk_scene_t* s, FILE* out) {
  /* Walks the creation list and not the drawing order, so the dump needs no update_order and
     leaves the scene as it is. */
  for (struct rtk_fig* f = s->first; f; f = f->next) {
    fprintf(out, "fig %d parent %d layer %d origin %.6g %.6g %.6g shown %d movemask %d\n", f->id,
            f->parent ? f->parent->id : 0, f->layer, f->ox, f->oy, f->oa, f->shown, f->movemask);
    for (size_t off = 0; off < f->used;) {
      const rtk_shape_t* sh = (const rtk_shape_t*)(const void*)(f->shapes + off);
      dump_shape(out, sh);
      off += shape_size(sh);
    }
  }
}
