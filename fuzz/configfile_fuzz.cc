// Parses arbitrary text as a configuration file, then reads every kind of
// value from each section under a few key names. Device addresses are parsed
// by the load itself; they are not read here, which would resolve host names.
#include <cstdint>
#include <string>

#include "dravex/configfile.h"
#include "dravex/error.h"

namespace {

void Quiet(int, int, const char*, int, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ErrorPrint = Quiet;
  std::string text((const char*)data, size);
  ConfigFile cf("127.0.0.1", 6665);
  if (!cf.LoadText(text.c_str(), "fuzz.cfg")) return 0;
  static const char* const keys[] = {"name", "a", "b", "provides", "pose"};
  for (int s = 0; s < cf.GetSectionCount(); s++) {
    cf.GetSectionType(s);
    cf.GetSectionLine(s);
    for (const char* k : keys) {
      cf.ReadInt(s, k, 0);
      cf.ReadFloat(s, k, 0);
      cf.ReadAngle(s, k, 0);
      cf.ReadBool(s, k, false);
      cf.ReadString(s, k, nullptr);
      cf.ReadFilename(s, k, nullptr);
      int n = cf.GetTupleCount(s, k);
      for (int i = 0; i <= n; i++) {
        cf.ReadTupleInt(s, k, i, 0);
        cf.ReadTupleAngle(s, k, i, 0);
        cf.ReadTupleString(s, k, i, nullptr);
      }
    }
  }
  cf.WarnUnused();
  return 0;
}
