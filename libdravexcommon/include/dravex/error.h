/* Diagnostics hook: every error, warning and message of the server side goes
 * through ErrorPrint. Errors (kind 0) and warnings (kind 1) carry their own
 * prefix in the format ("error   : ", "warning : "); messages (kind 2) carry a
 * level from 1 to 9 that is compared with the debug level. */
#ifndef DRAVEX_ERROR_H
#define DRAVEX_ERROR_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*dravex_error_print_fn)(int kind, int level, const char* file,
                                      int line, const char* fmt, ...);

/* The replaceable printer; initially DefaultErrorPrint. */
extern dravex_error_print_fn ErrorPrint;

/* Console threshold and log file (NULL: none). */
extern int msgLevel;
extern FILE* msgFile;

void ErrorInit(int level, FILE* file);

void DefaultErrorPrint(int kind, int level, const char* file, int line,
                       const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 5, 6)))
#endif
    ;

#define DRAVEX_ERR_KIND 0
#define DRAVEX_WARN_KIND 1
#define DRAVEX_MSG_KIND 2

/* Shorthands that fill in the source position. The caller writes the prefix,
 * as in DRAVEX_ERROR("error   : bad thing %d\n", x). */
#define DRAVEX_ERROR(...) ErrorPrint(DRAVEX_ERR_KIND, 0, __FILE__, __LINE__, __VA_ARGS__)
#define DRAVEX_WARN(...) ErrorPrint(DRAVEX_WARN_KIND, 0, __FILE__, __LINE__, __VA_ARGS__)
#define DRAVEX_MSG(level, ...) ErrorPrint(DRAVEX_MSG_KIND, (level), __FILE__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
