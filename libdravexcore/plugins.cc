/*
 * Finds plug-in libraries by name, opens them with dlopen and, for driver plug-ins, runs their
 * entry function on a driver table. A name is first turned into a list of absolute candidate
 * paths; the first regular file that the loader accepts wins, and its resolved path then
 * identifies the library. Pairs of table and path, guarded by one mutex, keep an entry function
 * from running again on a table it has filled. Forgetting a table removes its pairs, so that a
 * later table at the same address is filled afresh.
 */
#include "dravex/plugins.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

#ifndef DRAVEX_PLUGIN_INSTALL_DIR
#define DRAVEX_PLUGIN_INSTALL_DIR ""
#endif

namespace {

// Stays held while an entry function runs, so two threads cannot fill one table twice. An entry
// function must therefore not call back into the functions here that take this mutex.
std::mutex loaded_mutex;
// The libraries whose entry function ran, with the table it filled.
std::set<std::pair<const DriverTable*, std::string>> initialised;

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The configuration file's directory as an absolute path, or "" when the
// configuration did not come from a file.
std::string ConfigDirectory(ConfigFile* cf) {
  // A configuration loaded from text may carry a made-up name, so the name counts only when a
  // regular file is there.
  if (!cf || !cf->GetFilename() || !IsFile(cf->GetFilename())) return "";
  char real[PATH_MAX];
  if (!realpath(cf->GetFilename(), real)) return "";
  std::string dir(real);
  size_t slash = dir.rfind('/');
  // For "/a.cfg" the slash is at 0 and substr would give "", which callers read as no directory;
  // "/etc/a.cfg" gives "/etc".
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// The file names a bare library name stands for.
std::vector<std::string> FileNames(const std::string& name) {
  std::vector<std::string> out;
  // The size test comes first because size() - 3 would wrap around for a shorter name and make
  // compare throw.
  bool has_so = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
  bool has_lib = name.compare(0, 3, "lib") == 0;
  if (has_so) {
    out.push_back(name);
  } else {
    // "probe" gives libprobe.so and then probe.so, "libprobe" gives libprobe.so alone.
    out.push_back((has_lib ? "" : "lib") + name + ".so");
    if (!has_lib) out.push_back(name + ".so");
  }
  return out;
}

// Candidate paths in search order; every one is absolute.
std::vector<std::string> Candidates(const char* name, ConfigFile* cf) {
  std::vector<std::string> out;
  std::string n(name);
  std::string cfgdir = ConfigDirectory(cf);
  // A name with a slash is never searched for: it gives one candidate, or none when it is relative
  // and there is no configuration directory.
  if (n.find('/') != std::string::npos) {
    if (n[0] == '/')
      out.push_back(n);
    else if (!cfgdir.empty())
      out.push_back(cfgdir + "/" + n);
    return out;
  }
  std::vector<std::string> dirs;
  if (!cfgdir.empty()) dirs.push_back(cfgdir);
  if (DRAVEX_PLUGIN_INSTALL_DIR[0] == '/') dirs.push_back(DRAVEX_PLUGIN_INSTALL_DIR);
  if (const char* path = getenv("DRAVEX_PLUGIN_PATH")) {
    std::string p(path);
    size_t start = 0;
    for (;;) {
      size_t colon = p.find(':', start);
      // "/a::/b" is cut into "/a", "" and "/b", and the middle one is dropped below.
      std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Empty and relative entries would mean the working directory.
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // Directories form the outer loop, so both spellings are tried in one directory before the next
  // directory gets a turn.
  for (const std::string& dir : dirs)
    for (const std::string& file : FileNames(n)) out.push_back(dir + "/" + file);
  return out;
}

// Opens the first candidate that exists; its real path goes to *real.
void* Open(const char* name, ConfigFile* cf, std::string* real) {
  // A file that exists but does not load does not end the search. Its error is kept and reported
  // only if no later candidate loads, which also separates "failed to load" from "not found".
  std::string last_error;
  for (const std::string& path : Candidates(name, cf)) {
    if (!IsFile(path)) continue;
    // The path always holds a slash, so the loader searches nothing itself.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* e = dlerror();
      last_error = e ? e : "unknown error";
      continue;
    }
    // Resolving links gives a library reached by two paths the same name in the set of initialised
    // ones.
    char buf[PATH_MAX];
    *real = realpath(path.c_str(), buf) ? buf : path;
    return handle;
  }
  if (!last_error.empty())
    DRAVEX_ERROR("error   : failed to load plugin %s: %s\n", name, last_error.c_str());
  else
    DRAVEX_ERROR("error   : plugin %s not found\n", name);
  return nullptr;
}

}  // namespace

// The handle is not closed on any way out, so the library stays mapped and pointers into its code
// remain valid.
bool dravex_load_driver_plugin(const char* name, ConfigFile* cf, DriverTable* table) {
  if (!name || !*name || !table) return false;
  std::string real;
  void* handle = Open(name, cf, &real);
  if (!handle) return false;
  std::lock_guard<std::mutex> g(loaded_mutex);
  // The library may have been opened before for another table, so the pair decides, not the path
  // alone.
  if (initialised.count({table, real})) return true;
  auto init = (dravex_driver_init_fn_t)dlsym(handle, "dravex_driver_init");
  if (!init) {
    DRAVEX_ERROR("error   : plugin %s has no dravex_driver_init\n", real.c_str());
    return false;
  }
  int r = init(table);
  if (r != 0) {
    DRAVEX_ERROR("error   : dravex_driver_init of plugin %s failed (%d)\n", real.c_str(), r);
    return false;
  }
  // Entered only after success, so a failed entry function is run again at the next attempt.
  initialised.insert({table, real});
  DRAVEX_MSG(3, "loaded plugin %s\n", real.c_str());
  return true;
}

// No entry function is looked up here: opening the library, which runs its static constructors, is
// all that happens.
bool dravex_load_interface_plugin(const char* name, ConfigFile* cf) {
  if (!name || !*name) return false;
  std::string real;
  if (!Open(name, cf, &real)) return false;
  DRAVEX_MSG(3, "loaded interface plugin %s\n", real.c_str());
  return true;
}

// Must run before the table's address can be used again, or a new table there would pass for one
// already filled.
void dravex_plugins_forget_table(const DriverTable* table) {
  std::lock_guard<std::mutex> g(loaded_mutex);
  for (auto it = initialised.begin(); it != initialised.end();) {
    if (it->first == table)
      it = initialised.erase(it);
    else
      ++it;
  }
}
