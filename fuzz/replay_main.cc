// Runs a fuzz target's entry on every file of the seed corpus directories
// given on the command line, so that the normal test suite replays the seeds
// (and any crash input added to them) without libFuzzer.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int replayed = 0;
  for (int a = 1; a < argc; a++) {
    DIR* d = opendir(argv[a]);
    if (!d) {
      fprintf(stderr, "cannot open corpus directory %s\n", argv[a]);
      return 1;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = std::string(argv[a]) + "/" + n;
      std::ifstream f(path, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      replayed++;
    }
  }
  if (replayed == 0) {
    fprintf(stderr, "no seed replayed\n");
    return 1;
  }
  printf("%d seeds replayed\n", replayed);
  return 0;
}
