#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"

namespace {

using dravex_test::CapturedDiagnostics;
using dravex_test::DriverHarness;

// Provides a laser; fails its construction when its "fail" key is set, after
// its device was entered.
class Laser : public Driver {
 public:
  Laser(ConfigFile* cf, int section)
      : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {
    if (GetError() != 0) return;
    if (cf->ReadBool(section, "fail", false)) SetError(-1);
  }
};

Driver* Laser_Init(ConfigFile* cf, int section) { return new Laser(cf, section); }

class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override { h.Register("laserprobe", Laser_Init); }
  CapturedDiagnostics diag;
  DriverHarness h;
};

TEST_F(ParseTest, DriverBlocksMakeTheirDriversUnderTheirNames) {
  ASSERT_TRUE(h.Configure("driver {\n"
                          "  name = laserprobe\n"
                          "  provides = [laser:0]\n"
                          "}\n"
                          "driver {\n"
                          "  name = laserprobe\n"
                          "  provides = [laser:1]\n"
                          "  alwayson = yes\n"
                          "}\n"));
  EXPECT_EQ(deviceTable->Size(), 2);
  Device* a = h.GetDevice(h.Addr(DRAVEX_LASER_CODE, 0));
  Device* b = h.GetDevice(h.Addr(DRAVEX_LASER_CODE, 1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a->driver_name, "laserprobe");
  EXPECT_NE(a->driver, b->driver);
  EXPECT_FALSE(a->driver->alwayson);
  EXPECT_TRUE(b->driver->alwayson);
}

TEST_F(ParseTest, BlocksThatCannotMakeAWorkingDriverFail) {
  struct Case {
    const char* what;
    const char* text;
    const char* says;
  } cases[] = {
      {"unknown driver", "driver {\n  name = nosuch\n  provides = [laser:0]\n}\n",
       "no driver named \"nosuch\""},
      {"no name", "driver {\n  provides = [laser:0]\n}\n", "a driver block needs a name"},
      {"failed construction",
       "driver {\n  name = laserprobe\n  provides = [laser:0]\n  fail = 1\n}\n",
       "driver \"laserprobe\" failed to initialise"},
      {"no provides entry of its interface",
       "driver {\n  name = laserprobe\n  provides = [ranger:0]\n}\n",
       "error   : Failed to find provides block for interface 6\n"},
  };
  for (const Case& k : cases) {
    diag.Clear();
    EXPECT_FALSE(h.Configure(k.text)) << k.what;
    EXPECT_EQ(diag.Count(k.says), 1) << k.what;
    // A driver that failed leaves no device behind.
    EXPECT_EQ(deviceTable->Size(), 0) << k.what;
  }
}

TEST_F(ParseTest, InterfaceBlocksEnterTheInterfaceTable) {
  ASSERT_TRUE(h.Configure("interface {\n"
                          "  name = probeinterf\n"
                          "  code = 150\n"
                          "}\n"
                          "interface {\n"
                          "  name = laser\n"
                          "  code = 6\n"
                          "}\n"
                          "driver {\n"
                          "  name = laserprobe\n"
                          "  provides = [laser:0]\n"
                          "}\n"));
  EXPECT_EQ(str_to_interf("probeinterf"), 150);
  EXPECT_STREQ(interf_to_str(150), "probeinterf");

  diag.Clear();
  EXPECT_FALSE(h.Configure("interface {\n  name = mine\n  code = 6\n}\n"));
  EXPECT_EQ(diag.Count("interface code 6 is taken by laser"), 1);
  EXPECT_FALSE(h.Configure("interface {\n  name = mine\n}\n"));
}

// ---------------------------------------------------------------------------
// Plug-in libraries

const std::string kPluginDir = DRAVEX_TEST_PLUGIN_DIR;

std::string DriverBlock(const std::string& plugin) {
  return "driver {\n"
         "  name = pluginprobe\n"
         "  plugin = \"" + plugin + "\"\n"
         "  provides = [opaque:0]\n"
         "}\n";
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    unsetenv("DRAVEX_PLUGIN_PATH");
  }
  void TearDown() override {
    unsetenv("DRAVEX_PLUGIN_PATH");
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }
  static bool Loaded(DriverHarness& h) {
    return driverTable->GetDriverEntry("pluginprobe") != nullptr &&
           h.GetDevice(h.Addr(DRAVEX_OPAQUE_CODE, 0)) != nullptr;
  }
  CapturedDiagnostics diag;
  std::string cwd_;
};

TEST_F(PluginTest, AbsolutePathLoadsTheLibraryAndRegistersItsDriver) {
  DriverHarness h;
  EXPECT_EQ(driverTable->GetDriverEntry("pluginprobe"), nullptr);
  ASSERT_TRUE(h.Configure(DriverBlock(kPluginDir + "/libpluginprobe.so")));
  EXPECT_TRUE(Loaded(h));
}

TEST_F(PluginTest, BareNameIsFoundOnThePluginPath) {
  std::string path = "relative/dir::" + kPluginDir;  // relative and empty entries are skipped
  setenv("DRAVEX_PLUGIN_PATH", path.c_str(), 1);
  for (const char* name : {"pluginprobe", "libpluginprobe", "libpluginprobe.so"}) {
    // A new driver table each time: the library registers in each one.
    DriverHarness h;
    ASSERT_TRUE(h.Configure(DriverBlock(name))) << name;
    EXPECT_TRUE(Loaded(h)) << name;
  }
}

TEST_F(PluginTest, TheWorkingDirectoryIsNeverSearched) {
  ASSERT_EQ(chdir(kPluginDir.c_str()), 0);
  DriverHarness h;
  for (const char* name : {"pluginprobe", "libpluginprobe.so", "./libpluginprobe.so"}) {
    diag.Clear();
    EXPECT_FALSE(h.Configure(DriverBlock(name))) << name;
    EXPECT_EQ(diag.Count("not found"), 1) << name;
    EXPECT_EQ(driverTable->GetDriverEntry("pluginprobe"), nullptr) << name;
  }
}

TEST_F(PluginTest, BareAndRelativeNamesAreFoundBesideTheConfigurationFile) {
  char tmpl[] = "/tmp/dravex-plugin-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0755), 0);
  {
    std::ifstream src(kPluginDir + "/libpluginprobe.so", std::ios::binary);
    std::ofstream dst(dir + "/lib/libpluginprobe.so", std::ios::binary);
    dst << src.rdbuf();
  }
  std::string relative = dir + "/relative.cfg", bare = dir + "/lib/bare.cfg";
  std::ofstream(relative) << DriverBlock("lib/libpluginprobe.so");
  std::ofstream(bare) << DriverBlock("pluginprobe");
  for (const std::string& cfg : {relative, bare}) {
    DriverHarness h;
    ConfigFile cf;
    ASSERT_TRUE(cf.Load(cfg.c_str())) << cfg;
    EXPECT_TRUE(cf.ParseAllDrivers()) << cfg;
    EXPECT_TRUE(Loaded(h)) << cfg;
    dravex_globals_fini();  // before the configuration goes
  }
  for (const std::string& f : {relative, bare, dir + "/lib/libpluginprobe.so"}) unlink(f.c_str());
  rmdir((dir + "/lib").c_str());
  rmdir(dir.c_str());
}

TEST_F(PluginTest, InterfaceBlocksLoadTheirLibrary) {
  DriverHarness h;
  std::string found = "interface {\n  name = probeinterf\n  code = 151\n  plugin = \"" +
                      kPluginDir + "/libpluginprobe.so\"\n}\n";
  EXPECT_TRUE(h.Configure(found));
  EXPECT_FALSE(h.Configure("interface {\n  name = other\n  code = 152\n  plugin = nosuch\n}\n"));
  EXPECT_EQ(diag.Count("error   : plugin nosuch not found"), 1);
}

TEST_F(PluginTest, ALibraryWithoutTheEntryFunctionIsRefused) {
  DriverHarness h;
  // A library of the program itself, which has no dravex_driver_init.
  EXPECT_FALSE(h.Configure(DriverBlock(DRAVEX_TEST_NOT_A_PLUGIN)));
  EXPECT_EQ(diag.Count("has no dravex_driver_init"), 1);
}

}  // namespace
