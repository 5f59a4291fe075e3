/*
 * Checks the default printer through the ErrorPrint hook: the console gets a message only when its
 * level is at most the debug level, while the log gets each one with its source position. Each
 * test sends the log to a temporary file, captures standard error around a call and compares both
 * outputs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dravex/error.h"

namespace {

std::string ReadAll(FILE* f) {
  // The text was written through this same stream, so it must be flushed and the position moved
  // back before reading.
  fflush(f);
  rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

struct ErrorPrintTest : ::testing::Test {
  FILE* log = nullptr;
  void SetUp() override { log = tmpfile(); }
  void TearDown() override {
    // Detaches the log before it is closed, so that msgFile does not keep a closed stream.
    ErrorInit(0, nullptr);
    fclose(log);
  }
};

TEST_F(ErrorPrintTest, ConsoleFiltersByLevelLogGetsEverything) {
  struct Case {
    int debug, kind, level;
    bool console;
  } cases[] = {
      {1, 0, 0, true}, {1, 1, 0, true}, {1, 2, 1, true}, {1, 2, 2, false},
      {0, 0, 0, true}, {0, 2, 1, false}, {-1, 0, 0, false}, {9, 2, 9, true},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    ErrorInit(c.debug, f);
    testing::internal::CaptureStderr();
    ErrorPrint(c.kind, c.level, "x.cc", 7, "hi %d\n", 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.console ? "hi 3\n" : "") << c.debug << " " << c.level;
    EXPECT_EQ(ReadAll(f), "x.cc:7 hi 3\n");
    fclose(f);
  }
}

TEST_F(ErrorPrintTest, LongTextWholeOnConsoleCutInLog) {
  ErrorInit(1, log);
  std::string text(2000, 'a');
  testing::internal::CaptureStderr();
  ErrorPrint(0, 0, "f.c", 1, "%s", text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
  // The log text is formatted in 1024 bytes, the last for the terminator: 1023 of the 2000
  // characters remain.
  EXPECT_EQ(ReadAll(log), "f.c:1 " + std::string(1023, 'a'));
}

TEST_F(ErrorPrintTest, MessageAboveLevelGoesOnlyToFile) {
  ErrorInit(1, log);
  testing::internal::CaptureStderr();
  ErrorPrint(2, 9, "x.cc", 7, "hi\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadAll(log), "x.cc:7 hi\n");
}

}  // namespace
