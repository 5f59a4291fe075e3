// The colour segmenter: class tables, run lengths, union-find regions and
// the colour file.
#include "cmvision.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "dravex/error.h"

namespace {

// The largest image the segmenter sizes its buffers for, in pixels.
const int64_t kMaxPixels = 4096 * 4096;

// Sorts the pixels of a UYVY image into colour channels and turns them into lists of connected
// regions. Thresholds come from loadOptions or setThreshold, and both rebuild the class tables
// that processFrame looks pixels up in. initialize must succeed before the first frame, as it
// sizes the work buffers. processFrame then builds runs, joins them through Find, sums them into
// regions and links the ones that pass the area limits. getRegions hands out pointers into those
// buffers, so a list holds only until the next processFrame or initialize.
bool Whole(const std::string& word, long lo, long hi, int base, long* out) {
  if (word.empty()) return false;
  errno = 0;
  char* end;
  long v = strtol(word.c_str(), &end, base);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

CMVision::CMVision() {
  for (color_info& c : colors) c = color_info{{0, 0, 0}, "", 0, 0, 0, 0, 0, 0, false};
  for (region*& f : first) f = nullptr;
  BuildClassTables();
}

bool CMVision::initialize(int w, int h) {
  // Widened before multiplying, so that two large sizes cannot overflow int and slip under the
  // limit.
  if (w <= 0 || h <= 0 || (int64_t)w * h > kMaxPixels) return false;
  width = w;
  height = h;
  // The worst case is a run, and a region, for every pixel, so n entries are enough whatever the
  // image holds.
  size_t n = (size_t)w * h;
  runs.assign(n, run{});
  regions.assign(n, region{});
  root_region.assign(n, -1);
  order.assign(n, 0);
  sum_x.assign(n, 0);
  sum_y.assign(n, 0);
  region_count = 0;
  // The old heads pointed into the regions just replaced.
  for (region*& f : first) f = nullptr;
  return true;
}

// Sets bit i of an entry when channel i is enabled and its range holds that value. A pixel lies in
// a channel's box when the bit is set in all three tables, so one AND tests 32 channels at once.
// Must run after every change to colors.
void CMVision::BuildClassTables() {
  for (int v = 0; v < 256; ++v) {
    uint32_t y = 0, u = 0, vv = 0;
    for (int i = 0; i < MAX_COLORS; ++i) {
      const color_info& c = colors[i];
      if (!c.enabled) continue;
      uint32_t bit = 1u << i;
      if (v >= c.y_low && v <= c.y_high) y |= bit;
      if (v >= c.u_low && v <= c.u_high) u |= bit;
      if (v >= c.v_low && v <= c.v_high) vv |= bit;
    }
    y_class[v] = y;
    u_class[v] = u;
    v_class[v] = vv;
  }
}

bool CMVision::loadOptions(const char* filename) {
  std::ifstream in(filename);
  if (!in) {
    DRAVEX_ERROR("error   : %s: cannot read the colour file: %s\n", filename, strerror(errno));
    return false;
  }
  // Filled apart from colors, so an error in a later line leaves the current channels and tables
  // as they were.
  color_info loaded[MAX_COLORS];
  for (color_info& c : loaded) c = color_info{{0, 0, 0}, "", 0, 0, 0, 0, 0, 0, false};
  std::string text;
  int line_no = 0;
  while (std::getline(in, text)) {
    ++line_no;
    size_t hash = text.find('#');
    // A comment may follow a channel on its line; a line left blank is skipped but still counted
    // for the messages.
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto bad = [&](const char* why) {
      DRAVEX_ERROR("error   : %s:%d: %s\n", filename, line_no, why);
      return false;
    };
    if (w.size() < 8 || w.size() > 9)
      return bad("a channel line is: channel, colour, Y low, Y high, U low, U high, V low, "
                 "V high and an optional name");
    long channel, colour, t[6];
    if (!Whole(w[0], 0, MAX_COLORS - 1, 10, &channel)) return bad("the channel is not 0 to 31");
    if (w[1].compare(0, 2, "0x") != 0 || !Whole(w[1].substr(2), 0, 0xFFFFFF, 16, &colour))
      return bad("the display colour is not 0x000000 to 0xFFFFFF");
    for (int i = 0; i < 6; ++i)
      if (!Whole(w[2 + i], 0, 255, 10, &t[i])) return bad("a threshold is not 0 to 255");
    color_info& c = loaded[channel];
    if (c.enabled) return bad("the channel is given twice");
    // The casts keep the low 8 bits of each shift: 0xFF8000 gives red 255, green 128, blue 0.
    c.color = rgb{(unsigned char)(colour >> 16), (unsigned char)(colour >> 8),
                  (unsigned char)colour};
    c.name = w.size() == 9 ? w[8] : "";
    c.y_low = (int)t[0];
    c.y_high = (int)t[1];
    c.u_low = (int)t[2];
    c.u_high = (int)t[3];
    c.v_low = (int)t[4];
    c.v_high = (int)t[5];
    c.enabled = true;
  }
  // getline stops alike at the end of the file and on a read error; only bad() tells the latter,
  // which struck on the line after the last one counted.
  if (in.bad()) {
    DRAVEX_ERROR("error   : %s:%d: cannot read the colour file\n", filename, line_no + 1);
    return false;
  }
  for (int i = 0; i < MAX_COLORS; ++i) colors[i] = loaded[i];
  BuildClassTables();
  return true;
}

// Finds the root, then points every run on the way straight at it to shorten later searches. With
// parents 5 to 3 to 1, Find(5) returns 1 and leaves 5 pointing at 1.
int CMVision::Find(int i) {
  int root = i;
  while (runs[root].parent != root) root = runs[root].parent;
  while (runs[i].parent != root) {
    int next = runs[i].parent;
    runs[i].parent = root;
    i = next;
  }
  return root;
}

bool CMVision::processFrame(const unsigned char* uyvy) {
  if (!uyvy || width <= 0) return false;
  int nruns = 0;
  int prev_start = 0, prev_end = 0;
  for (int y = 0; y < height; ++y) {
    int row_start = nruns;
    int64_t p = (int64_t)y * width;
    int x = 0;
    while (x < width) {
      // Pixels pair up across the whole image: pixel p is in pair p / 2.
      auto channel_of = [&](int64_t px) {
        // Two pixels share four bytes, U, Y, V, Y. Pixel 5 is in pair 2, at byte 8, and takes its
        // Y from byte 8 + 3 = 11. With an odd width a pair can span two rows, which is why px
        // counts over the whole image.
        const unsigned char* pair = uyvy + (px >> 1) * 4;
        // The lowest set bit wins, so channels 2 and 3 together give channel 2, returned as 3 to
        // leave 0 for no channel.
        uint32_t bits = y_class[pair[1 + 2 * (px & 1)]] & u_class[pair[0]] & v_class[pair[2]];
        return bits ? __builtin_ctz(bits) + 1 : 0;
      };
      int c = channel_of(p + x);
      int start = x;
      while (++x < width && channel_of(p + x) == c) {
      }
      if (c == 0) continue;
      // A new run is its own root. Pixels of no channel are never stored, so gaps show only in the
      // x values.
      runs[nruns] = run{start, y, x - start, c, nruns};
      ++nruns;
    }
    // Join this row's runs with the touching runs of the row above.
    int i = prev_start, j = row_start;
    // Both rows are ordered by x, so one pass over the two finds all touching pairs.
    while (i < prev_end && j < nruns) {
      const run& a = runs[i];
      const run& b = runs[j];
      int a_end = a.x + a.width, b_end = b.x + b.width;
      // The runs must share a column: one over columns 0 to 3 and one starting at 4 fail 4 < 4, so
      // diagonal contact does not join.
      if (a.color == b.color && a.x < b_end && b.x < a_end) {
        int ra = Find(i), rb = Find(j);
        if (ra != rb) {
          // The lower index becomes the root, so a root is the first run of its region in scan
          // order.
          if (ra < rb)
            runs[rb].parent = ra;
          else
            runs[ra].parent = rb;
        }
      }
      // The run that ends first can touch nothing further along the other row. When both end
      // together, the next upper run starts past b, and b is dropped a step later.
      if (a_end <= b_end)
        ++i;
      else
        ++j;
    }
    prev_start = row_start;
    prev_end = nruns;
  }

  region_count = 0;
  for (int i = 0; i < nruns; ++i) root_region[i] = -1;
  for (int i = 0; i < nruns; ++i) {
    const run& r = runs[i];
    int root = Find(i);
    int k = root_region[root];
    if (k < 0) {
      // Regions are numbered in the order their first runs appear, which the sort below uses to
      // settle ties.
      k = root_region[root] = region_count++;
      regions[k] = region{r.color - 1, 0, r.x, r.y, r.x + r.width - 1, r.y, 0, 0, nullptr};
      sum_x[k] = sum_y[k] = 0;
    }
    region& g = regions[k];
    g.area += r.width;
    g.x1 = std::min(g.x1, r.x);
    g.x2 = std::max(g.x2, r.x + r.width - 1);
    g.y1 = std::min(g.y1, r.y);
    g.y2 = std::max(g.y2, r.y);
    // The sum of the run's x values in closed form: x 10 and width 4 give 40 + 6 = 46, which is 10
    // + 11 + 12 + 13.
    sum_x[k] += (double)r.width * r.x + (double)r.width * (r.width - 1) / 2;
    sum_y[k] += (double)r.width * r.y;
  }

  int kept = 0;
  for (int k = 0; k < region_count; ++k) {
    region& g = regions[k];
    // Both limits are inclusive. A region left out here stays in the buffer but enters no list.
    if (g.area < min_area || (max_area > 0 && g.area > max_area)) continue;
    g.cen_x = (float)(sum_x[k] / g.area);
    g.cen_y = (float)(sum_y[k] / g.area);
    order[kept++] = k;
  }
  // Groups by channel, largest area first. The index as last key makes the result repeatable,
  // since std::sort does not keep equal elements in order.
  std::sort(order.begin(), order.begin() + kept, [&](int a, int b) {
    const region& ra = regions[a];
    const region& rb = regions[b];
    if (ra.color != rb.color) return ra.color < rb.color;
    if (ra.area != rb.area) return ra.area > rb.area;
    return a < b;
  });
  for (region*& f : first) f = nullptr;
  // The tail of each channel's list: appending there keeps the sorted order.
  region* last[MAX_COLORS] = {};
  for (int n = 0; n < kept; ++n) {
    region* g = &regions[order[n]];
    g->next = nullptr;
    if (last[g->color])
      last[g->color]->next = g;
    else
      first[g->color] = g;
    last[g->color] = g;
  }
  return true;
}

// Null both for a channel out of range and for one with no region in the last frame.
CMVision::region* CMVision::getRegions(int channel) {
  if (channel < 0 || channel >= MAX_COLORS) return nullptr;
  return first[channel];
}

CMVision::rgb CMVision::getColorVisual(int channel) const {
  if (channel < 0 || channel >= MAX_COLORS) return rgb{0, 0, 0};
  return colors[channel].color;
}

// Points into colors, so later threshold changes show through it.
const CMVision::color_info* CMVision::getColorInfo(int channel) const {
  if (channel < 0 || channel >= MAX_COLORS) return nullptr;
  return &colors[channel];
}

// Also enables the channel, while its name and display colour stay. A low bound above its high one
// matches no value. Existing region lists change only with the next processFrame.
bool CMVision::setThreshold(int channel, int y_low, int y_high, int u_low, int u_high,
                            int v_low, int v_high) {
  if (channel < 0 || channel >= MAX_COLORS) return false;
  color_info& c = colors[channel];
  c.y_low = y_low;
  c.y_high = y_high;
  c.u_low = u_low;
  c.u_high = u_high;
  c.v_low = v_low;
  c.v_high = v_high;
  c.enabled = true;
  BuildClassTables();
  return true;
}

bool CMVision::getThreshold(int channel, int& y_low, int& y_high, int& u_low, int& u_high,
                            int& v_low, int& v_high) const {
  // On false the output arguments are left untouched.
  if (channel < 0 || channel >= MAX_COLORS) return false;
  const color_info& c = colors[channel];
  y_low = c.y_low;
  y_high = c.y_high;
  u_low = c.u_low;
  u_high = c.u_high;
  v_low = c.v_low;
  v_high = c.v_high;
  return true;
}
