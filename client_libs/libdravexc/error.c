/* The error module: the text of the latest diagnostic of the calling thread,
 * and the helpers that write it and print it on standard error. */
#include <stdarg.h>
#include <stdio.h>

#include "internal.h"

/* One buffer per thread, so that a program that runs its connections in
 * different threads reads the text of its own failure. */
static _Thread_local char error_str[DRAVEXC_ERROR_STR_SIZE];

char* dravexc_error_set_str(void) { return error_str; }

const char* dravexc_error_str(void) { return error_str; }

static void print(const char* prefix, const char* fmt, va_list ap) {
  vsnprintf(error_str, sizeof error_str, fmt, ap);
  fprintf(stderr, "%s%s\n", prefix, error_str);
}

void dravexc__error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print("dravexc error   : ", fmt, ap);
  va_end(ap);
}

void dravexc__warning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print("dravexc warning   : ", fmt, ap);
  va_end(ap);
}
