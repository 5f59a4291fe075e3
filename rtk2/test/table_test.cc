// Table windows: rows, values while the window lives and after, and the
// application's list of tables.
#include <gtest/gtest.h>

#include "gui_fixture.h"

namespace {

using rtk_test::CanvasTest;

// Covers table windows from creation to destruction: how rows are linked and the grid grows, how
// values are bounded, and how tables hang in the application's list. Two lifetimes are kept apart
// throughout, that of the GTK window and that of the record behind it, and the tests end them in
// either order. The fixture supplies the application, which TearDown destroys.
TEST_F(CanvasTest, TableRowsRaiseTheCapacityOneByOne) {
  rtk_table_t* t = rtk_table_create(app, 200, 100);
  EXPECT_EQ(app->tables, t);
  EXPECT_EQ(t->row_count, 0);
  EXPECT_EQ(t->row_capacity, 1);
  EXPECT_EQ(t->destroyed, 0);
  // The table starts with room for one row, so the first row fits and the second and third each
  // add one.
  int capacity[3] = {1, 2, 3};
  rtk_tableitem_t* rows[3];
  for (int i = 0; i < 3; i++) {
    rows[i] = rtk_tableitem_create_int(t, "speed", 0, 100);
    EXPECT_EQ(t->row_count, i + 1);
    EXPECT_EQ(t->row_capacity, capacity[i]);
    EXPECT_EQ(rows[i]->table, t);
  }
  EXPECT_EQ(t->items, rows[0]);
  EXPECT_EQ(rows[0]->next, rows[1]);
  EXPECT_EQ(rows[2]->prev, rows[1]);
  guint n_rows = 0, n_columns = 0;
  g_object_get(t->table, "n-rows", &n_rows, "n-columns", &n_columns, nullptr);
  EXPECT_EQ(n_rows, 3u);
  EXPECT_EQ(n_columns, 2u);
  // Saved now, because t may not be read once rtk_table_destroy has run.
  GtkWidget* window = t->window;
  rtk_table_destroy(t);
  EXPECT_EQ(app->tables, nullptr);
  // GTK destroys the window after the record has gone: its handler must
  // not reach the freed record.
  gtk_widget_destroy(window);
}

TEST_F(CanvasTest, TableValuesOutliveTheWindow) {
  rtk_table_t* t = rtk_table_create(app, 200, 100);
  rtk_tableitem_t* row = rtk_tableitem_create_int(t, "gain", -50, 50);
  EXPECT_EQ(rtk_tableitem_get_int(row), 0);
  rtk_tableitem_set_int(row, 7);
  EXPECT_EQ(rtk_tableitem_get_int(row), 7);
  // The value is held to the row's range of -50 to 50, so 80 reads back as 50.
  rtk_tableitem_set_int(row, 80);  // beyond the bounds
  EXPECT_EQ(rtk_tableitem_get_int(row), 50);
  rtk_tableitem_set_int(row, 7);
  EXPECT_EQ(rtk_tableitem_get_int(row), 7);
  gtk_widget_destroy(t->window);
  EXPECT_EQ(t->destroyed, 1);
  // With the window gone a new value is ignored, and the 7 set before remains readable.
  rtk_tableitem_set_int(row, 9);
  EXPECT_EQ(rtk_tableitem_get_int(row), 7);
  rtk_table_destroy(t);
}

TEST_F(CanvasTest, TablesAndCanvasesOutliveTheirApplication) {
  rtk_table_t* t = rtk_table_create(app, 10, 10);
  rtk_canvas_t* other = rtk_canvas_create(app);
  rtk_app_destroy(app);
  // TearDown destroys app, so it needs a live one in place of the application just destroyed.
  app = rtk_app_create();
  EXPECT_EQ(t->app, nullptr);
  EXPECT_EQ(other->app, nullptr);
  EXPECT_EQ(canvas->app, nullptr);
  rtk_table_destroy(t);
  rtk_canvas_destroy(other);
}

TEST_F(CanvasTest, DestroyingTablesRelinksTheList) {
  rtk_table_t* a = rtk_table_create(app, 10, 10);
  rtk_table_t* b = rtk_table_create(app, 10, 10);
  rtk_table_t* c = rtk_table_create(app, 10, 10);
  EXPECT_EQ(app->tables, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->prev, b);
  EXPECT_EQ(a->app, app);
  // Takes out the middle entry first, so both neighbours must be joined; removing a afterwards
  // tests moving the list's head.
  rtk_table_destroy(b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  rtk_table_destroy(a);
  EXPECT_EQ(app->tables, c);
  EXPECT_EQ(c->prev, nullptr);
  rtk_table_destroy(c);
  EXPECT_EQ(app->tables, nullptr);
}

}  // namespace
