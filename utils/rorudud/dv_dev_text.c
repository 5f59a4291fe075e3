/* The shared part of the text modules (see dv_text.h). */
#include "dv_text.h"

#include <stdlib.h>
#include <string.h>

/* Sets up a text module that draws its proxy's state as one string on a robot-frame figure. The
   format callback builds the string in a buffer of the given size, usually by appending pieces,
   and each fresh reading redraws it. */
int dv_text_init(dv_text_t* t, mainwnd_t* mainwnd, const char* source, const char* name,
                 int index, const char* drivername, int subscribe, double x, double y,
                 size_t size, dv_text_format_t format) {
  if (dv_dev_init(&t->dev, mainwnd, source, name, index, drivername) != 0) return -1;
  rtk_menuitem_check(t->dev.subscribe_item, subscribe);
  t->text_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 50);
  t->x = x;
  t->y = y;
  t->size = size;
  t->format = format;
  return 0;
}

static void draw(dv_text_t* t) {
  rtk_fig_show(t->text_fig, 1);
  rtk_fig_clear(t->text_fig);
  rtk_fig_color_rgb32(t->text_fig, 0x000000);
  char* text = malloc(t->size);
  if (!text) return;
  /* The append helpers find the end with strlen, so the buffer must start as an empty string. */
  text[0] = '\0';
  /* A nonzero result from the formatter leaves the figure blank, since it was cleared above. */
  if (t->format(t->dev.proxy, text, t->size) == 0) rtk_fig_text(t->text_fig, t->x, t->y, 0, text);
  free(text);
}

void dv_text_update(dv_text_t* t) {
  dv_dev_sync(&t->dev);
  if (t->dev.info->subscribed) {
    if (dv_dev_fresh(&t->dev)) draw(t);
  } else {
    rtk_fig_show(t->text_fig, 0);
  }
}

void dv_text_term(dv_text_t* t) {
  dv_dev_term(&t->dev);
  rtk_fig_destroy(t->text_fig);
  t->text_fig = NULL;
}

void dv_text_append(char* text, size_t size, const char* piece) {
  size_t used = strlen(text);
  if (used + 1 >= size) return;
  size_t n = strlen(piece);
  /* With size 8 and 5 used, 2 characters are copied and the last byte holds the terminator. */
  if (n > size - 1 - used) n = size - 1 - used;
  memcpy(text + used, piece, n);
  text[used + n] = '\0';
}

int dv_text_append_whole(char* text, size_t size, const char* line) {
  size_t used = strlen(text), n = strlen(line);
  /* Refuses a line that would not fit complete, leaving the text unchanged. */
  if (used + n > size - 1) return -1;
  memcpy(text + used, line, n + 1);
  return 0;
}
