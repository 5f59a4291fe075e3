// What the range and localize module tests add to the viewer rig: scripted
// answers of the fake server, refused device access, captured output, and
// the shapes of a figure compared with what they should be.
#ifndef RORUDUD_TEST_MODULE_RIG_H
#define RORUDUD_TEST_MODULE_RIG_H

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "viewer_rig.h"

namespace rorudud_test {

// A shape as a test expects it: kind, colour and every parameter of the
// dump (a filled flag last where the kind has one).
struct Want {
  std::string kind;
  uint32_t color;
  std::vector<double> params;
};

// The figure's shapes are those wanted, in order; the dump keeps six
// significant digits.
inline void ExpectShapes(const SceneFigure* fig, const std::vector<Want>& want) {
  ASSERT_NE(fig, nullptr);
  ASSERT_EQ(fig->shapes.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const SceneShape& sh = fig->shapes[i];
    EXPECT_EQ(sh.kind, want[i].kind) << "shape " << i;
    EXPECT_EQ(sh.color, want[i].color) << "shape " << i;
    ASSERT_EQ(sh.params.size(), want[i].params.size()) << "shape " << i;
    for (size_t j = 0; j < sh.params.size(); j++)
      EXPECT_NEAR(sh.params[j], want[i].params[j], 1e-5 * (1 + std::fabs(want[i].params[j])))
          << "shape " << i << " parameter " << j;
  }
}

class ModuleTest : public ViewerRig {
 protected:
  // Acknowledges every request of this kind, with `body` (a catalogue
  // record of the reply's kind) or with none.
  template <class T>
  void Ack(uint16_t interf, uint8_t subtype, const T* body) {
    AckWith(interf, subtype, dravex_test::Msg(interf, 0, DRAVEX_MSGTYPE_RESP_ACK, subtype, body));
  }
  // Answers every request of the reply's kind with the reply.
  void AckWith(uint16_t interf, uint8_t subtype, WireMsg reply) {
    server->Handle(interf, DRAVEX_MSGTYPE_REQ, subtype, [reply](const FakeServer::Received& r) {
      WireMsg m = reply;
      m.hdr.addr = r.msg.hdr.addr;
      return FakeServer::Answer{{m}};
    });
  }
  void Refuse(uint16_t interf, uint8_t subtype) {
    server->Handle(interf, DRAVEX_MSGTYPE_REQ, subtype, [](const FakeServer::Received& r) {
      return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
    });
  }
  // Refuses every subscription and unsubscription from now on.
  void RefuseAccess() { Refuse(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DEV); }
  // The standard output of fn.
  static std::string Output(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
  // Checks or unchecks a device's "Subscribe" and cycles until the proxy
  // follows.
  void SetSubscribed(uint16_t interf, const std::string& label, bool on) {
    if (Subscribed(label) != on) ClickDevice(label, "Subscribe");
    ASSERT_TRUE(CycleUntil([&] { return (Info(interf, 0)->subscribed != 0) == on; }));
  }
  // The proxy of interf:0's module.
  template <class P>
  P* Proxy(uint16_t interf) {
    return static_cast<P*>(static_cast<dv_dev_t*>(Module(interf, 0))->proxy);
  }
  // A dump that lives until the next one: figure pointers into it stay
  // valid for the test's statement.
  const Scene& Look() {
    last_ = Dump();
    return last_;
  }
  // The figures on the robot frame at this layer.
  std::vector<const SceneFigure*> OnRobot(const Scene& s, int layer) {
    return FiguresOf(s, RobotFigure(s)->id, layer);
  }
  // Whether the item of a device's submenu is checked.
  bool Checked(const std::string& label, const std::string& item) {
    GtkWidget* w = MenuWidget(wnd()->canvas, {"Devices", label, item});
    return w && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
  }

 private:
  Scene last_;
};

}  // namespace rorudud_test

#endif
