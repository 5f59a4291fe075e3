/*
 * Talks to the scanner in text frames over one TCP socket, where answers to commands and scans
 * arrive mixed in the same byte stream. Command sends a frame and reads on until the answer
 * bearing its name comes, while ReadMeasurement reads on until a scan comes; each discards the
 * frames it isn't looking for. Both draw on ReadFrame and the bytes held in in_, with no lock, so
 * calls must not overlap. A negative fd_ means the link is down: commands then fail at once, and
 * ReadMeasurement alone tries to bring it back, and only after Connect has succeeded.
 */
#include "lms400_cola.h"

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/clock.h"
#include "dravex/dravex.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "lineio.h"

namespace {

const char kStx = 0x02;
const char kEtx = 0x03;
// A frame longer than this is garbage: it is dropped up to the next start.
const size_t kMaxFrame = 65536;
// The most readings a scan frame may announce.
const uint32_t kMaxReadings = 8192;
const double kConnectTimeout = 3.0;
const double kAnswerTimeout = 2.0;
// Outside a worker's stopping points (the driver's shutdown) an answer is
// waited for only briefly, so that a scanner that went silent does not
// hold the stop.
const double kQuitAnswerTimeout = 0.25;
const double kScanTimeout = 1.0;

// Only the space separates, and runs of spaces count as one, so no token is ever empty. ParseScan
// and Command depend on this when they address tokens by position.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Read as unsigned char because a byte above 0x7F could otherwise be negative and index before the
// digits. 0xE9 gives "e9".
std::string Hex(const char* text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    out += digits[*p >> 4];
    out += digits[*p & 15];
  }
  return out;
}

// The whole text has to be a number: "12x" fails because the end isn't reached, and infinities and
// NaN are refused. errno is cleared first, since strtod sets it on overflow but never resets it.
// *v may be written even when the result is false.
bool Number(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *v = strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(*v);
}

// The limit is tested before the cast, as converting a double that does not fit uint32_t is
// undefined. "3.0" passes as 3 while "3.5" and "-1" fail, and *v is then left alone.
bool Count(const std::string& s, uint32_t limit, uint32_t* v) {
  double d;
  if (!Number(s, &d) || d < 0 || d > limit || d != floor(d)) return false;
  *v = (uint32_t)d;
  return true;
}

// Callers use nine significant digits, enough to carry a float through text unchanged.
std::string Format(const char* fmt, double a) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

}  // namespace

// Opens nothing; the link is made by Connect. A null host becomes an empty string because
// std::string can't be built from null.
lms400_cola::lms400_cola(const char* host, int port, int debug)
    : host_(host ? host : ""), port_(port), debug_(debug) {}

// Closes the socket without a farewell to the scanner; that is the job of Disconnect.
lms400_cola::~lms400_cola() { CloseSocket(); }

void lms400_cola::Debug(const char* dir, const std::string& text) {
  if (debug_ > 0) DRAVEX_MSG(1, "lms400_cola: %s %s\n", dir, text.c_str());
}

int lms400_cola::OpenSocket() {
  CloseSocket();
  std::string why;
  fd_ = line_tcp_connect(host_, port_, kConnectTimeout, &why);
  if (fd_ < 0) return -1;
  in_.clear();
  return 0;
}

// Leaves greeted_ and measuring_ as they are, as Reconnect needs them to restore a link that was
// lost.
void lms400_cola::CloseSocket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
}

int lms400_cola::SendFrame(const std::string& text, const std::string* shown) {
  if (fd_ < 0) return -1;
  Debug(">", shown ? *shown : text);
  std::string frame = kStx + text + kEtx;
  // After a failed write the scanner may hold part of a frame, so the link is given up instead of
  // being used further.
  if (line_write_all(fd_, frame.data(), frame.size()) != 0) {
    CloseSocket();
    return -1;
  }
  return 0;
}

// Looks in in_ before the socket, so several frames that came in one read are handed out one per
// call. Stray bytes and cut frames are skipped: with "xx STX A STX B ETX" buffered, the xx goes
// first, then the unfinished A, and B is returned. After a time-out a partial frame stays in in_
// for the next call.
int lms400_cola::ReadFrame(std::string* text, double timeout) {
  double end = dravex_monotonic_seconds() + timeout;
  for (;;) {
    size_t start = in_.find(kStx);
    if (start == std::string::npos) {
      in_.clear();
    } else {
      if (start > 0) in_.erase(0, start);
      size_t stop = in_.find(kEtx);
      // The search begins at 1 because the frame's own start byte now sits at 0.
      size_t restart = in_.find(kStx, 1);
      if (restart != std::string::npos && (stop == std::string::npos || restart < stop)) {
        // A frame cut short by the next one: the fragment is dropped.
        in_.erase(0, restart);
        continue;
      }
      if (stop != std::string::npos) {
        *text = in_.substr(1, stop - 1);
        in_.erase(0, stop + 1);
        return 1;
      }
      if (in_.size() > kMaxFrame) in_.clear();
    }
    if (fd_ < 0) return -1;
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return 0;
    if (line_wait(fd_, POLLIN, left) <= 0) return 0;
    char buf[4096];
    ssize_t n = line_read(fd_, buf, sizeof buf, 0);
    if (n == DRAVEX_LINE_LOST) {
      DRAVEX_MSG(1, "lms400_cola: connection to [%s:%d] lost\n", host_.c_str(), port_);
      CloseSocket();
      return -1;
    }
    // When nothing was read but the link holds, the loop simply waits again for what remains of
    // the time.
    if (n > 0) in_.append(buf, (size_t)n);
  }
}

int lms400_cola::Command(const std::string& text, std::vector<std::string>* values,
                         const std::string* shown) {
  if (SendFrame(text, shown) != 0) return -1;
  std::string name = text.substr(0, text.find(' '));
  // One deadline for the whole exchange, so a steady flow of scans passed over below cannot
  // prolong the wait.
  double end = dravex_monotonic_seconds() +
               (ThreadedDriver::CurrentWorker() ? kAnswerTimeout : kQuitAnswerTimeout);
  for (;;) {
    double left = end - dravex_monotonic_seconds();
    std::string frame;
    if (left <= 0 || ReadFrame(&frame, left) != 1) {
      // Prints the command's name alone, because the full text may contain the password.
      DRAVEX_MSG(1, "lms400_cola: no answer to %s\n", name.c_str());
      return -1;
    }
    std::vector<std::string> t = Split(frame);
    // Scans that were under way when the command went are passed over.
    if (t.size() < 2 || t[1] != name || (t[0] != "ACK" && t[0] != "NAK")) continue;
    Debug("<", frame);
    if (t[0] == "NAK") return -1;
    if (values) values->assign(t.begin() + 2, t.end());
    return 0;
  }
}

int lms400_cola::Reconnect() {
  if (OpenSocket() != 0) return -1;
  if (Command("Connect") != 0) {
    CloseSocket();
    return -1;
  }
  // A refused restart still counts as connected. The call fails only if the link went down during
  // the command.
  if (measuring_ && Command(std::string("StartMeasurement ") + (intensity_ ? "1" : "0")) != 0)
    return IsConnected() ? 0 : -1;
  return 0;
}

int lms400_cola::Connect() {
  if (Reconnect() != 0) return -1;
  greeted_ = true;
  return 0;
}

int lms400_cola::Disconnect() {
  // The answer is ignored, since the socket is closed either way. Clearing greeted_ afterwards
  // keeps ReadMeasurement from opening the link again.
  if (fd_ >= 0) Command("Disconnect");
  CloseSocket();
  greeted_ = false;
  return 0;
}

int lms400_cola::StopMeasurement() {
  // Noted before sending, so that Reconnect does not resume measuring even if this command gets no
  // answer. StartMeasurement does the reverse: called on a dead link it returns -1, yet the next
  // Reconnect starts measuring.
  measuring_ = false;
  return Command("StopMeasurement");
}

int lms400_cola::StartMeasurement(bool intensity) {
  measuring_ = true;
  intensity_ = intensity;
  return Command(std::string("StartMeasurement ") + (intensity ? "1" : "0"));
}

int lms400_cola::SetUserLevel(int8_t level, const char* password) {
  std::string lvl = std::to_string(level);
  // The password travels hex-encoded (any byte fits a token) and is never
  // shown.
  std::string shown = "SetUserLevel " + lvl + " ********";
  return Command("SetUserLevel " + lvl + " " + Hex(password ? password : ""), nullptr, &shown);
}

int lms400_cola::SetMeanFilterParameters(int depth) {
  return Command("SetMeanFilterParameters " + std::to_string(depth));
}

int lms400_cola::SetRangeFilterParameters(float* bounds) {
  return Command("SetRangeFilterParameters " + Format("%.9g", bounds[0]) + " " +
                 Format("%.9g", bounds[1]));
}

int lms400_cola::EnableFilters(int selection) {
  // Unlike the other commands, success here is 1 and not 0, as the interface promises a value
  // above 0.
  return Command("EnableFilters " + std::to_string(selection)) == 0 ? 1 : -1;
}

int lms400_cola::EnableRIS(int level) { return Command("EnableRIS " + std::to_string(level)); }

int lms400_cola::SetResolutionAndFrequency(float frequency, float resolution, float start,
                                           float range) {
  return Command("SetResolutionAndFrequency " + Format("%.9g", frequency) + " " +
                 Format("%.9g", resolution) + " " + Format("%.9g", start) + " " +
                 Format("%.9g", range));
}

// On failure the record stays all zero. The scanner gives degrees and an angular range, not an end
// angle: start 55 and range 70 make a max_angle of 125 degrees, about 2.18 rad.
dravex_laser_config_t lms400_cola::GetConfiguration() {
  dravex_laser_config_t c;
  memset(&c, 0, sizeof c);
  std::vector<std::string> v;
  double f[4];
  if (Command("GetConfiguration", &v) != 0 || v.size() != 4 || !Number(v[0], &f[0]) ||
      !Number(v[1], &f[1]) || !Number(v[2], &f[2]) || !Number(v[3], &f[3]))
    return c;
  c.scanning_frequency = (float)f[0];
  c.resolution = (float)(f[1] * M_PI / 180);
  c.min_angle = (float)(f[2] * M_PI / 180);
  c.max_angle = (float)((f[2] + f[3]) * M_PI / 180);
  return c;
}

int lms400_cola::GetMACAddress(char** mac) {
  std::vector<std::string> v;
  if (!mac || !*mac || Command("GetMACAddress", &v) != 0 || v.size() != 1) return -1;
  snprintf(*mac, LMS400_MAC_TEXT_SIZE, "%s", v[0].c_str());
  return 0;
}

int lms400_cola::TerminateConfiguration() { return Command("TerminateConfiguration"); }

bool lms400_cola::ParseScan(const std::string& text, dravex_laser_data_t* scan) {
  memset(scan, 0, sizeof *scan);
  scan->ranges_count = LMS400_NO_SCAN;
  std::vector<std::string> t = Split(text);
  uint32_t id, n, ni;
  double start, res;
  // The order of the tests matters: n has to be read and the token count checked against it before
  // t[5 + n] may be touched.
  if (t.size() < 6 || t[0] != "SCAN" || !Count(t[1], 0xFFFFFFFFu, &id) ||
      !Number(t[2], &start) || !Number(t[3], &res) || !Count(t[4], kMaxReadings, &n) ||
      t.size() < 6 + (size_t)n || !Count(t[5 + n], kMaxReadings, &ni) ||
      (ni != 0 && ni != n) || t.size() != 6 + (size_t)n + ni)
    return false;
  // At least one element is asked for, because malloc(0) may return null and would look like a
  // lack of memory.
  float* ranges = (float*)malloc(sizeof(float) * (n ? n : 1));
  uint8_t* intensity = (uint8_t*)malloc(ni ? ni : 1);
  if (!ranges || !intensity) {
    free(ranges);
    free(intensity);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    double mm;
    if (!Number(t[5 + i], &mm) || mm < 0 || mm > 1e6) {
      free(ranges);
      free(intensity);
      return false;
    }
    ranges[i] = (float)(mm / 1000.0);
  }
  for (uint32_t i = 0; i < ni; ++i) {
    uint32_t v;
    if (!Count(t[6 + n + i], 255, &v)) {
      free(ranges);
      free(intensity);
      return false;
    }
    intensity[i] = (uint8_t)v;
  }
  scan->id = id;
  scan->min_angle = (float)(start * M_PI / 180);
  scan->resolution = (float)(res * M_PI / 180);
  // The last reading lies n - 1 steps after the first. Without the test for 0 the unsigned n - 1
  // would wrap to 4294967295.
  scan->max_angle = (float)((start + res * (n ? n - 1 : 0)) * M_PI / 180);
  scan->max_range = 3.0f;
  scan->ranges_count = n;
  scan->ranges = ranges;
  scan->intensity_count = ni;
  scan->intensity = intensity;
  if (ni == 0) {
    free(intensity);
    scan->intensity = nullptr;
  }
  return true;
}

dravex_laser_data_t lms400_cola::ReadMeasurement() {
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  scan.ranges_count = LMS400_NO_SCAN;
  if (fd_ < 0 && (!greeted_ || Reconnect() != 0)) return scan;
  double end = dravex_monotonic_seconds() + kScanTimeout;
  for (;;) {
    double left = end - dravex_monotonic_seconds();
    std::string frame;
    if (left <= 0 || ReadFrame(&frame, left) != 1) return scan;
    if (frame.compare(0, 5, "SCAN ") != 0) continue;
    // A malformed scan leaves the range count at LMS400_NO_SCAN, so running out of time after one
    // still reports that no scan came.
    if (ParseScan(frame, &scan)) {
      if (debug_ > 1) Debug("<", "SCAN of " + std::to_string(scan.ranges_count) + " ranges");
      return scan;
    }
    Debug("<", "malformed scan dropped");
  }
}
