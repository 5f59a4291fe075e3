/* The WKB walker and the line-string writer.
 *
 * The walker keeps a cursor into the caller's bytes and checks, before every
 * read, that the number it is about to read lies within them; a count is
 * checked against the bytes left before it is looped over, and collections
 * nest at most DRAVEX_WKB_MAX_DEPTH deep, so neither a short buffer nor a
 * hostile one makes it read past its end or recurse without bound. Every
 * failure prints its one line where it is found and returns NULL up the walk
 * without printing again. */
#include "dravex/wkb.h"

#include <stdint.h>
#include <string.h>

#include "dravex/error.h"

#define WKB_POINT 1
#define WKB_LINESTRING 2
#define WKB_POLYGON 3
#define WKB_MULTIPOINT 4
#define WKB_GEOMETRYCOLLECTION 7

/* Half-length of the cross drawn for a point. */
#define CROSS 0.1

int dravex_wkb_endians_detect(dravex_wkb_byte_orders_t* out) {
  static const uint8_t int_big[4] = {0, 0, 0, 1};
  static const uint8_t int_little[4] = {1, 0, 0, 0};
  static const uint8_t double_big[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  static const uint8_t double_little[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  const uint32_t one = 1;
  const double one_d = 1.0;

  if (!out) return -1;
  memset(out, 0, sizeof *out);
  if (memcmp(&one, int_big, 4) == 0) {
    out->int_order = 0;
  } else if (memcmp(&one, int_little, 4) == 0) {
    out->int_order = 1;
  } else {
    DRAVEX_ERROR("error   : unknown integer endians\n");
    return -1;
  }
  if (memcmp(&one_d, double_big, 8) == 0) {
    out->double_order = 0;
  } else if (memcmp(&one_d, double_little, 8) == 0) {
    out->double_order = 1;
  } else {
    DRAVEX_ERROR("error   : unknown double precision endians\n");
    return -1;
  }
  return 0;
}

void* dravex_wkb_create_processor(void) { return NULL; }

void dravex_wkb_destroy_processor(void* processor) { (void)processor; }

typedef struct wkb_walk {
  const uint8_t* buf;
  size_t len;
  size_t pos;
  dravex_wkb_byte_orders_t machine;
  dravex_wkb_callback_t callback;
  void* user_data;
} wkb_walk_t;

static void reverse(uint8_t* b, size_t n) {
  for (size_t i = 0; i < n / 2; i++) {
    uint8_t t = b[i];
    b[i] = b[n - 1 - i];
    b[n - 1 - i] = t;
  }
}

static int truncated(void) {
  DRAVEX_ERROR("error   : invalid wkb: geometry longer than its buffer\n");
  return 0;
}

/* A number stored in the geometry's byte order `order`, reversed when the
 * machine stores that kind of number the other way. */
static int read_u32(wkb_walk_t* w, int order, uint32_t* v) {
  uint8_t b[4];
  if (w->len - w->pos < 4) return truncated();
  memcpy(b, w->buf + w->pos, 4);
  if (order != w->machine.int_order) reverse(b, 4);
  memcpy(v, b, 4);
  w->pos += 4;
  return 1;
}

static int read_point(wkb_walk_t* w, int order, double* x, double* y) {
  uint8_t b[16];
  if (w->len - w->pos < 16) return truncated();
  memcpy(b, w->buf + w->pos, 16);
  if (order != w->machine.double_order) {
    reverse(b, 8);
    reverse(b + 8, 8);
  }
  memcpy(x, b, 8);
  memcpy(y, b + 8, 8);
  w->pos += 16;
  return 1;
}

static void segment(wkb_walk_t* w, double x0, double y0, double x1, double y1) {
  if (w->callback) w->callback(w->user_data, x0, y0, x1, y1);
}

static void cross(wkb_walk_t* w, double x, double y) {
  segment(w, x - CROSS, y, x + CROSS, y);
  segment(w, x, y - CROSS, x, y + CROSS);
}

/* A point count and its points: nothing for none, a cross for one, otherwise
 * a segment per consecutive pair. */
static int walk_points(wkb_walk_t* w, int order) {
  uint32_t n;
  double x0, y0, x1, y1;
  if (!read_u32(w, order, &n)) return 0;
  if (n > (w->len - w->pos) / 16) return truncated();
  if (n == 0) return 1;
  if (!read_point(w, order, &x0, &y0)) return 0;
  if (n == 1) {
    cross(w, x0, y0);
    return 1;
  }
  for (uint32_t i = 1; i < n; i++) {
    if (!read_point(w, order, &x1, &y1)) return 0;
    segment(w, x0, y0, x1, y1);
    x0 = x1;
    y0 = y1;
  }
  return 1;
}

static int walk_geometry(wkb_walk_t* w, int depth) {
  uint32_t type, count;
  double x, y;
  int order;

  if (depth > DRAVEX_WKB_MAX_DEPTH) {
    DRAVEX_ERROR("error   : invalid wkb: nested deeper than %d\n", DRAVEX_WKB_MAX_DEPTH);
    return 0;
  }
  if (w->pos >= w->len) return truncated();
  order = w->buf[w->pos++];
  if (order != 0 && order != 1) {
    DRAVEX_ERROR("error   : invalid wkb: unknown endians, %d\n", order);
    return 0;
  }
  if (!read_u32(w, order, &type)) return 0;
  switch (type) {
    case WKB_POINT:
      if (!read_point(w, order, &x, &y)) return 0;
      cross(w, x, y);
      return 1;
    case WKB_LINESTRING:
      return walk_points(w, order);
    case WKB_POLYGON:
      if (!read_u32(w, order, &count)) return 0;
      /* Every ring takes at least its count. */
      if (count > (w->len - w->pos) / 4) return truncated();
      for (uint32_t i = 0; i < count; i++)
        if (!walk_points(w, order)) return 0;
      return 1;
    default:
      if (type < WKB_MULTIPOINT || type > WKB_GEOMETRYCOLLECTION) {
        DRAVEX_WARN("warning : unknown wkb feature type!\n");
        return 0;
      }
      if (!read_u32(w, order, &count)) return 0;
      /* Every member takes at least its byte order and type. */
      if (count > (w->len - w->pos) / 5) return truncated();
      for (uint32_t i = 0; i < count; i++)
        if (!walk_geometry(w, depth + 1)) return 0;
      return 1;
  }
}

const uint8_t* dravex_wkb_process_wkb(void* processor, const uint8_t* wkb,
                                      size_t wkb_count,
                                      dravex_wkb_callback_t callback,
                                      void* user_data) {
  wkb_walk_t w;
  (void)processor;
  if (!wkb) {
    DRAVEX_ERROR("error   : NULL wkb\n");
    return NULL;
  }
  memset(&w, 0, sizeof w);
  if (dravex_wkb_endians_detect(&w.machine) != 0) return NULL;
  w.buf = wkb;
  w.len = wkb_count;
  w.callback = callback;
  w.user_data = user_data;
  if (!walk_geometry(&w, 1)) return NULL;
  return wkb + w.pos;
}

static void put_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

static void put_be_double(uint8_t* p, double v, const dravex_wkb_byte_orders_t* machine) {
  memcpy(p, &v, 8);
  if (machine->double_order != 0) reverse(p, 8);
}

size_t dravex_wkb_create_linestring(void* processor, const double (*points)[2],
                                    size_t count, double offset_x,
                                    double offset_y, uint8_t* dest,
                                    size_t max_size) {
  dravex_wkb_byte_orders_t machine;
  size_t size;
  (void)processor;
  if (!points) {
    DRAVEX_ERROR("error   : NULL shape\n");
    return 0;
  }
  if (count < 2 || count > UINT32_MAX || count > (SIZE_MAX - 9) / 16) return 0;
  size = 9 + 16 * count;
  if (!dest) return size;
  if (max_size < size) return 0;
  if (dravex_wkb_endians_detect(&machine) != 0) return 0;

  dest[0] = 0;
  put_be32(dest + 1, WKB_LINESTRING);
  put_be32(dest + 5, (uint32_t)count);
  for (size_t i = 0; i < count; i++) {
    put_be_double(dest + 9 + 16 * i, points[i][0] + offset_x, &machine);
    put_be_double(dest + 17 + 16 * i, points[i][1] + offset_y, &machine);
  }
  return size;
}
