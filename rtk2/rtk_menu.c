/* Menus and menu items whose activations are recorded for the program to
 * poll once per cycle, with a cached check state. */
#include <stdlib.h>

#include "rtk_private.h"
#include "rtk_scene.h"

/* Builds both kinds of menu; shell is the menu bar for a top-level menu and the parent's menu for
   a submenu. On a closed canvas the record comes back with NULL widgets, so callers need no
   special case. */
static rtk_menu_t* menu_new(rtk_canvas_t* canvas, GtkWidget* shell, const char* label) {
  rtk_menu_t* m = calloc(1, sizeof *m);
  if (!m) return NULL;
  m->canvas = canvas;
  if (canvas->destroyed) return m; /* nothing reaches a destroyed window */
  m->item = gtk_menu_item_new_with_label(label);
  m->menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(m->item), m->menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(shell), m->item);
  /* The window was shown before this item existed, so the item has to be shown on its own. The
     attached menu is popped up by GTK. */
  gtk_widget_show(m->item);
  return m;
}

rtk_menu_t* rtk_menu_create(rtk_canvas_t* canvas, const char* label) {
  return menu_new(canvas, canvas->menu_bar, label);
}

rtk_menu_t* rtk_menu_create_sub(rtk_menu_t* parent, const char* label) {
  return menu_new(parent->canvas, parent->menu, label);
}

void rtk_menu_destroy(rtk_menu_t* menu) { free(menu); }

rtk_menuitem_t* rtk_menuitem_create(rtk_menu_t* menu, const char* label, int check) {
  rtk_menuitem_t* item = calloc(1, sizeof *item);
  if (!item) return NULL;
  item->menu = menu;
  item->checkitem = check != 0;
  /* An item without a widget is still a valid record: it is never activated, stays unchecked and
     ignores changes. */
  if (menu->canvas->destroyed || !menu->menu) return item;
  if (check) {
    item->item = gtk_check_menu_item_new_with_label(label);
    gtk_check_menu_item_set_show_toggle(GTK_CHECK_MENU_ITEM(item->item), 1);
  } else {
    item->item = gtk_menu_item_new_with_label(label);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu->menu), item->item);
  /* The item itself is the handler's data. GTK toggles a check item before it calls connected
     handlers, so rtk_on_activate reads the new state. */
  gtk_signal_connect_full(GTK_OBJECT(item->item), "activate", GTK_SIGNAL_FUNC(rtk_on_activate),
                          NULL, item, NULL, FALSE, FALSE);
  gtk_widget_show(item->item);
  return item;
}

void rtk_menuitem_destroy(rtk_menuitem_t* item) { free(item); }

void rtk_menuitem_set_callback(rtk_menuitem_t* item, void (*callback)(rtk_menuitem_t* item)) {
  item->callback = callback;
}

/* Reading clears the flag. Three clicks between two polls give a single 1, then 0 until the next
   click. */
int rtk_menuitem_isactivated(rtk_menuitem_t* item) {
  if (!item->activated) return 0;
  item->activated = 0;
  return 1;
}

void rtk_menuitem_check(rtk_menuitem_t* item, int check) {
  if (item->menu->canvas->destroyed || !item->checkitem || !item->item) return;
  /* GTK reports the change through "activate"; the program's own change is
   * not the user's activation. */
  int activated = item->activated;
  /* When the state really changes, GTK runs rtk_on_activate inside this call, which updates the
     cached state and calls any callback. Setting the present state again emits nothing. Restoring
     the flag keeps a user's click that is still unread. */
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->item), check);
  item->activated = activated;
}

/* The cached value needs no widget, so the last state can still be read after the window has
   closed. */
int rtk_menuitem_ischecked(rtk_menuitem_t* item) { return item->checked; }

int rtk_menuitem_enable(rtk_menuitem_t* item, int enable) {
  if (!item->menu->canvas->destroyed && item->item) gtk_widget_set_sensitive(item->item, enable);
  return 0;
}

void rtk_on_activate(GtkWidget* widget, rtk_menuitem_t* item) {
  if (item->menu->canvas->destroyed) return;
  /* The flag and the check state are set before the callback, so it sees the item as it is after
     the activation. */
  item->activated = 1;
  if (item->checkitem) item->checked = GTK_CHECK_MENU_ITEM(widget)->active ? 1 : 0;
  if (item->callback) item->callback(item);
}

static const char* item_label(GtkWidget* w) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

/* Walks the menus depth first. The counter is shared through next_id, so numbers are unique across
   the tree and a menu's number is lower than those of its submenus: a first menu is 1, its submenu
   2, the next top-level menu 3. Items have no number and name their menu as parent. */
static void dump_shell(GtkWidget* shell, int parent, int* next_id, FILE* out) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = l->data;
    if (!GTK_IS_MENU_ITEM(w)) continue;
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w));
    if (sub) {
      int id = (*next_id)++;
      fprintf(out, "menu %d parent %d ", id, parent);
      rtk_write_quoted(out, item_label(w));
      fprintf(out, " sensitive %d\n", gtk_widget_get_sensitive(w) ? 1 : 0);
      dump_shell(sub, id, next_id, out);
    } else {
      int check = GTK_IS_CHECK_MENU_ITEM(w);
      fprintf(out, "item %d ", parent);
      rtk_write_quoted(out, item_label(w));
      fprintf(out, " %s checked %d sensitive %d\n", check ? "check" : "plain",
              check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) ? 1 : 0,
              gtk_widget_get_sensitive(w) ? 1 : 0);
    }
  }
  /* GTK returns a fresh list whose elements are borrowed, so only the list is freed. */
  g_list_free(children);
}

void rtk_menu_dump(rtk_canvas_t* canvas, FILE* out) {
  /* Numbering starts at 1 because parent 0 stands for the menu bar. */
  int next_id = 1;
  dump_shell(canvas->menu_bar, 0, &next_id, out);
}
