/* jpeg_compress and jpeg_decompress on libjpeg.
 *
 * libjpeg reports a fatal error by calling the error manager's error_exit,
 * whose default ends the process, and reports corrupt data as warnings while
 * it goes on decoding grey. Errors, and the warnings that mean image data are
 * missing or wrong (premature end of the stream or of a data segment, bad
 * entropy codes), jump back (setjmp/longjmp) to the function that started
 * the work, which prints the library's text as one error line, releases the
 * codec and returns its failure value: a damaged camera frame costs that
 * frame only. The other warnings (extraneous bytes before a marker, common in
 * webcam streams, an unknown JFIF revision...) leave the image whole: the
 * frame decodes and the warning is counted. Compression writes through a
 * destination manager bounded by the caller's buffer, and decompression
 * checks the decoded size against the caller's buffer before it decodes a
 * row. */
#include "dravex/jpeg.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>
#include <stdatomic.h>

#include "dravex/error.h"

typedef struct dx_jpeg_error {
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
  const char* who;  /* names the failing function in the error line */
} dx_jpeg_error_t;

static void fail_with_library_text(j_common_ptr cinfo) {
  dx_jpeg_error_t* err = (dx_jpeg_error_t*)cinfo->err;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  DRAVEX_ERROR("error   : %s: %s\n", err->who, text);
  longjmp(err->jump, 1);
}

static atomic_ulong warnings_passed;

unsigned long jpeg_warning_count(void) { return atomic_load(&warnings_passed); }

/* Whether a warning means the decoded image would be wrong. */
static int warning_spoils_image(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
         code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC;
}

/* Warnings are level -1; trace messages (level 0 and up) are dropped. */
static void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (warning_spoils_image(cinfo->err->msg_code)) fail_with_library_text(cinfo);
  cinfo->err->num_warnings++;
  atomic_fetch_add(&warnings_passed, 1);
}

static void init_error(dx_jpeg_error_t* err, const char* who) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = fail_with_library_text;
  err->mgr.emit_message = on_message;
  err->who = who;
}

/* The caller's buffer as libjpeg's output; running out of it fails. */
typedef struct dx_jpeg_dest {
  struct jpeg_destination_mgr mgr;
  JOCTET* buf;
  size_t size;
} dx_jpeg_dest_t;

static void dest_init(j_compress_ptr cinfo) {
  dx_jpeg_dest_t* d = (dx_jpeg_dest_t*)cinfo->dest;
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = d->size;
}

static boolean dest_full(j_compress_ptr cinfo) {
  dx_jpeg_error_t* err = (dx_jpeg_error_t*)cinfo->err;
  dx_jpeg_dest_t* d = (dx_jpeg_dest_t*)cinfo->dest;
  DRAVEX_ERROR("error   : jpeg_compress: the image does not fit in %zu bytes\n", d->size);
  longjmp(err->jump, 1);
  return FALSE;
}

static void dest_term(j_compress_ptr cinfo) { (void)cinfo; }

int jpeg_compress(char* dst, char* src, int width, int height, int dst_size,
                  int quality) {
  struct jpeg_compress_struct cinfo;
  dx_jpeg_error_t err;
  dx_jpeg_dest_t dest;

  if (!dst || !src || width <= 0 || height <= 0 || dst_size <= 0) {
    DRAVEX_ERROR("error   : jpeg_compress: invalid image or buffer\n");
    return 0;
  }
  init_error(&err, "jpeg_compress");
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest.mgr.init_destination = dest_init;
  dest.mgr.empty_output_buffer = dest_full;
  dest.mgr.term_destination = dest_term;
  dest.buf = (JOCTET*)dst;
  dest.size = (size_t)dst_size;
  cinfo.dest = &dest.mgr;

  cinfo.image_width = (JDIMENSION)width;
  cinfo.image_height = (JDIMENSION)height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = (JSAMPROW)src + (size_t)cinfo.next_scanline * (size_t)width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return (int)(dest.size - dest.mgr.free_in_buffer);
}

int jpeg_decompress(unsigned char* dst, int dst_size, unsigned char* src,
                    int src_size) {
  struct jpeg_decompress_struct cinfo;
  dx_jpeg_error_t err;
  size_t row_bytes, total;

  if (!dst || !src || dst_size <= 0 || src_size <= 0) {
    DRAVEX_ERROR("error   : jpeg_decompress: invalid stream or buffer\n");
    return -1;
  }
  init_error(&err, "jpeg_decompress");
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, src, (unsigned long)src_size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  row_bytes = (size_t)cinfo.output_width * 3;
  total = row_bytes * cinfo.output_height;
  if (cinfo.output_components != 3 || total > (size_t)dst_size) {
    DRAVEX_ERROR("error   : jpeg_decompress: a %ux%u image does not fit in %d bytes\n",
                 (unsigned)cinfo.output_width, (unsigned)cinfo.output_height, dst_size);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = dst + (size_t)cinfo.output_scanline * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return (int)total;
}
