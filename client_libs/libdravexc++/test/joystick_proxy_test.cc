// The joystick proxy class: its axes, bounded by their count, and its
// printed form.
#include <sstream>

#include <gtest/gtest.h>

#include "cxx_rig.h"

namespace {

using dravexcxx_test::Rig;

// Runs the joystick proxy class against the rig's fake server, first with a subscription that
// succeeds and then with one that is refused. Pushed data reach the proxy through the reads that
// Push makes, so the axes are checked after it returns. Both tests compare the connection's
// device_count to see whether a library proxy is left behind.
TEST(JoystickProxyClass, AxesAndTheirPrintedForm) {
  Rig rig;
  DravexCc::LinuxjoystickProxy joy(&rig.client, 0);
  EXPECT_EQ(joy.GetInterface(), 49u);
  EXPECT_EQ(joy.GetIndex(), 0u);
  {
    std::ostringstream out;
    out << joy;
    // No data have been read yet, so the axis count is 0 and only the heading is printed.
    EXPECT_EQ(out.str(), "#Linuxjoystick (49:0)\n");
  }
  dravex_joystick_data_t d{};
  d.pos[0] = 100;
  d.pos[1] = -50;
  d.pos[2] = 7;  // beyond the count
  d.axes_count = 2;
  ASSERT_TRUE(rig.Push({rig.Data(DRAVEX_JOYSTICK_CODE, DRAVEX_JOYSTICK_DATA_STATE, &d)},
                       [&] { return joy.GetAxesCount() == 2; }));
  std::ostringstream out;
  out << joy;
  EXPECT_EQ(out.str(), "#Linuxjoystick (49:0)\n0: 100\n1: -50\n");
  EXPECT_EQ(joy.GetAxes(1), -50.0);
  EXPECT_EQ(joy[0], 100.0);
  EXPECT_EQ(joy.GetAxes(2), -1.0);
  EXPECT_EQ(joy.GetAxes(7), -1.0);
  EXPECT_EQ(joy[1000], -1.0);

  // Closed early: the destructor's own close does nothing more.
  int open = rig.client.GetClient()->device_count;
  joy.Unsubscribe();
  joy.Unsubscribe();
  EXPECT_EQ(rig.client.GetClient()->device_count, open - 1);
}

TEST(JoystickProxyClass, RefusedSubscriptionThrowsAndLeavesNoProxy) {
  Rig rig;
  rig.fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                [](const dravex_test::FakeServer::Received& r) {
                  return dravex_test::FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                });
  int before = rig.client.GetClient()->device_count;
  try {
    DravexCc::LinuxjoystickProxy joy(&rig.client, 0);
    FAIL() << "subscribed";
  } catch (const DravexCc::DravexError& e) {
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "LinuxjoystickProxy::LinuxjoystickProxy()(-1) : could not subscribe");
  }
  // Open destroys the library proxy when subscribing fails, so the count is back where it was.
  EXPECT_EQ(rig.client.GetClient()->device_count, before);
}

}  // namespace
