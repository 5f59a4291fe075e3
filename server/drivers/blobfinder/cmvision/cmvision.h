// A colour segmenter for UYVY images: 32 channels, each a box of YUV
// thresholds with a display colour. A pixel belongs to the first channel
// whose box holds it. Each row becomes runs of one channel; runs that touch
// between rows (sharing a column) join into regions by union-find, and each
// region carries its area, bounding box and centroid. Each channel's
// regions come largest first.
//
// initialize sizes every buffer for one image size; processFrame then
// allocates nothing. The colour file format is in this directory's README.
#ifndef DRAVEX_DRIVERS_CMVISION_CMVISION_H
#define DRAVEX_DRIVERS_CMVISION_CMVISION_H

#include <stdint.h>

#include <string>
#include <vector>

class CMVision {
 public:
  static const int MAX_COLORS = 32;

  struct rgb {
    unsigned char red, green, blue;
  };

  struct region {
    int color;  // channel
    int area;   // pixels
    int x1, y1, x2, y2;  // bounding box, inclusive
    float cen_x, cen_y;
    region* next;  // the channel's next smaller region
  };

  struct color_info {
    rgb color;  // display colour
    std::string name;
    int y_low, y_high, u_low, u_high, v_low, v_high;
    bool enabled;  // a channel that was never given matches nothing
  };

  CMVision();

  void set_cmv_min_area(int area) { min_area = area; }
  // 0 or less: no largest area.
  void set_cmv_max_area(int area) { max_area = area; }

  // Buffers for images of width x height; false when the size is not one.
  bool initialize(int width, int height);
  // Reads the colour file: every channel it names takes its display colour
  // and thresholds, the others are cleared. False after an error naming the
  // file and the line.
  bool loadOptions(const char* filename);
  // Segments a UYVY image of the initialized size; false when there is
  // none to segment.
  bool processFrame(const unsigned char* uyvy);

  region* getRegions(int channel);
  rgb getColorVisual(int channel) const;
  const color_info* getColorInfo(int channel) const;
  bool setThreshold(int channel, int y_low, int y_high, int u_low, int u_high, int v_low,
                    int v_high);
  bool getThreshold(int channel, int& y_low, int& y_high, int& u_low, int& u_high, int& v_low,
                    int& v_high) const;

 private:
  struct run {
    int x, y, width;
    int color;   // channel + 1; 0 none
    int parent;  // union-find
  };

  void BuildClassTables();
  int Find(int i);

  int width = 0, height = 0;
  int min_area = 0, max_area = 0;
  color_info colors[MAX_COLORS];
  // Per Y, U and V value, the channels whose box holds it (bit i: channel i).
  uint32_t y_class[256], u_class[256], v_class[256];
  // Sized by initialize.
  std::vector<run> runs;
  std::vector<region> regions;
  std::vector<int> root_region;  // per run: its region, -1 when none yet
  std::vector<int> order;
  std::vector<double> sum_x, sum_y;  // per region, for the centroid
  int region_count = 0;
  region* first[MAX_COLORS];
};

#endif
