// The dravexv program as a user runs it: on the test's private display,
// against the real server, found and driven with xdotool and seen through
// ImageMagick's import; and its answers to a bad command line, a missing
// display or server, and a server that goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dravex_test/wire_peer.h"
#include "server_process.h"
#include "viewer_rig.h"

#ifndef DRAVEXV_PATH
#error "DRAVEXV_PATH names the program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The program in a child process, its output in files of its own.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args, bool with_display = true) {
    char tmpl[] = "/tmp/dravexv-run.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (!with_display) unsetenv("DISPLAY");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(DRAVEXV_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DRAVEXV_PATH, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (dir_ != "/tmp") {
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }
  // The exit status, or -1 when it still runs after timeout seconds (or died
  // by a signal).
  int WaitExit(double timeout) {
    auto start = Clock::now();
    while (status_ < 0 && Since(start) < timeout) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 256;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_ >= 0 && status_ < 256 ? status_ : -1;
  }
  std::string Stdout() const { return rorudud_test::ReadFile(dir_ + "/stdout"); }
  std::string Stderr() const { return rorudud_test::ReadFile(dir_ + "/stderr"); }
  void ExpectNoSanitizerReport() const {
    std::string err = Stderr();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string dir_;
};

// A command's standard output and its status.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A screenshot of a window as a binary PPM.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  uint32_t At(int x, int y) const {
    size_t i = ((size_t)y * width + x) * 3;
    return (uint8_t)rgb[i] << 16 | (uint8_t)rgb[i + 1] << 8 | (uint8_t)rgb[i + 2];
  }
};

bool Screenshot(const std::string& window, Shot* shot) {
  std::string data = Shell("import -window " + window + " -depth 8 ppm:- 2>/dev/null");
  int n = 0;
  if (sscanf(data.c_str(), "P6\n%d %d\n255\n%n", &shot->width, &shot->height, &n) != 2 || !n)
    return false;
  shot->rgb = data.substr((size_t)n);
  return shot->rgb.size() == (size_t)shot->width * shot->height * 3;
}

class DravexvProgram : public ::testing::Test {
 protected:
  void Serve(const std::string& device) {
    port = dravex_test::FreePort();
    ASSERT_TRUE(server.Start("driver {\n  name = dummy\n  provides = [" + std::to_string(port) +
                             ":" + device + "]\n  rate = 10\n}\n"));
    ASSERT_TRUE(server.WaitListening()) << server.Stderr();
  }
  // The viewer's window, once it is up; empty (with a failure) when it does
  // not come within 10 s.
  static std::string Window(const Program& viewer) {
    int st = -1;
    std::string window = Shell("timeout 10 xdotool search --sync --name RoruduDiewer", &st);
    EXPECT_EQ(st, 0) << viewer.Stderr();
    return st == 0 ? window.substr(0, window.find('\n')) : "";
  }
  // File, then the last item of its menu, "Exit": the viewer ends with 0
  // and no sanitizer report. `top` is the height of the menu bar.
  static void ExitFromMenu(Program& viewer, const std::string& window, int top) {
    Shell("xdotool mousemove --window " + window + " 12 " + std::to_string(top / 2) +
          " click 1 sleep 0.3 key Up sleep 0.1 key Return");
    EXPECT_EQ(viewer.WaitExit(5.0), 0) << viewer.Stderr();
    viewer.ExpectNoSanitizerReport();
  }
  int port = 0;
  dravex_test::ServerProcess server;
};

TEST_F(DravexvProgram, DrawsTheGridAndTheTextAndExitsFromTheMenu) {
  Serve("dio:0");
  Program viewer({"--port", std::to_string(port), "dio:0"});
  std::string window = Window(viewer);
  ASSERT_FALSE(window.empty());

  // The drawing area fills the window below the menu bar: 320 x 240 pixels
  // at its bottom. 1 m to the right is a fine grid line, the origin's
  // column a coarse one; the dio text starts at (1, 0.5) m.
  Shot shot;
  bool text = false;
  auto start = Clock::now();
  while (!text && Since(start) < 2.0) {
    ASSERT_TRUE(Screenshot(window, &shot));
    ASSERT_GE(shot.height, 240);
    ASSERT_EQ(shot.width, 320);
    int top = shot.height - 240;
    for (int y = top + 82; y <= top + 96 && !text; y++)
      for (int x = 211; x < 230 && !text; x++) text = shot.At(x, y) == 0x000000;
  }
  EXPECT_TRUE(text) << "no text right of (210, 95)";
  int top = shot.height - 240;
  EXPECT_EQ(shot.At(210, top + 60), 0xe0e0e0u);
  EXPECT_EQ(shot.At(160, top + 60), 0xc0c0c0u);
  EXPECT_EQ(shot.At(185, top + 60), 0xffffffu);

  ExitFromMenu(viewer, window, top);
}

TEST_F(DravexvProgram, LostServerEndsIt) {
  Serve("dio:0");
  Program viewer({"--port", std::to_string(port), "dio:0"});
  int st = -1;
  Shell("timeout 10 xdotool search --sync --name RoruduDiewer", &st);
  ASSERT_EQ(st, 0) << viewer.Stderr();
  server.Signal(SIGKILL);
  auto start = Clock::now();
  EXPECT_EQ(viewer.WaitExit(5.0), 1);
  EXPECT_LT(Since(start), 2.0);
  std::string err = viewer.Stderr();
  EXPECT_NE(err.find("dravexv: lost the server: "), std::string::npos) << err;
  EXPECT_EQ(err.find("dravexv: lost the server: "), err.rfind("dravexv: lost the server: "));
  viewer.ExpectNoSanitizerReport();
}

// The dummy laser's 361 beams of 8 m fill the half disc ahead of the
// robot: 1.5 m ahead and 1.2 m left of it is scan colour, 1.5 m behind it
// the background.
TEST_F(DravexvProgram, DrawsTheLaserScan) {
  Serve("laser:0");
  Program viewer({"--port", std::to_string(port), "laser:0"});
  std::string window = Window(viewer);
  ASSERT_FALSE(window.empty());
  Shot shot;
  int top = 0;
  auto start = Clock::now();
  do {
    ASSERT_TRUE(Screenshot(window, &shot));
    ASSERT_GE(shot.height, 240);
    top = shot.height - 240;
  } while (shot.At(235, top + 60) != 0xd0d0ffu && Since(start) < 2.0);
  EXPECT_EQ(shot.At(235, top + 60), 0xd0d0ffu);
  EXPECT_EQ(shot.At(85, top + 60), 0xffffffu);

  ExitFromMenu(viewer, window, top);
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  bool display;
  const char* says;  // in standard error
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DravexvBadStart : public ::testing::TestWithParam<BadCase> {};

TEST_P(DravexvBadStart, ExitsWithOneLine) {
  const BadCase& c = GetParam();
  std::vector<std::string> args = c.args;
  int silent = dravex_test::FreePort();
  for (std::string& a : args)
    if (a == "PORT") a = std::to_string(silent);
  auto start = Clock::now();
  Program viewer(args, c.display);
  EXPECT_EQ(viewer.WaitExit(5.0), 1);
  EXPECT_LT(Since(start), 5.0);
  EXPECT_NE(viewer.Stderr().find(c.says), std::string::npos) << viewer.Stderr();
  viewer.ExpectNoSanitizerReport();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DravexvBadStart,
    ::testing::Values(
        BadCase{"nobody_listens", {"--port", "PORT"}, true, "dravexv: no server at localhost:"},
        BadCase{"no_display", {"--port", "PORT"}, false, "dravexv: cannot open the display"},
        BadCase{"port_not_a_number", {"--port", "x"}, true, "usage: dravexv"},
        BadCase{"unknown_option", {"--colour"}, true, "usage: dravexv"},
        BadCase{"unknown_device", {"laser:0x"}, true, "usage: dravexv"},
        // gps has no viewer module: the refused word is named.
        BadCase{"device_without_module", {"gps:0"}, true,
                "dravexv: cannot show \"gps:0\": not interface:index of an interface"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// The image covers the drawing area at (100, 200); the dummy's grey level
// changes with every image.
TEST_F(DravexvProgram, ShowsTheCamerasGreyImages) {
  Serve("camera:0");
  Program viewer({"--port", std::to_string(port), "camera:0"});
  std::string window = Window(viewer);
  ASSERT_FALSE(window.empty());
  auto grey = [](uint32_t c) {
    return c != 0xffffff && c >> 16 == ((c >> 8) & 0xff) && c >> 16 == (c & 0xff);
  };
  Shot shot;
  uint32_t first = 0;
  auto start = Clock::now();
  while (!grey(first) && Since(start) < 5.0) {
    ASSERT_TRUE(Screenshot(window, &shot));
    ASSERT_GE(shot.height, 240);
    first = shot.At(100, shot.height - 240 + 200);
  }
  ASSERT_TRUE(grey(first)) << std::hex << first;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(Screenshot(window, &shot));
  uint32_t later = shot.At(100, shot.height - 240 + 200);
  EXPECT_TRUE(grey(later)) << std::hex << later;
  EXPECT_NE(later, first);
  ExitFromMenu(viewer, window, shot.height - 240);
}

}  // namespace
