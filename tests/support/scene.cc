// Reading the toolkit's canvas dump.
#include "dravex_test/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "rtk2/rtk.h"

namespace dravex_test {

namespace {

// Splits a line into words; a double-quoted word is unescaped as C does.
bool Words(const std::string& line, std::vector<std::string>* out, std::vector<bool>* quoted) {
  // out and quoted grow together, so quoted[k] tells whether word k was in quotes. Only spaces
  // separate words. An empty quoted string still yields a word.
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      i++;
      continue;
    }
    std::string w;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ') w += line[i++];
      out->push_back(w);
      quoted->push_back(false);
      continue;
    }
    i++;
    for (;;) {
      // The line ended inside the quotes, so the closing quote is missing.
      if (i >= line.size()) return false;
      char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        w += c;
        continue;
      }
      if (i >= line.size()) return false;
      char e = line[i++];
      switch (e) {
        case 'n': w += '\n'; break;
        case 't': w += '\t'; break;
        case 'r': w += '\r'; break;
        case '"': w += '"'; break;
        case '\\': w += '\\'; break;
        default:
          // An octal escape has three digits. i is already past the first, so the number starts at
          // i - 1 and two more characters must follow: \101 gives 65, the letter A.
          if (e >= '0' && e <= '7' && i + 1 < line.size()) {
            w += (char)std::strtol(line.substr(i - 1, 3).c_str(), nullptr, 8);
            i += 2;
          } else {
            return false;
          }
      }
    }
    out->push_back(w);
    quoted->push_back(true);
  }
  return true;
}

bool Number(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  // The whole word must be used up, so "12x" and an empty word are refused.
  return !s.empty() && *end == '\0';
}

// Goes through Number, so a fraction is accepted and cut off: "3.7" gives 3.
bool Int(const std::string& s, int* v) {
  double d;
  if (!Number(s, &d)) return false;
  *v = (int)d;
  return true;
}

// The words after `key` in w (searched from word `from` on, past any label),
// read as numbers into the outputs.
bool Fields(const std::vector<std::string>& w, const std::string& key, std::vector<double*> outs,
            size_t from = 1) {
  for (size_t i = from; i < w.size(); i++) {
    if (w[i] != key) continue;
    // The last value sits at i + outs.size(), which must be a valid index. With the key at 3 and
    // two outputs, w needs at least 6 words.
    if (i + outs.size() >= w.size()) return false;
    // Outputs before a bad word have already been written when this fails, so callers discard
    // them.
    for (size_t k = 0; k < outs.size(); k++)
      if (!Number(w[i + 1 + k], outs[k])) return false;
    return true;
  }
  return false;
}

}  // namespace

// Reads the dump line by line and resets the scene first. Shape lines belong to the figure read
// last, so order matters. On failure error names the line and the scene holds what was read up to
// there; on success error is left alone.
bool Scene::Parse(const std::string& text, Scene* scene, std::string* error) {
  *scene = Scene();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Captures by reference, so the message shows the line number and text current at the time of
  // the call.
  auto fail = [&](const char* why) {
    *error = "line " + std::to_string(number) + ": " + why + ": " + line;
    return false;
  };
  while (std::getline(in, line)) {
    number++;
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!Words(line, &w, &q)) return fail("bad quoting");
    if (w.empty()) continue;
    // Blank lines were skipped above, so line[0] exists here.
    bool indented = line[0] == ' ';
    if (w[0] == "canvas") {
      double width, height, sx, sy, x, y, screen_x, screen_y, closed;
      // The title must be quoted, and the searches start at word 2 so that a title reading "size"
      // is not taken for the key.
      if (w.size() < 2 || !q[1] || !Fields(w, "size", {&width, &height}, 2) ||
          !Fields(w, "scale", {&sx, &sy}, 2) || !Fields(w, "origin", {&x, &y}, 2) ||
          !Fields(w, "screen", {&screen_x, &screen_y}, 2) || !Fields(w, "closed", {&closed}, 2))
        return fail("bad canvas line");
      scene->screen_x = (int)screen_x;
      scene->screen_y = (int)screen_y;
      scene->title = w[1];
      scene->width = (int)width;
      scene->height = (int)height;
      scene->sx = sx;
      scene->sy = sy;
      scene->ox = x;
      scene->oy = y;
      scene->closed = closed != 0;
    } else if (w[0] == "fig" && !indented) {
      SceneFigure f;
      double id, parent, layer, shown, movemask;
      if (!Number(w.size() > 1 ? w[1] : "", &id) || !Fields(w, "parent", {&parent}) ||
          !Fields(w, "layer", {&layer}) || !Fields(w, "origin", {&f.x, &f.y, &f.a}) ||
          !Fields(w, "shown", {&shown}) || !Fields(w, "movemask", {&movemask}))
        return fail("bad figure line");
      f.id = (int)id;
      f.parent = (int)parent;
      f.layer = (int)layer;
      f.shown = shown != 0;
      f.movemask = (int)movemask;
      scene->figures.push_back(f);
    } else if (indented) {
      // A shape needs at least its kind, colour and width, and a figure to belong to.
      if (scene->figures.empty() || w.size() < 3) return fail("shape outside a figure");
      SceneShape s;
      s.kind = w[0];
      s.color = (uint32_t)std::strtoul(w[1].c_str(), nullptr, 16);
      if (!Int(w[2], &s.width)) return fail("bad width");
      for (size_t i = 3; i < w.size(); i++) {
        double v;
        // Quoted words are tested first, so a text reading "sum" or "12" stays text and is not
        // taken for a checksum or a parameter.
        if (q[i]) {
          s.text = w[i];
        } else if (w[i] == "sum" && i + 1 < w.size()) {
          // Steps over the value as well, or the hexadecimal checksum would be read as a
          // parameter.
          s.checksum = (uint32_t)std::strtoul(w[++i].c_str(), nullptr, 16);
        } else if (Number(w[i], &v)) {
          s.params.push_back(v);
        } else {
          return fail("bad shape parameter");
        }
      }
      scene->figures.back().shapes.push_back(s);
    } else if (w[0] == "menu") {
      SceneMenu m;
      m.line = number;
      double sensitive, parent;
      // The size is checked first because q[4] is read afterwards. The label is word 4, so the
      // search for "sensitive" starts at word 5, past it.
      if (w.size() < 5 || !Int(w[1], &m.id) || !Fields(w, "parent", {&parent}) || !q[4] ||
          !Fields(w, "sensitive", {&sensitive}, 5))
        return fail("bad menu line");
      m.parent = (int)parent;
      m.label = w[4];
      m.sensitive = sensitive != 0;
      scene->menus.push_back(m);
    } else if (w[0] == "item") {
      SceneItem it;
      it.line = number;
      double checked, sensitive;
      // The label is word 2 and the kind is word 3; the keys are searched from word 3 so that the
      // label cannot match one.
      if (w.size() < 4 || !Int(w[1], &it.menu) || !q[2] || !Fields(w, "checked", {&checked}, 3) ||
          !Fields(w, "sensitive", {&sensitive}, 3))
        return fail("bad item line");
      it.label = w[2];
      it.check = w[3] == "check";
      it.checked = checked != 0;
      it.sensitive = sensitive != 0;
      scene->items.push_back(it);
    } else {
      return fail("unknown line");
    }
  }
  return true;
}

Scene Scene::Of(rtk_canvas* canvas) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  rtk_canvas_dump(canvas, f);
  // The stream sets buf and len reliably only once it is flushed or closed, so the text is taken
  // after this. The buffer then belongs to the caller and must be freed.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  Scene scene;
  std::string error;
  // A dump that does not parse fails the running test, but the scene read so far is still
  // returned.
  EXPECT_TRUE(Parse(text, &scene, &error)) << error << "\n" << text;
  return scene;
}

// The pointer leads into this scene's own vector: it lasts only as long as the scene does and must
// not be taken from a temporary. With duplicate ids the first wins; null means there is none.
const SceneFigure* Scene::Figure(int id) const {
  for (const SceneFigure& f : figures)
    if (f.id == id) return &f;
  return nullptr;
}

// Labels need not be unique across menus; the first match in dump order is returned, or null.
const SceneMenu* Scene::Menu(const std::string& label) const {
  for (const SceneMenu& m : menus)
    if (m.label == label) return &m;
  return nullptr;
}

const SceneItem* Scene::Item(const std::string& label) const {
  for (const SceneItem& i : items)
    if (i.label == label) return &i;
  return nullptr;
}

}  // namespace dravex_test
