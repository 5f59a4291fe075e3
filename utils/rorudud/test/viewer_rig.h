// The rig of the viewer's tests.
//
// In process: a FakeServer plays the server (its device list, scripted
// answers, pushed data), viewer_open/viewer_cycle run the viewer against it
// on the test's private display, menu items are clicked as GTK delivers a
// user's click (gtk_menu_item_activate), and what the canvas shows is read
// back from its dump (dravex_test::Scene). The test runs in a directory of
// its own, where stills land.
#ifndef RORUDUD_TEST_VIEWER_RIG_H
#define RORUDUD_TEST_VIEWER_RIG_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dravex_test/fake_server.h"
#include "dravex_test/scene.h"
#include "viewer.h"

namespace rorudud_test {

using dravex_test::FakeServer;
using dravex_test::Scene;
using dravex_test::SceneFigure;
using dravex_test::SceneShape;
using dravex_test::WireMsg;

// Clicks an item as a user does: GTK toggles a check item, then emits
// "activate".
void Click(GtkWidget* item);
void Click(rtk_menuitem_t* item);

// The GTK item reached from the menu bar through the labels of `path`
// ({"Devices", "power:0 (dummy)", "Subscribe"}); NULL when there is none.
GtkWidget* MenuWidget(rtk_canvas_t* canvas, const std::vector<std::string>& path);

// Figures of a scene: the first one with this parent and layer, and all.
const SceneFigure* FigureOf(const Scene& s, int parent, int layer);
std::vector<const SceneFigure*> FiguresOf(const Scene& s, int parent, int layer);
// The figure on the robot frame at this layer whose first text stands at
// (x, y); NULL when none.
const SceneFigure* TextFigure(const Scene& s, double x, double y);
// The world-frame figures of the window: the grid and the robot frame.
const SceneFigure* GridFigure(const Scene& s);
const SceneFigure* RobotFigure(const Scene& s);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A directory of the test's own, the working directory while it lives;
// removed with what was written in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return dir_; }

 private:
  std::string dir_, old_cwd_;
};

class ViewerRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake server with these devices and opens the viewer on it,
  // with the listed devices ("dio:0") subscribed.
  void Open(std::vector<FakeServer::Device> devices, const std::vector<std::string>& listed = {});
  // Opens the viewer on a server that runs already.
  void OpenOn(int port, const std::vector<std::string>& listed = {});
  // One cycle; its result.
  int Cycle();
  // Cycles until pred() holds; false after timeout seconds.
  bool CycleUntil(const std::function<bool()>& pred, double timeout = 5.0);
  // Pushes one data message with this time stamp to the viewer.
  void Push(WireMsg msg, double timestamp);
  // Pushes it and cycles until the viewer's proxy of that device has it.
  void Deliver(WireMsg msg, double timestamp);
  Scene Dump();
  mainwnd_t* wnd() const { return viewer->mainwnd; }
  // The module record of interf:index; NULL when none.
  void* Module(int interf, int index) const;
  // The proxy's device record of a module: every module record begins with
  // its dv_dev_t.
  dravexc_device_t* Info(int interf, int index) const;
  // Clicks an item of a device's submenu.
  void ClickDevice(const std::string& label, const std::string& item);
  // Whether the device's "Subscribe" item is checked.
  bool Subscribed(const std::string& label);

  std::unique_ptr<FakeServer> server;
  viewer_t* viewer = nullptr;
  std::unique_ptr<ScratchDir> dir;
};

}  // namespace rorudud_test

#endif
