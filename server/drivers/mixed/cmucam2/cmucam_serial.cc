// The CMUcam2 serial library: command lines out, answer lines and frames
// in, each bounded by a second.
#include "cmucam_serial.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serialline.h"

namespace {

// Turns the driver's calls into command lines ended by '\r' and reads the camera's answers back as
// lines or raw pixels. open_port makes a Link for the port and hands out its descriptor as the
// handle; the other calls look the Link up by that handle and fail when it is not there. Bytes
// read from the port gather in the Link's pending, from which both ReadLine and read_image take,
// so bytes that arrive behind a line are kept for whoever reads next. Most commands go through
// Command, which waits for the matching ACK or NCK.
const double kAnswerTimeout = 1.0;
// A longer line is no answer of the camera.
const size_t kMaxLine = 128;

struct Link {
  SerialLine line;
  std::string pending;  // read, not yet taken
};

std::mutex links_mutex;
// Keyed by descriptor. The Link sits behind a pointer, so the address Find returns stays good
// while other ports are opened or closed; it ends with close_port.
std::map<int, std::unique_ptr<Link>> links;  // guarded by links_mutex

Link* Find(int handle) {
  std::lock_guard<std::mutex> l(links_mutex);
  auto it = links.find(handle);
  return it == links.end() ? nullptr : it->second.get();
}

// The monotonic clock: setting the system time must not stretch or cut a deadline.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// More bytes into pending, waiting until the deadline; false when none came.
bool Fill(Link* link, double deadline) {
  double left = deadline - Now();
  if (left <= 0) return false;
  if (SerialLine::WaitInput(link->line.fd(), left) <= 0) return false;
  char buf[512];
  ssize_t n = link->line.Read(buf, sizeof buf, 0);
  if (n <= 0) return false;
  link->pending.append(buf, (size_t)n);
  return true;
}

// The next line, without its '\r' (a '\n' around it is dropped too).
bool ReadLine(Link* link, std::string* out, double deadline) {
  for (;;) {
    // pending is searched before the port is read, so a line that has already arrived is returned
    // even if the deadline has passed.
    size_t end = link->pending.find('\r');
    if (end != std::string::npos) {
      std::string line = link->pending.substr(0, end);
      link->pending.erase(0, end + 1);
      // After "ACK\r\n" the '\n' is still in pending and opens the next line; it is dropped here.
      // A line of nothing but '\n' comes out empty.
      size_t start = line.find_first_not_of('\n');
      line.erase(0, start == std::string::npos ? line.size() : start);
      if (line.size() > kMaxLine) return false;
      *out = line;
      return true;
    }
    // Over 128 bytes without a '\r' are thrown away, so that noise cannot make pending grow
    // without end.
    if (link->pending.size() > kMaxLine) {
      link->pending.clear();
      return false;
    }
    if (!Fill(link, deadline)) return false;
  }
}

bool Send(Link* link, const std::string& command) {
  std::string line = command + "\r";
  return link->line.WriteAll(line.data(), line.size()) == 0;
}

// Sends a command and reads its answer; tracking packets that come before
// the answer are passed over. 1 ACK, 0 NCK, -1 nothing readable in time.
int Command(int handle, const std::string& command, int* value = nullptr,
            int* has_value = nullptr) {
  Link* link = Find(handle);
  if (!link || !Send(link, command)) return -1;
  // One deadline covers the whole wait: tracking lines passed over do not extend it.
  double deadline = Now() + kAnswerTimeout;
  std::string line;
  while (ReadLine(link, &line, deadline)) {
    int v = 0, has = 0;
    int r = cmucam2_parse_answer(line.c_str(), &v, &has);
    if (r < 0) continue;
    if (value) *value = v;
    if (has_value) *has_value = has;
    return r;
  }
  return -1;
}

// A whole decimal int at *p, skipping blanks before it.
bool Int(const char** p, int* out) {
  const char* s = *p;
  while (*s == ' ') ++s;
  // strtol would itself skip tabs and other white space, so the first character is checked here.
  if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9'))) return false;
  errno = 0;
  char* end;
  long v = strtol(s, &end, 10);
  // A lone sign leaves end at s. Where long is wider than int, the INT limits catch what ERANGE
  // does not.
  if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  // The number must stop at a blank or the end of the line, so "8x" is refused rather than read as
  // 8.
  if (*end != '\0' && *end != ' ') return false;
  *out = (int)v;
  *p = end;
  return true;
}

bool AtEnd(const char* p) {
  while (*p == ' ') ++p;
  return *p == '\0';
}

}  // namespace

int cmucam2_parse_answer(const char* line, int* value, int* has_value) {
  int result;
  if (strncmp(line, "ACK", 3) == 0)
    result = 1;
  else if (strncmp(line, "NCK", 3) == 0)
    result = 0;
  else
    return -1;
  const char* p = line + 3;
  *has_value = 0;
  if (AtEnd(p)) return result;
  // "ACKx" fails for want of a blank and "ACK 30 40" for its second number. The latter has already
  // written 30 to *value, so only *has_value tells whether the value counts.
  if (*p != ' ' || !Int(&p, value) || !AtEnd(p)) return -1;
  *has_value = 1;
  return result;
}

int cmucam2_parse_t_packet(const char* line, packet_t* packet) {
  if (line[0] != 'T' || line[1] != ' ') return 0;
  const char* p = line + 1;
  // The numbers are gathered here first, so a refused line leaves *packet untouched.
  int v[8];
  for (int& x : v)
    if (!Int(&p, &x)) return 0;
  if (!AtEnd(p)) return 0;
  packet->middle_x = v[0];
  packet->middle_y = v[1];
  packet->left_x = v[2];
  packet->left_y = v[3];
  packet->right_x = v[4];
  packet->right_y = v[5];
  packet->blob_area = v[6];
  packet->confidence = v[7];
  return 1;
}

int cmucam2_parse_frame_size(const char* line, int* width, int* height) {
  const char* p = line;
  int w, h;
  if (!Int(&p, &w) || !Int(&p, &h) || !AtEnd(p)) return 0;
  // With both sides at most 1024, width * height * 3 is at most 3145728 and fits an int, as
  // cmucam2_store_frame needs.
  if (w < 1 || h < 1 || w > CMUCAM_MAX_FRAME_SIDE || h > CMUCAM_MAX_FRAME_SIDE) return 0;
  *width = w;
  *height = h;
  return 1;
}

void cmucam2_store_frame(packet_f* frame, int width, int height, const uint8_t* bytes) {
  int kept_w = width < CMUCAM_IMAGE_WIDTH ? width : CMUCAM_IMAGE_WIDTH;
  int kept_h = height < CMUCAM_IMAGE_HEIGHT ? height : CMUCAM_IMAGE_HEIGHT;
  frame->xsize = kept_w;
  frame->ysize = kept_h;
  frame->bytes = width * height * 3;
  for (int i = 0; i < kept_h; ++i)
    for (int j = 0; j < kept_w; ++j) {
      // The step is the width sent, not the width kept. Of a frame 200 wide, 174 pixels per row
      // are stored and row 1 starts at byte 600, past the 26 cut off.
      const uint8_t* px = bytes + 3 * ((size_t)i * width + j);
      frame->pixel[i][j].red = px[0];
      frame->pixel[i][j].green = px[1];
      frame->pixel[i][j].blue = px[2];
    }
}

int open_port(const char* devicepath) {
  std::unique_ptr<Link> link(new Link);
  SerialSettings s;
  s.speed = B115200;
  if (link->line.Open(devicepath, s) != 0) {
    perror("open_port");
    return -1;
  }
  // Drops whatever was waiting in either direction, so that old input is not taken for the first
  // answer.
  link->line.Flush(TCIOFLUSH);
  int handle = link->line.fd();
  std::lock_guard<std::mutex> l(links_mutex);
  links[handle] = std::move(link);
  return handle;
}

void close_port(int handle) {
  std::unique_ptr<Link> link;
  {
    std::lock_guard<std::mutex> l(links_mutex);
    auto it = links.find(handle);
    if (it == links.end()) return;
    link = std::move(it->second);
    // The entry goes before the descriptor is closed: once closed, its number may be given to
    // another open_port, whose new entry must not be the one erased.
    links.erase(it);
  }
  link->line.Close();
}

int auto_servoing(int handle, int on) {
  return Command(handle, on ? "SA 1" : "SA 0") == 1;
}

int track_blob(int handle, color_config c) {
  char text[96];
  snprintf(text, sizeof text, "TC %u %u %u %u %u %u", c.rmin, c.rmax, c.gmin, c.gmax, c.bmin,
           c.bmax);
  return Command(handle, text) == 1;
}

int get_t_packet(int handle, packet_t* packet) {
  Link* link = Find(handle);
  if (!link) return 0;
  double deadline = Now() + kAnswerTimeout;
  std::string line;
  while (ReadLine(link, &line, deadline)) {
    if (line.empty()) continue;
    // Anything else where a packet belongs means the line is out of step.
    return cmucam2_parse_t_packet(line.c_str(), packet);
  }
  return 0;
}

int stop_tracking(int handle) { return Command(handle, "ST") == 1; }

int set_imager_config(int handle, imager_config c) {
  char text[64];
  snprintf(text, sizeof text, "CR %u %u %u %u", c.brightness, c.contrast, c.colormode,
           c.autogain);
  return Command(handle, text) == 1;
}

int set_servo_position(int handle, int servo, int position) {
  char text[48];
  snprintf(text, sizeof text, "SV %d %d", servo, position);
  return Command(handle, text) == 1;
}

int get_servo_position(int handle, int servo) {
  char text[32];
  snprintf(text, sizeof text, "GV %d", servo);
  int value = 0, has_value = 0;
  // INT_MIN stands for failure because negative positions such as -30 are valid.
  if (Command(handle, text, &value, &has_value) != 1 || !has_value) return INT_MIN;
  return value;
}

int read_image(int handle, int channel, packet_f* frame) {
  Link* link = Find(handle);
  char text[32];
  snprintf(text, sizeof text, "SF %d", channel);
  if (!link || Command(handle, text) != 1) return -1;
  std::string line;
  int width, height;
  // The size line gets a second of its own, counted from the ACK.
  double deadline = Now() + kAnswerTimeout;
  if (!ReadLine(link, &line, deadline) ||
      !cmucam2_parse_frame_size(line.c_str(), &width, &height))
    return -1;
  size_t need = (size_t)width * height * 3;
  std::vector<uint8_t> bytes;
  bytes.reserve(need);
  // A second of silence ends the frame; a steady stream does not.
  while (bytes.size() < need) {
    // The read that brought the size line may have brought pixels too, so pending is used up
    // before the port is waited on. The deadline is set anew for each wait.
    if (link->pending.empty() && !Fill(link, Now() + kAnswerTimeout)) return -1;
    size_t take = need - bytes.size();
    // Takes no more than the frame needs; bytes beyond it stay in pending for the next ReadLine.
    if (take > link->pending.size()) take = link->pending.size();
    bytes.insert(bytes.end(), link->pending.begin(), link->pending.begin() + (ptrdiff_t)take);
    link->pending.erase(0, take);
  }
  // The frame is written only once all its bytes are in, so a failed read leaves the caller's
  // frame as it was.
  frame->channel = channel;
  cmucam2_store_frame(frame, width, height, bytes.data());
  return 0;
}
