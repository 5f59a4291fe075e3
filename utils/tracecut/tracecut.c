/* tracecut: splits a log of lines "<seconds> ..." (and "##" comments) into
 * chunk files named after the first time stamp in each, cutting where the
 * stamps jump by more than the threshold. The log is only read: the scan
 * works on a temporary copy, and later on the chunk written last, which is
 * cut back at each new break. */
#define _GNU_SOURCE /* getline */
#include "tracecut.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define TRACECUT_FAILURE 255
#define TRACECUT_NAME_SIZE 80

/* One line, read whole whatever its length. */
typedef struct {
  char* text;
  size_t capacity;
  ssize_t length;
} line_t;

static int read_line(line_t* line, FILE* f) {
  line->length = getline(&line->text, &line->capacity, f);
  return line->length > 0;
}

static int is_comment(const line_t* line) {
  return line->length >= 2 && line->text[0] == '#' && line->text[1] == '#';
}

/* The time stamp a data line begins with. */
static int line_time(const line_t* line, double* t) { return sscanf(line->text, "%lf", t) == 1; }

static void chunk_name(char* name, double t) { snprintf(name, TRACECUT_NAME_SIZE, "%lf-split.log", t); }

static int file_exists(const char* name) { return access(name, F_OK) == 0; }

/* Comments are echoed as they are passed over. */
static void echo_comment(const line_t* line) { printf("> ignoring: %s", line->text); }

/* The first time stamp of f from its start; lines before it take it. 0 when
 * f holds none. Leaves f just after the line that carried it. */
static double first_time(FILE* f, line_t* line, int echo) {
  double t = 0.0;
  rewind(f);
  while (read_line(line, f)) {
    if (is_comment(line)) {
      if (echo) echo_comment(line);
      continue;
    }
    if (line_time(line, &t)) return t;
  }
  return 0.0;
}

/* Copies bytes of src from its position up to stop (-1: to the end). */
static void copy_lines(FILE* src, FILE* dst, long stop, line_t* line) {
  while ((stop < 0 || ftell(src) < stop) && read_line(line, src)) fwrite(line->text, 1, (size_t)line->length, dst);
}

static void print_break(double gap, double t_prev) {
  char date[64];
  int formed = 0;
  /* Stamps too far out for a date print as the number. */
  if (t_prev > -1e15 && t_prev < 1e15) {
    time_t seconds = (time_t)t_prev;
    struct tm tm;
    if (localtime_r(&seconds, &tm) && strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm) > 0)
      formed = 1;
  }
  if (formed)
    printf("I: Break (%f) needed after T = %f -> %s\n", gap, t_prev, date);
  else
    printf("I: Break (%f) needed after T = %f -> %f\n", gap, t_prev, t_prev);
}

/* Splits the working file at the break line that ends at its current
 * position: the lines before it go to the chunk named after the file's
 * first stamp (unless that chunk exists), the rest to a new chunk named
 * after the break line's stamp, and the working file is cut back before the
 * break line. Returns the new chunk, at its end, or the working file
 * rewound when the new chunk exists already (the scan then stops), or NULL
 * after "E: Cannot create" (the working file stays open). */
static FILE* copySplitData(FILE* work, double t_break, long break_length, line_t* line) {
  long cut = ftell(work);
  long break_start = cut - break_length;
  char name[TRACECUT_NAME_SIZE];

  chunk_name(name, first_time(work, line, 0));
  rewind(work);
  if (!file_exists(name)) {
    FILE* before = fopen(name, "w+");
    if (!before) {
      printf("E: Cannot create %s\n", name);
      return NULL;
    }
    printf("I: Creating... %s\n", name);
    copy_lines(work, before, break_start, line);
    fclose(before);
  } else {
    printf("W: %s already exists!\n", name);
  }
  fseek(work, break_start, SEEK_SET);

  chunk_name(name, t_break);
  if (file_exists(name)) {
    rewind(work);
    printf("W: %s already exists!\n", name);
    return work;
  }
  FILE* after = fopen(name, "w+");
  if (!after) {
    printf("E: Cannot create %s\n", name);
    return NULL;
  }
  printf("I: Creating... %s\n", name);
  copy_lines(work, after, -1, line);
  fflush(after);
  fflush(work);
  if (ftruncate(fileno(work), break_start) != 0) perror("tracecut");
  fclose(work);
  return after;
}

static long file_size(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long size = ftell(f);
  rewind(f);
  return size;
}

int tracecut_main(int argc, char** argv) {
  if (argc != 3) {
    printf(
        "\n tracecut - split a log file into smaller chunks, based on the consecutive timestamp "
        "difference\n\nUSAGE:  tracecut [min_time_difference_in_seconds] [FILE]\n\n");
    return TRACECUT_FAILURE;
  }

  float threshold = (float)atof(argv[1]);
  printf("I: Minimum time difference is: %f seconds.\n", threshold);

  FILE* log = fopen(argv[2], "r");
  if (!log) {
    printf("E: Opening %s ...[failed]\n", argv[2]);
    return TRACECUT_FAILURE;
  }
  printf("I: Opening %s ...[success]\n", argv[2]);
  long log_size = file_size(log);

  FILE* work = tmpfile();
  if (!work) {
    puts("E: Cannot create a temporary file! Aborting...");
    fclose(log);
    return TRACECUT_FAILURE;
  }

  line_t line = {NULL, 0, 0};
  while (read_line(&line, log)) fwrite(line.text, 1, (size_t)line.length, work);
  fclose(log);
  fflush(work);
  long copy_size = file_size(work);
  if (copy_size != log_size) {
    printf("E: The temporary file differs than the original log file by %ld bytes! Aborting...\n",
           log_size - copy_size);
    fclose(work);
    free(line.text);
    return TRACECUT_FAILURE;
  }

  /* The scan starts after the first stamped line. */
  double t_prev = first_time(work, &line, 1);
  double t = t_prev;
  int status = 0;

  for (;;) {
    long before = ftell(work);
    if (!read_line(&line, work)) break;
    if (is_comment(&line))
      echo_comment(&line);
    else
      line_time(&line, &t);
    long after = ftell(work);

    if (fabs(t - t_prev) > threshold && after - before > 0) {
      print_break(t - t_prev, t_prev);
      FILE* next = copySplitData(work, t, after - before, &line);
      if (!next) {
        status = TRACECUT_FAILURE;
        break;
      }
      work = next;
      if (ftell(work) == 0) break;
      rewind(work);
    }
    t_prev = t;
  }

  fclose(work);
  free(line.text);
  return status;
}
