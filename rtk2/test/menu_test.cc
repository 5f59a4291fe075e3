// Menus and items: activations seen once per read, the cached check state,
// the program's own checks, and a window that is gone.
#include <gtest/gtest.h>

#include <functional>

#include "gui_fixture.h"

namespace {

using dravex_test::Scene;
using rtk_test::CanvasTest;

// Drives menu items the way a user and a program would, then compares three views of the result:
// the polled functions, the callback count and the dumped widget scene. Click goes through GTK's
// own activation, while rtk_menuitem_check is the program's path. The parameterized cases share
// this counter, so the test body zeroes it before installing Count. The remaining tests use the
// plain fixture for items without a check mark, disabled items, menu order and a destroyed window.
int callbacks = 0;
void Count(rtk_menuitem_t*) { callbacks++; }

// What a user's click does: GTK toggles a check item, then emits "activate".
void Click(rtk_menuitem_t* item) { gtk_menu_item_activate(GTK_MENU_ITEM(item->item)); }

// One row of the table: action runs on a fresh, unchecked check item, and the other fields are
// what the item must report afterwards.
struct CheckCase {
  const char* name;
  std::function<void(rtk_menuitem_t*)> action;
  int first, second;  // rtk_menuitem_isactivated, twice
  int checked;
  int callbacks;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckItemTest : public CanvasTest, public ::testing::WithParamInterface<CheckCase> {};

// Reads the activation twice because the first read clears it: one click gives 1, then 0. The
// check state is read after both, so the case also shows that polling an activation does not
// disturb it, and the scene must agree with the cached value.
TEST_P(CheckItemTest, PolledState) {
  const CheckCase& c = GetParam();
  rtk_menu_t* menu = rtk_menu_create(canvas, "View");
  rtk_menuitem_t* item = rtk_menuitem_create(menu, "Rotate", 1);
  EXPECT_EQ(item->checkitem, 1);
  // Zeroed before the callback is installed, as the counter still holds the previous case's total.
  callbacks = 0;
  rtk_menuitem_set_callback(item, Count);
  c.action(item);
  EXPECT_EQ(rtk_menuitem_isactivated(item), c.first);
  EXPECT_EQ(rtk_menuitem_isactivated(item), c.second);
  EXPECT_EQ(rtk_menuitem_ischecked(item), c.checked);
  EXPECT_EQ(callbacks, c.callbacks);
  Scene scene = Dump();
  const dravex_test::SceneItem* shown = scene.Item("Rotate");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->check);
  EXPECT_EQ(shown->checked, c.checked != 0);
  rtk_menuitem_destroy(item);
  rtk_menu_destroy(menu);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CheckItemTest,
    ::testing::Values(
        CheckCase{"none", [](rtk_menuitem_t*) {}, 0, 0, 0, 0},
        CheckCase{"one_click", [](rtk_menuitem_t* i) { Click(i); }, 1, 0, 1, 1},
        CheckCase{"three_clicks_before_a_read",
                  [](rtk_menuitem_t* i) {
                    // The item goes on, off and on again, so it ends checked. The callback runs
                    // three times, but the activations merge into one pending flag: the first read
                    // gives 1 and the second 0.
                    Click(i);
                    Click(i);
                    Click(i);
                  },
                  1, 0, 1, 3},
        CheckCase{"program_checks", [](rtk_menuitem_t* i) { rtk_menuitem_check(i, 1); }, 0, 0, 1,
                  1},
        CheckCase{"click_then_program_unchecks",
                  [](rtk_menuitem_t* i) {
                    // The click leaves the item checked with its activation pending. Unchecking
                    // from the program runs the callback a second time but does not withdraw the
                    // pending activation, so the first read still gives 1.
                    Click(i);
                    rtk_menuitem_check(i, 0);
                  },
                  1, 0, 0, 2},
        CheckCase{"program_checks_twice",
                  [](rtk_menuitem_t* i) {
                    // Only the first call changes the state, so the callback runs once. Neither
                    // call counts as an activation, and both reads give 0.
                    rtk_menuitem_check(i, 1);
                    rtk_menuitem_check(i, 1);
                  },
                  0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(CanvasTest, PlainItemIsActivatedButNeverChecked) {
  rtk_menu_t* menu = rtk_menu_create(canvas, "File");
  rtk_menuitem_t* item = rtk_menuitem_create(menu, "Exit", 0);
  EXPECT_EQ(item->checkitem, 0);
  Click(item);
  // On an item made without a check mark this call has no effect: ischecked stays 0 below, and the
  // click's activation is still there to be read once.
  rtk_menuitem_check(item, 1);
  EXPECT_EQ(rtk_menuitem_isactivated(item), 1);
  EXPECT_EQ(rtk_menuitem_isactivated(item), 0);
  EXPECT_EQ(rtk_menuitem_ischecked(item), 0);
  EXPECT_FALSE(Dump().Item("Exit")->check);
  rtk_menuitem_destroy(item);
  rtk_menu_destroy(menu);
}

TEST_F(CanvasTest, DisabledItemKeepsItsStateAndPendingFlag) {
  rtk_menu_t* menu = rtk_menu_create(canvas, "File");
  rtk_menuitem_t* item = rtk_menuitem_create(menu, "PPM format", 1);
  // Clicked before it is disabled, so that there is both a check mark and an unread activation to
  // preserve.
  Click(item);
  EXPECT_EQ(rtk_menuitem_enable(item, 0), 0);
  Scene s = Dump();
  EXPECT_FALSE(s.Item("PPM format")->sensitive);
  EXPECT_TRUE(s.Item("PPM format")->checked);
  EXPECT_EQ(rtk_menuitem_ischecked(item), 1);
  EXPECT_EQ(rtk_menuitem_isactivated(item), 1);
  EXPECT_EQ(rtk_menuitem_enable(item, 1), 0);
  EXPECT_TRUE(Dump().Item("PPM format")->sensitive);
  rtk_menuitem_destroy(item);
  rtk_menu_destroy(menu);
}

TEST_F(CanvasTest, MenusStandInCreationOrder) {
  rtk_menu_t* file = rtk_menu_create(canvas, "File");
  rtk_menu_t* view = rtk_menu_create(canvas, "View");
  rtk_menu_t* devices = rtk_menu_create(canvas, "Devices");
  rtk_menuitem_t* first = rtk_menuitem_create(file, "First", 0);
  // Made between First and Exit, since a submenu takes its place among the parent's items in
  // creation order.
  rtk_menu_t* sub = rtk_menu_create_sub(file, "Capture stills");
  rtk_menuitem_t* inner = rtk_menuitem_create(sub, "JPEG format", 1);
  rtk_menuitem_t* exit = rtk_menuitem_create(file, "Exit", 0);
  rtk_menuitem_t* odd = rtk_menuitem_create(view, "sensitive \"checked\"", 1);  // read as a label
  rtk_canvas_title(canvas, "size");
  EXPECT_EQ(sub->canvas, canvas);
  Scene s = Dump();
  // The submenu is counted as a menu too and is listed directly after its parent, ahead of View,
  // although View was created before it.
  ASSERT_EQ(s.menus.size(), 4u);
  EXPECT_EQ(s.menus[0].label, "File");
  EXPECT_EQ(s.menus[1].label, "Capture stills");
  EXPECT_EQ(s.menus[2].label, "View");
  EXPECT_EQ(s.menus[3].label, "Devices");
  // A parent of 0 marks a menu of the bar; a submenu carries the id of the menu it hangs in.
  EXPECT_EQ(s.menus[0].parent, 0);
  EXPECT_EQ(s.menus[1].parent, s.menus[0].id);
  EXPECT_EQ(s.menus[2].parent, 0);
  // In File: First, then the submenu with its item, then Exit.
  ASSERT_EQ(s.items.size(), 4u);
  EXPECT_EQ(s.title, "size");
  EXPECT_EQ(s.width, 320);
  EXPECT_TRUE(s.Item("sensitive \"checked\"")->sensitive);
  EXPECT_FALSE(s.Item("sensitive \"checked\"")->checked);
  // The line numbers of the dump stand for the order on screen, so this chain checks First,
  // submenu, its item, Exit, then the next menu.
  EXPECT_LT(s.Item("First")->line, s.Menu("Capture stills")->line);
  EXPECT_LT(s.Menu("Capture stills")->line, s.Item("JPEG format")->line);
  EXPECT_LT(s.Item("JPEG format")->line, s.Item("Exit")->line);
  EXPECT_LT(s.Item("Exit")->line, s.Menu("View")->line);
  EXPECT_EQ(s.Item("JPEG format")->menu, s.Menu("Capture stills")->id);
  EXPECT_EQ(s.Item("Exit")->menu, s.Menu("File")->id);
  // Items go before their menus, and the submenu before File, which holds it.
  for (rtk_menuitem_t* i : {first, inner, exit, odd}) rtk_menuitem_destroy(i);
  for (rtk_menu_t* m : {sub, devices, view, file}) rtk_menu_destroy(m);
}

TEST_F(CanvasTest, AfterTheWindowIsGoneItemsKeepTheirLastState) {
  rtk_menu_t* menu = rtk_menu_create(canvas, "View");
  rtk_menuitem_t* clicked = rtk_menuitem_create(menu, "Grid 1 m", 1);
  rtk_menuitem_t* later = rtk_menuitem_create(menu, "Grid 10 m", 1);
  Click(clicked);
  // Destroys only the GTK side. The canvas record survives with its destroyed flag set, and
  // TearDown still frees it.
  gtk_widget_destroy(canvas->frame);
  EXPECT_EQ(canvas->destroyed, 1);
  // Without a window the program's check is dropped, so this item keeps the unchecked state it
  // had.
  rtk_menuitem_check(later, 1);
  EXPECT_EQ(rtk_menuitem_ischecked(later), 0);
  EXPECT_EQ(rtk_menuitem_isactivated(later), 0);
  // The click came before the window went, so its activation is still delivered, and still only
  // once.
  EXPECT_EQ(rtk_menuitem_isactivated(clicked), 1);
  EXPECT_EQ(rtk_menuitem_isactivated(clicked), 0);
  EXPECT_EQ(rtk_menuitem_ischecked(clicked), 1);
  rtk_menuitem_enable(later, 0);
  rtk_menuitem_destroy(clicked);
  rtk_menuitem_destroy(later);
  rtk_menu_destroy(menu);
}

}  // namespace
