// The joystick proxy: what a state does to the axes it names and to those
// it does not, and a state that names more axes than there are.
#include <gtest/gtest.h>

#include "dravex/dravexc_joystick.h"
#include "proxy_test_util.h"

namespace {

using dravex_test::Msg;
using dravexc_test::PushLink;

dravex_joystick_data_t State(uint32_t axes, int32_t first, uint32_t buttons) {
  dravex_joystick_data_t d{};
  for (int i = 0; i < DRAVEX_JOYSTICK_MAX_AXES; i++) {
    d.pos[i] = first + i;
    d.scale[i] = 1;
  }
  d.axes_count = axes;
  d.buttons = buttons;
  return d;
}

TEST(JoystickProxy, StatesFromTheServerChangeOnlyTheAxesTheyName) {
  PushLink link;
  dravexc_joystick_t* p = dravexc_joystick_create(link.c(), 1);
  ASSERT_NE(p, nullptr);
  dravex_joystick_data_t all = State(8, 100, 1);
  dravex_joystick_data_t three = State(3, 10, 6);
  dravex_joystick_data_t many = State(20, 50, 9);
  // The first message goes to another index and changes nothing here.
  auto r = link.Deliver({Msg(DRAVEX_JOYSTICK_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &many),
                         Msg(DRAVEX_JOYSTICK_CODE, 1, DRAVEX_MSGTYPE_DATA, 1, &all),
                         Msg(DRAVEX_JOYSTICK_CODE, 1, DRAVEX_MSGTYPE_DATA, 1, &three)});
  EXPECT_EQ(r, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(p->axes_count, 3);
  EXPECT_EQ(p->buttons, 6u);
  const int32_t want[8] = {10, 11, 12, 103, 104, 105, 106, 107};
  for (int i = 0; i < 8; i++) EXPECT_EQ(p->pos[i], want[i]) << i;
  EXPECT_EQ(p->info.fresh, 1);

  // Twenty axes: the eight there are.
  link.Deliver({Msg(DRAVEX_JOYSTICK_CODE, 1, DRAVEX_MSGTYPE_DATA, 1, &many)});
  EXPECT_EQ(p->axes_count, 8);
  EXPECT_EQ(p->pos[7], 57);
  EXPECT_EQ(p->buttons, 9u);
  dravexc_joystick_destroy(p);
}

}  // namespace
