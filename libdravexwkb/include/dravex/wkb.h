/* The WKB walker: reports a geometry in OGC well-known binary as the straight
 * line segments it is made of, and writes line strings. There is no geometry
 * engine behind it; the processor handle is always null and every function
 * accepts it. The walker reads only the bytes it is given, so geometry from
 * the network can be handed to it as it came. */
#ifndef DRAVEX_WKB_H
#define DRAVEX_WKB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The machine's byte order for each kind of number, in the values of WKB's
 * byte-order byte: 0 big-endian, 1 little-endian. */
typedef struct dravex_wkb_byte_orders {
  int int_order;
  int double_order;
} dravex_wkb_byte_orders_t;

/* Called once per segment, from (x0, y0) to (x1, y1). */
typedef void (*dravex_wkb_callback_t)(void* user_data, double x0, double y0,
                                      double x1, double y1);

/* Deepest nesting of collections the walker follows; deeper input fails. */
#define DRAVEX_WKB_MAX_DEPTH 64

/* Fills out with the machine's byte orders: 0, or -1 after an error line when
 * either is neither big- nor little-endian. */
int dravex_wkb_endians_detect(dravex_wkb_byte_orders_t* out);

/* The processor handle: always null; destroying it does nothing. */
void* dravex_wkb_create_processor(void);
void dravex_wkb_destroy_processor(void* processor);

/* Walks the one geometry at wkb, which may use at most wkb_count bytes, and
 * calls callback (when not null) for each of its segments in the order of the
 * encoding; a point gives the two segments of a cross of half-length 0.1.
 * Returns the address just past the geometry, or NULL after one error or
 * warning line: null input, an unknown byte order or geometry type, a
 * geometry that does not fit in wkb_count bytes, or collections nested deeper
 * than DRAVEX_WKB_MAX_DEPTH. Segments of the parts before a failure have been
 * reported. */
const uint8_t* dravex_wkb_process_wkb(void* processor, const uint8_t* wkb,
                                      size_t wkb_count,
                                      dravex_wkb_callback_t callback,
                                      void* user_data);

/* Writes a big-endian line string of count points, each moved by (offset_x,
 * offset_y), into dest and returns its size, 9 + 16 x count bytes. With dest
 * NULL nothing is written and the size is still returned, to size a buffer.
 * Returns 0 and writes nothing when points is NULL, count is below 2, or the
 * line string does not fit in max_size bytes. */
size_t dravex_wkb_create_linestring(void* processor, const double (*points)[2],
                                    size_t count, double offset_x,
                                    double offset_y, uint8_t* dest,
                                    size_t max_size);

#ifdef __cplusplus
}
#endif

#endif
