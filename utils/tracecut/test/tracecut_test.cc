// The built tracecut run in a temporary directory, as a user runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// status keeps the exit code, or -1 when a signal ended the program; out holds standard output
// only.
struct Outcome {
  int status = -1;
  std::string out;
};

class TracecutTest : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    char tmpl[] = "/tmp/tracecut_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // Runs tracecut with args in the directory, under TZ=UTC, for at most 5 s.
  Outcome Tracecut(std::vector<std::string> args) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
      // _exit skips the test process's exit handlers in the forked copy; 126 and 127 differ from
      // tracecut's own 0 and 255. A relative TRACECUT_PROGRAM would be looked up from dir, since
      // chdir comes before execv.
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TZ", "UTC", 1);
      std::vector<char*> argv = {const_cast<char*>(TRACECUT_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TRACECUT_PROGRAM, argv.data());
      _exit(127);
    }
    // With the parent's write end open, read would never report end of file and a run would last
    // until the deadline.
    close(pipefd[1]);
    Outcome r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    for (;;) {
      // The time left is worked out anew on each round, so slow output cannot stretch the 5 s.
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count();
      if (left <= 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "tracecut did not finish";
        break;
      }
      pollfd p = {pipefd[0], POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, (size_t)n);
    }
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
};

// The gaps are 0.5, 9.5, 0.2 and 9.8, so a threshold of 1 gives three chunks.
const char kLog[] = "## h\n10.0 a\n10.5 b\n20.0 c\n20.2 d\n30.0 e\n";

bool Has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

TEST_F(TracecutTest, SplitsWhereTheStampsJump) {
  Write("log", kLog);
  chmod((dir / "log").c_str(), 0444);
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "I: Minimum time difference is: 1.000000 seconds.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "I: Opening log ...[success]\n"));
  EXPECT_TRUE(Has(r.out, "> ignoring: ## h\n"));
  EXPECT_TRUE(Has(r.out, "I: Break (9.500000) needed after T = 10.500000 -> Thu Jan  1 00:00:10 1970\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "I: Creating... 10.000000-split.log\n"));
  // This warning comes on a first run too: at the break before 30.0 the working file is the 20.0
  // chunk itself, so its name is taken. That chunk is then cut back before the 30.0 line.
  EXPECT_TRUE(Has(r.out, "W: 20.000000-split.log already exists!\n"));
  EXPECT_EQ(Read("10.000000-split.log"), "## h\n10.0 a\n10.5 b\n");
  EXPECT_EQ(Read("20.000000-split.log"), "20.0 c\n20.2 d\n");
  EXPECT_EQ(Read("30.000000-split.log"), "30.0 e\n");
  EXPECT_EQ(Read("log"), kLog);
  EXPECT_EQ(Files(), (std::set<std::string>{"log", "10.000000-split.log", "20.000000-split.log",
                                            "30.000000-split.log"}));
}

TEST_F(TracecutTest, SecondRunChangesNothing) {
  Write("log", kLog);
  ASSERT_EQ(Tracecut({"1", "log"}).status, 0);
  // The scan stops at its first break: both 10.000000-split.log and 20.000000-split.log exist, so
  // copySplitData returns the rewound working file and the loop ends with status 0.
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "W: 10.000000-split.log already exists!\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "W: 20.000000-split.log already exists!\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Creating"));
  EXPECT_EQ(Read("10.000000-split.log"), "## h\n10.0 a\n10.5 b\n");
  EXPECT_EQ(Read("20.000000-split.log"), "20.0 c\n20.2 d\n");
  EXPECT_EQ(Read("30.000000-split.log"), "30.0 e\n");
}

TEST_F(TracecutTest, CommandLineAndOpenErrors) {
  Outcome usage = Tracecut({"1"});
  EXPECT_EQ(usage.status, 255);
  EXPECT_TRUE(Has(usage.out,
                  "\n tracecut - split a log file into smaller chunks, based on the consecutive "
                  "timestamp difference\n\nUSAGE:  tracecut [min_time_difference_in_seconds] [FILE]\n"));
  EXPECT_EQ(Tracecut({"1", "a", "b"}).status, 255);

  Outcome missing = Tracecut({"1", "nolog"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_TRUE(Has(missing.out, "E: Opening nolog ...[failed]\n")) << missing.out;
  EXPECT_EQ(Files(), std::set<std::string>{});
}

// Each stamp is compared with the one before, not with the chunk's start: 1.0 to 3.0 spans 2 s,
// but in steps of 0.5, 0.9 and 0.6. The gap must exceed the threshold, in either direction (15 -
// 20 = -5). A line without a stamp keeps the last one, so it stays with 1 and the break falls at 5
// - 1 = 4.
TEST_F(TracecutTest, WhatIsABreak) {
  struct Case {
    const char* log;
    std::set<std::string> chunks;
  } cases[] = {
      {"1.0 a\n1.5 b\n2.4 c\n3.0 d\n", {}},                    // no gap over 1 s
      {"10.0 a\n11.0 b\n", {}},                                // exactly 1 s
      {"## one\n10.0 a\n## two\n10.5 b\n", {}},                // comments never break
      {"20 a\n15 b\n", {"20.000000-split.log", "15.000000-split.log"}},  // back by 5 s
      {"1 a\nnot a stamp\n5 b\n", {"1.000000-split.log", "5.000000-split.log"}},
  };
  for (const Case& c : cases) {
    // A chunk left from one case could change the next one's result, so each starts in an empty
    // directory; the last case's files stay for the Read after the loop.
    fs::remove_all(dir);
    fs::create_directory(dir);
    Write("log", c.log);
    Outcome r = Tracecut({"1", "log"});
    EXPECT_EQ(r.status, 0) << c.log;
    std::set<std::string> expected = c.chunks;
    expected.insert("log");
    EXPECT_EQ(Files(), expected) << c.log << r.out;
  }
  EXPECT_EQ(Read("1.000000-split.log"), "1 a\nnot a stamp\n");
}

TEST_F(TracecutTest, LongLinesAreOneLine) {
  // Digits at byte 1024 of a long line are no time stamp.
  std::string longline = "5.0 " + std::string(1020, 'x') + "999 " + std::string(1971, 'y') + "\n";
  // 4 + 1020 puts 999 at offset 1024, and 4 + 1971 + 1 more bytes make 3000. A reader taking 1024
  // bytes at a time would meet 999 as the stamp of a new line and break there.
  ASSERT_EQ(longline.size(), 3000u);
  Write("log", "5.0 a\n" + longline + "5.5 b\n9.0 c\n");
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), (std::set<std::string>{"log", "5.000000-split.log", "9.000000-split.log"}));
  EXPECT_EQ(Read("5.000000-split.log"), "5.0 a\n" + longline + "5.5 b\n");
}

// The break line's length is a difference of file positions, so its 4 bytes without a newline are
// cut and copied exactly.
TEST_F(TracecutTest, LastLineWithoutNewlineIsCopied) {
  Write("log", "10 a\n20 b");
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read("10.000000-split.log"), "10 a\n");
  EXPECT_EQ(Read("20.000000-split.log"), "20 b");
}

TEST_F(TracecutTest, DataLinesBeforeTheFirstStampTakeIt) {
  // The header line has no number, so the scan passes it by and takes 10 as the first stamp; the
  // copy starts at the file's beginning and brings both leading lines along.
  Write("log", "header\n## c\n10 a\n20 b\n");
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("10.000000-split.log"), "header\n## c\n10 a\n");
  EXPECT_EQ(Read("20.000000-split.log"), "20 b\n");
}

TEST_F(TracecutTest, StampsWithoutADatePrintTheNumber) {
  Write("log", "1 a\n1e300 b\n5 c\n");
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "needed after T = 1.000000 -> Thu Jan  1 00:00:01 1970\n")) << r.out;
  // 1e300 prints as 301 digits and 7 more characters, so two of them take 616 of the 1024 bytes.
  // It lies beyond the 1e15 limit for dates.
  char big[1024];
  snprintf(big, sizeof big, "needed after T = %f -> %f\n", 1e300, 1e300);
  EXPECT_TRUE(Has(r.out, big)) << r.out;
}

TEST_F(TracecutTest, ChunkThatCannotBeCreated) {
  Write("log", kLog);
  // A link into nowhere takes the chunk's name.
  ASSERT_EQ(symlink("missing/dir/file", (dir / "10.000000-split.log").c_str()), 0);
  // access follows the dangling link and finds nothing, so the chunk counts as absent; fopen
  // follows it too and fails for want of missing/dir.
  Outcome r = Tracecut({"1", "log"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(Has(r.out, "E: Cannot create 10.000000-split.log\n")) << r.out;
  EXPECT_EQ(Read("log"), kLog);
}

}  // namespace
