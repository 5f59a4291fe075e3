/* Pixel drawing of the scene: clipped lines, scan-converted polygons and
 * boxes. */
#include "rtk_raster.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

void rtk_raster_fill(rtk_raster_t* r, uint32_t color) {
  size_t n = (size_t)r->width * (size_t)r->height;
  for (size_t i = 0; i < n; i++) r->pixels[i] = color;
}

/* Both ends are inclusive, and an empty range (x0 > x1) draws nothing. Lines, polygons and boxes
   all write through here, so this is where they are kept inside the buffer. */
static void span(rtk_raster_t* r, int x0, int x1, int y, uint32_t color) {
  if (y < 0 || y >= r->height) return;
  if (x0 < 0) x0 = 0;
  if (x1 >= r->width) x1 = r->width - 1;
  uint32_t* row = r->pixels + (size_t)y * (size_t)r->width;
  for (int x = x0; x <= x1; x++) row[x] = color;
}

/* Cohen-Sutherland: clips the segment to [lo_x, hi_x] x [lo_y, hi_y]; 0 when
 * nothing is left or a coordinate is not finite. A cut end is put exactly on
 * the border and only its other coordinate is interpolated, so ends far
 * beyond the view (1e300) lose no precision where it matters. */
static int outcode(double x, double y, double lo_x, double lo_y, double hi_x, double hi_y) {
  /* One bit per border: 1 left, 2 right, 4 below lo_y, 8 above hi_y. A point beyond two borders
     sets both, so left of and above hi_y is 9. */
  return (x < lo_x) | (x > hi_x) << 1 | (y < lo_y) << 2 | (y > hi_y) << 3;
}

static int clip_segment(double* x0, double* y0, double* x1, double* y1, double lo_x,
                        double lo_y, double hi_x, double hi_y) {
  if (!isfinite(*x0) || !isfinite(*y0) || !isfinite(*x1) || !isfinite(*y1)) return 0;
  int c0 = outcode(*x0, *y0, lo_x, lo_y, hi_x, hi_y);
  int c1 = outcode(*x1, *y1, lo_x, lo_y, hi_x, hi_y);
  for (int round = 0; round < 8; round++) {
    if (!(c0 | c1)) return 1;
    /* A shared bit puts both ends beyond the same border. Past this test the ends differ on the
       chosen border's axis, so the divisions below cannot be by zero. */
    if (c0 & c1) return 0;
    int c = c0 ? c0 : c1;
    double x, y;
    if (c & 8) {
      x = *x0 + (*x1 - *x0) * ((hi_y - *y0) / (*y1 - *y0));
      y = hi_y;
    } else if (c & 4) {
      x = *x0 + (*x1 - *x0) * ((lo_y - *y0) / (*y1 - *y0));
      y = lo_y;
    } else if (c & 2) {
      y = *y0 + (*y1 - *y0) * ((hi_x - *x0) / (*x1 - *x0));
      x = hi_x;
    } else {
      y = *y0 + (*y1 - *y0) * ((lo_x - *x0) / (*x1 - *x0));
      x = lo_x;
    }
    /* The difference of two huge ends can overflow to infinity; such a segment is dropped. */
    if (!isfinite(x) || !isfinite(y)) return 0;
    if (c == c0) {
      *x0 = x;
      *y0 = y;
      c0 = outcode(x, y, lo_x, lo_y, hi_x, hi_y);
    } else {
      *x1 = x;
      *y1 = y;
      c1 = outcode(x, y, lo_x, lo_y, hi_x, hi_y);
    }
  }
  return 0;
}

void rtk_raster_line(rtk_raster_t* r, double x0, double y0, double x1, double y1, int width,
                     uint32_t color) {
  if (width < 1) width = 1;
  double m = width + 1;
  if (!clip_segment(&x0, &y0, &x1, &y1, -m, -m, r->width - 1 + m, r->height - 1 + m)) return;
  int ax = (int)floor(x0 + 0.5), ay = (int)floor(y0 + 0.5);
  int bx = (int)floor(x1 + 0.5), by = (int)floor(y1 + 0.5);
  int dx = abs(bx - ax), dy = -abs(by - ay);
  int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  /* Thick lines: a span across the main direction at every step. */
  int lo = -(width - 1) / 2, hi = width / 2;
  /* A line with more rows than columns is widened sideways, any other up and down, so the
     thickness leaves no gaps. */
  int steep = -dy > dx;
  int err = dx + dy;
  for (;;) {
    if (steep) {
      span(r, ax + lo, ax + hi, ay, color);
    } else {
      for (int k = lo; k <= hi; k++) span(r, ax, ax, ay + k, color);
    }
    /* The test follows the drawing, so the end pixel is included and a line of zero length still
       draws. */
    if (ax == bx && ay == by) break;
    /* Bresenham's error term; both tests use the same e2, so one step may go diagonally. From (0,
       0) to (3, 1) this visits (0, 0), (1, 0), (2, 1) and (3, 1). */
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      ax += sx;
    }
    if (e2 <= dx) {
      err += dx;
      ay += sy;
    }
  }
}

/* Sutherland-Hodgman against one edge: keeps points with s * coord <= s * limit
 * (axis 0: x, 1: y). Returns the new count. */
static int clip_edge(const double (*in)[2], int n, double (*out)[2], int axis, double limit,
                     double s) {
  /* The input and output arrays must differ, as one point can produce two. An empty input gives an
     empty output. */
  int k = 0;
  for (int i = 0; i < n; i++) {
    const double* a = in[i];
    const double* b = in[(i + 1) % n];
    int ina = s * a[axis] <= s * limit, inb = s * b[axis] <= s * limit;
    if (ina) {
      out[k][0] = a[0];
      out[k][1] = a[1];
      k++;
    }
    /* The edge crosses the limit, so its ends differ on this axis and t is well defined. The
       crossing is put exactly on the limit. */
    if (ina != inb) {
      double t = (limit - a[axis]) / (b[axis] - a[axis]);
      out[k][axis] = limit;
      out[k][1 - axis] = a[1 - axis] + t * (b[1 - axis] - a[1 - axis]);
      k++;
    }
  }
  return k;
}

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

void rtk_raster_polygon(rtk_raster_t* r, const double (*points)[2], int count, uint32_t color) {
  if (count < 3) return;
  for (int i = 0; i < count; i++)
    if (!isfinite(points[i][0]) || !isfinite(points[i][1])) return;
  /* Clipping against one side keeps at most 1.5 times the points, so
   * four sides keep at most 6 times. */
  size_t cap = (size_t)count * 6 + 8;
  double stack_a[64][2], stack_b[64][2], stack_x[64];
  /* Up to 9 points fit the stack arrays (9 * 6 + 8 = 62); larger polygons use the heap, and a
     failed allocation draws nothing. */
  double(*a)[2] = cap <= 64 ? stack_a : malloc(cap * sizeof *a);
  double(*b)[2] = cap <= 64 ? stack_b : malloc(cap * sizeof *b);
  double* xs = cap <= 64 ? stack_x : malloc(cap * sizeof *xs);
  if (!a || !b || !xs) goto out;
  memcpy(a, points, (size_t)count * sizeof *a);
  int n = count;
  /* The clip box reaches one pixel beyond the view at the low sides and to width and height at the
     high sides. The four passes swap the buffers, so the result ends in a. */
  n = clip_edge((const double(*)[2])a, n, b, 0, -1.0, -1.0);
  n = clip_edge((const double(*)[2])b, n, a, 0, (double)r->width, 1.0);
  n = clip_edge((const double(*)[2])a, n, b, 1, -1.0, -1.0);
  n = clip_edge((const double(*)[2])b, n, a, 1, (double)r->height, 1.0);
  if (n < 3) goto out;
  double ymin = a[0][1], ymax = a[0][1];
  for (int i = 1; i < n; i++) {
    if (a[i][1] < ymin) ymin = a[i][1];
    if (a[i][1] > ymax) ymax = a[i][1];
  }
  /* Rows are those with ymin <= y < ymax: 1.2 to 4 fills rows 2 and 3. Polygons that share an edge
     therefore do not draw its row twice. */
  int y0 = (int)ceil(ymin), y1 = (int)ceil(ymax) - 1;
  if (y0 < 0) y0 = 0;
  if (y1 >= r->height) y1 = r->height - 1;
  for (int y = y0; y <= y1; y++) {
    int k = 0;
    for (int i = 0; i < n; i++) {
      const double* p = a[i];
      const double* q = a[(i + 1) % n];
      /* Each edge includes its lower y and excludes its upper one, so a vertex between two rising
         edges counts once. Horizontal edges never match, which also keeps the division from being
         by zero. */
      if ((p[1] <= y && y < q[1]) || (q[1] <= y && y < p[1]))
        xs[k++] = p[0] + (y - p[1]) * (q[0] - p[0]) / (q[1] - p[1]);
    }
    if (k == 2) {
      if (xs[0] > xs[1]) {
        double t = xs[0];
        xs[0] = xs[1];
        xs[1] = t;
      }
    } else {
      /* Concave outlines can cross a row more than twice. Sorted crossings are filled in pairs,
         leaving the gaps between pairs open. */
      qsort(xs, (size_t)k, sizeof *xs, cmp_double);
    }
    /* The same half-open rule holds across: crossings at 2.3 and 5.0 fill pixels 3 and 4. */
    for (int i = 0; i + 1 < k; i += 2) span(r, (int)ceil(xs[i]), (int)ceil(xs[i + 1]) - 1, y, color);
  }
out:
  if (a != stack_a) free(a);
  if (b != stack_b) free(b);
  if (xs != stack_x) free(xs);
}

void rtk_raster_box(rtk_raster_t* r, double x0, double y0, double x1, double y1, uint32_t color) {
  if (!(x0 < r->width && x1 > -1 && y0 < r->height && y1 > -1)) return; /* also NaN */
  /* Clamping comes before the casts because a value such as 1e300 does not fit an int. The corners
     must be given in ascending order. */
  if (x0 < -1) x0 = -1;
  if (y0 < -1) y0 = -1;
  if (x1 > r->width) x1 = r->width;
  if (y1 > r->height) y1 = r->height;
  /* Upper borders are excluded as for polygons: a box from 0 to 2 covers pixels 0 and 1. */
  int ya = (int)ceil(y0), yb = (int)ceil(y1) - 1;
  int xa = (int)ceil(x0), xb = (int)ceil(x1) - 1;
  for (int y = ya; y <= yb; y++) span(r, xa, xb, y, color);
}
