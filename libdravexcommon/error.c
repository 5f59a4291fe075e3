#include "dravex/error.h"

#include <stdarg.h>

int msgLevel = 0;
FILE* msgFile = NULL;
dravex_error_print_fn ErrorPrint = DefaultErrorPrint;

void ErrorInit(int level, FILE* file) {
  msgLevel = level;
  msgFile = file;
}

void DefaultErrorPrint(int kind, int level, const char* file, int line,
                       const char* fmt, ...) {
  (void)kind;
  va_list ap;
  if (level <= msgLevel) {
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
  }
  if (msgFile) {
    /* One formatted line per call, so that lines of different threads do not
     * interleave within a line. */
    char text[1024];
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(msgFile, "%s:%d %s", file, line, text);
  }
}
