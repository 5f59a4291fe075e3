// The viewer tests' rig (see viewer_rig.h).
#include "viewer_rig.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>


namespace rorudud_test {

// The assertion ends only this function, so the calling test goes on after a missing item; GTK
// never gets the null pointer.
void Click(GtkWidget* item) {
  ASSERT_NE(item, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

void Click(rtk_menuitem_t* item) { Click(item->item); }

namespace {

std::string LabelOf(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (!child || !GTK_IS_LABEL(child)) return "";
  return gtk_label_get_text(GTK_LABEL(child));
}

GtkWidget* Find(GtkWidget* shell, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next)
    if (GTK_IS_MENU_ITEM(l->data) && LabelOf(GTK_WIDGET(l->data)) == label)
      found = GTK_WIDGET(l->data);
  // The list cells belong to the caller and the widgets to their container, so found outlives the
  // free.
  g_list_free(children);
  return found;
}

}  // namespace

GtkWidget* MenuWidget(rtk_canvas_t* canvas, const std::vector<std::string>& path) {
  GtkWidget* shell = canvas->menu_bar;
  GtkWidget* item = nullptr;
  for (const std::string& label : path) {
    // An item without a submenu leaves shell null, which matters only if another label follows:
    // the last label may name a plain item.
    if (!shell) return nullptr;
    item = Find(shell, label);
    if (!item) return nullptr;
    shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  }
  return item;
}

// The pointers lead into s.figures, so the scene must outlive them: hold a Dump() in a variable,
// not as a temporary argument.
std::vector<const SceneFigure*> FiguresOf(const Scene& s, int parent, int layer) {
  std::vector<const SceneFigure*> out;
  for (const SceneFigure& f : s.figures)
    if (f.parent == parent && f.layer == layer) out.push_back(&f);
  return out;
}

const SceneFigure* FigureOf(const Scene& s, int parent, int layer) {
  auto all = FiguresOf(s, parent, layer);
  return all.empty() ? nullptr : all.front();
}

const SceneFigure* GridFigure(const Scene& s) { return FigureOf(s, 0, -90); }
const SceneFigure* RobotFigure(const Scene& s) { return FigureOf(s, 0, 0); }

const SceneFigure* TextFigure(const Scene& s, double x, double y) {
  const SceneFigure* robot = RobotFigure(s);
  if (!robot) return nullptr;
  // Each text shape of a figure is tried, and the tolerance of 1e-9 allows for rounding in the
  // coordinates.
  for (const SceneFigure* f : FiguresOf(s, robot->id, 50))
    for (const SceneShape& sh : f->shapes)
      if (sh.kind == "text" && sh.params.size() >= 2 && std::fabs(sh.params[0] - x) < 1e-9 &&
          std::fabs(sh.params[1] - y) < 1e-9)
        return f;
  return nullptr;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the final name over the X's, so the template must be a writable array. When it
  // fails, both members stay empty and the destructor does nothing.
  char tmpl[] = "/tmp/rorudud-test.XXXXXX";
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "no scratch directory";
    return;
  }
  dir_ = tmpl;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
  EXPECT_EQ(chdir(dir_.c_str()), 0);
}

ScratchDir::~ScratchDir() {
  // Leaves the directory first, so the process is not left standing in one that has been removed.
  if (!old_cwd_.empty()) {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  if (!dir_.empty()) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

void ViewerRig::SetUp() { dir = std::make_unique<ScratchDir>(); }

void ViewerRig::TearDown() {
  // The viewer goes first, while a server started by Open still runs, and the directory last.
  // viewer_close accepts null, so a test that opened nothing passes here too.
  viewer_close(viewer);
  viewer = nullptr;
  server.reset();
  dir.reset();
}

void ViewerRig::Open(std::vector<FakeServer::Device> devices,
                     const std::vector<std::string>& listed) {
  server = std::make_unique<FakeServer>(FakeServer::kTcp, std::move(devices));
  OpenOn(server->port(), listed);
}

void ViewerRig::OpenOn(int port, const std::vector<std::string>& listed) {
  std::vector<viewer_device_t> devs(listed.size());
  for (size_t i = 0; i < listed.size(); i++) {
    ASSERT_EQ(viewer_parse_device(listed[i].c_str(), &devs[i]), 0) << listed[i];
  }
  viewer = viewer_open("localhost", port, devs.data(), (int)devs.size());
  ASSERT_NE(viewer, nullptr);
}

int ViewerRig::Cycle() { return viewer_cycle(viewer); }

bool ViewerRig::CycleUntil(const std::function<bool()>& pred, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    // pred is looked at only after a cycle that returned 0, so at least one cycle runs, and a lost
    // connection or a user's quit gives false without asking it.
    if (Cycle() != 0) return false;
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

void ViewerRig::Push(WireMsg msg, double timestamp) {
  msg.hdr.timestamp = timestamp;
  server->Send({msg});
}

void ViewerRig::Deliver(WireMsg msg, double timestamp) {
  dravexc_device_t* info = Info(msg.hdr.addr.interf, msg.hdr.addr.index);
  ASSERT_NE(info, nullptr);
  Push(msg, timestamp);
  // The time stamp is the sign of arrival, so it must differ from the one the proxy holds: a
  // second message stamped 5.0 would count as delivered after the first cycle. NaN equals nothing,
  // itself included, hence the isnan test.
  ASSERT_TRUE(CycleUntil([&] {
    return info->datatime == timestamp || (std::isnan(timestamp) && std::isnan(info->datatime));
  }));
}

Scene ViewerRig::Dump() { return Scene::Of(wnd()->canvas); }

void* ViewerRig::Module(int interf, int index) const {
  if (!viewer) return nullptr;
  for (int i = 0; i < viewer->module_count; i++)
    if (viewer->modules[i].interf == interf && viewer->modules[i].index == index)
      return viewer->modules[i].dev;
  return nullptr;
}

dravexc_device_t* ViewerRig::Info(int interf, int index) const {
  void* m = Module(interf, index);
  return m ? static_cast<dv_dev_t*>(m)->info : nullptr;
}

void ViewerRig::ClickDevice(const std::string& label, const std::string& item) {
  Click(MenuWidget(wnd()->canvas, {"Devices", label, item}));
}


// False for an unchecked item and for a missing one, so a mistyped label also reads as
// unsubscribed.
bool ViewerRig::Subscribed(const std::string& label) {
  GtkWidget* w = MenuWidget(wnd()->canvas, {"Devices", label, "Subscribe"});
  return w && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

}  // namespace rorudud_test
