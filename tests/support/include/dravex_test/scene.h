// The text dump of a toolkit canvas, read back for tests: the canvas line,
// one entry per figure with its shapes, and the menu tree.
#ifndef DRAVEX_TEST_SCENE_H
#define DRAVEX_TEST_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

struct rtk_canvas;

namespace dravex_test {

struct SceneShape {
  std::string kind;  // "line", "rectangle", ... as the dump names them
  uint32_t color = 0;
  int width = 0;
  std::vector<double> params;  // in the order of the call's arguments
  std::string text;            // texts: the unquoted text
  uint32_t checksum = 0;       // images: the checksum of the caller's bytes
};

struct SceneFigure {
  int id = 0;
  int parent = 0;  // 0: none
  int layer = 0;
  double x = 0, y = 0, a = 0;
  bool shown = false;
  int movemask = 0;
  std::vector<SceneShape> shapes;
};

struct SceneMenu {
  int line = 0;  // the line of the dump: menus and items in the menu tree's order
  int id = 0;
  int parent = 0;  // 0: the menu bar
  std::string label;
  bool sensitive = false;
};

struct SceneItem {
  int line = 0;
  int menu = 0;
  std::string label;
  bool check = false;
  bool checked = false;
  bool sensitive = false;
};

struct Scene {
  std::string title;
  int width = 0, height = 0;
  double sx = 0, sy = 0;
  double ox = 0, oy = 0;
  int screen_x = -1, screen_y = -1;  // the drawing area on the screen
  bool closed = false;
  std::vector<SceneFigure> figures;
  std::vector<SceneMenu> menus;
  std::vector<SceneItem> items;

  // Reads a dump; false with a message naming the line on a fault.
  static bool Parse(const std::string& text, Scene* scene, std::string* error);
  // Dumps the canvas and reads it back; a fault fails the calling test.
  static Scene Of(rtk_canvas* canvas);

  const SceneFigure* Figure(int id) const;
  const SceneMenu* Menu(const std::string& label) const;
  const SceneItem* Item(const std::string& label) const;
};

}  // namespace dravex_test

#endif
