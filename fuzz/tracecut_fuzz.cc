// tracecut's scan on arbitrary logs, in a temporary directory of its own.
// The first byte picks the threshold, the rest is the log.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tracecut.h"

namespace {

std::string dir;

void RemoveChunks() {
  DIR* d = opendir(".");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") unlink(name.c_str());
  }
  closedir(d);
}

void Cleanup() {
  RemoveChunks();
  if (chdir("/") == 0) rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_tracecut_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) abort();
  dir = tmpl;
  atexit(Cleanup);
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* thresholds[] = {"0", "0.5", "1", "10"};
  FILE* log = fopen("log", "wb");
  if (!log) abort();
  fwrite(data + 1, 1, size - 1, log);
  fclose(log);
  char arg0[] = "tracecut", arg2[] = "log";
  char* argv[] = {arg0, const_cast<char*>(thresholds[data[0] % 4]), arg2, nullptr};
  tracecut_main(3, argv);
  fflush(stdout);
  RemoveChunks();
  return 0;
}
