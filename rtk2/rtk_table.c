/* A window of labelled integer spin buttons, listed in its application. */
#include <stdlib.h>

#include "rtk2/rtk.h"

/* Keeps a top-level window with a two-column table, a label and a spin button to a row, behind
   plain C records. Tables hang off the application's list and items off their table's list, both
   in creation order. When the window goes, rtk_table_on_destroy sets the destroyed flag; the
   records stay usable, and later calls then leave the widgets alone. */
rtk_table_t* rtk_table_create(rtk_app_t* app, int width, int height) {
  rtk_table_t* t = calloc(1, sizeof *t);
  if (!t) return NULL;
  t->app = app;
  if (!app->tables) {
    app->tables = t;
  } else {
    rtk_table_t* last = app->tables;
    while (last->next) last = last->next;
    last->next = t;
    t->prev = last;
  }
  t->row_capacity = 1;
  t->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  t->table = gtk_table_new(1, 2, TRUE);
  gtk_container_add(GTK_CONTAINER(t->window), t->table);
  gtk_widget_set_usize(t->table, width, height);
  gtk_widget_show(t->table);
  g_signal_connect(t->window, "destroy", G_CALLBACK(rtk_table_on_destroy), t);
  return t;
}

/* Unlinks the table and frees its items too, so item pointers die with it. The window is not
   closed here. Null is accepted. */
void rtk_table_destroy(rtk_table_t* t) {
  if (!t) return;
  if (t->prev) t->prev->next = t->next;
  if (t->next) t->next->prev = t->prev;
  if (t->app && t->app->tables == t) t->app->tables = t->next;
  /* The window outlives the record: its handler must not reach it. */
  if (!t->destroyed) g_signal_handlers_disconnect_by_data(t->window, t);
  rtk_tableitem_t* item = t->items;
  while (item) {
    rtk_tableitem_t* next = item->next;
    free(item);
    item = next;
  }
  free(t);
}

void rtk_table_on_destroy(GtkWidget* widget, rtk_table_t* t) {
  (void)widget;
  t->destroyed = 1;
}

rtk_tableitem_t* rtk_tableitem_create_int(rtk_table_t* t, const char* label, int low, int high) {
  rtk_tableitem_t* item = calloc(1, sizeof *item);
  if (!item) return NULL;
  item->table = t;
  if (!t->items) {
    t->items = item;
  } else {
    rtk_tableitem_t* last = t->items;
    while (last->next) last = last->next;
    last->next = item;
    item->prev = last;
  }
  /* A late item is still linked and returned, but its spin stays null, which the setter and getter
     check. */
  if (t->destroyed) return item;
  item->label = gtk_label_new(label);
  /* Step 1, page increment 10. The page size is 0, not 10: GTK 2.24 warns
   * about a spin button on a paged adjustment, and a spin button reaches
   * the upper bound either way. */
  item->adjustment = GTK_ADJUSTMENT(gtk_adjustment_new(0, low, high, 1, 10, 0));
  item->spin = gtk_spin_button_new(item->adjustment, 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(item->spin), TRUE);
  /* The table starts with one row, so the first item fits; the second finds row_count 1 and
     capacity 1 and grows it to 2. */
  if (t->row_count >= t->row_capacity) {
    t->row_capacity++;
    gtk_table_resize(GTK_TABLE(t->table), (guint)t->row_capacity, 2);
  }
  guint row = (guint)t->row_count;
  gtk_table_attach(GTK_TABLE(t->table), item->label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0,
                   0);
  gtk_table_attach(GTK_TABLE(t->table), item->spin, 1, 2, row, row + 1, GTK_EXPAND | GTK_FILL,
                   GTK_FILL, 0, 0);
  gtk_widget_show(item->label);
  gtk_widget_show(item->spin);
  t->row_count++;
  return item;
}

void rtk_tableitem_set_int(rtk_tableitem_t* item, int value) {
  if (item->table->destroyed || !item->spin) return;
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(item->spin), value);
}

/* Each live read is kept in value, so after the window is gone the last one read comes back, or 0
   if there was none. */
int rtk_tableitem_get_int(rtk_tableitem_t* item) {
  if (!item->table->destroyed && item->spin)
    item->value = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(item->spin));
  return (int)item->value;
}
