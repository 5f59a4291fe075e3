/*
 * Runs whole configurations through a test harness and checks which drivers, devices and
 * interfaces result, then does the same with drivers that come from shared libraries. ParseTest
 * registers a small driver compiled into the test, while PluginTest writes blocks that name a
 * library and looks for the driver and device it brings. Failures are judged by counting expected
 * text in the captured diagnostics, so message wording and line numbers are part of what is
 * tested. The driver and device tables are reached through globals, so what one Configure call
 * leaves behind is seen by the next call on the same harness.
 */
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
    // The base constructor reports a missing or doubly provided address through GetError, not by
    // an exception. Returning here keeps that error as the one reported.
    if (GetError() != 0) return;
    if (cf->ReadBool(section, "fail", false)) SetError(-1);
  }
};

Driver* Laser_Init(ConfigFile* cf, int section) { return new Laser(cf, section); }

class ParseTest : public ::testing::Test {
 protected:
  // The name must be registered before a test calls Configure, or each laserprobe block would fail
  // as an unknown driver.
  void SetUp() override { h.Register("laserprobe", Laser_Init); }
  // Declared before h, so it is made first and destroyed last.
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
  // One registered name serves two blocks, and each block gets a driver object of its own.
  EXPECT_EQ(deviceTable->Size(), 2);
  Device* a = h.GetDevice(h.Addr(DRAVEX_LASER_CODE, 0));
  Device* b = h.GetDevice(h.Addr(DRAVEX_LASER_CODE, 1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a->driver_name, "laserprobe");
  EXPECT_NE(a->driver, b->driver);
  // The first block has no alwayson key and so shows the default.
  EXPECT_FALSE(a->driver->alwayson);
  EXPECT_TRUE(b->driver->alwayson);
}

TEST_F(ParseTest, BlocksThatCannotMakeAWorkingDriverFail) {
  // The text in "says" must appear exactly once. The last two cases load the same configuration
  // and look for two different messages: the cause and the summary that repeats it.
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
       "<test>:1: driver \"laserprobe\" failed to initialise: error -1\n"},
      {"no provides entry of its interface",
       "driver {\n  name = laserprobe\n  provides = [ranger:0]\n}\n",
       "error   : Failed to find provides block for interface 6\n"},
      {"the reason of a failed construction",
       "driver {\n  name = laserprobe\n  provides = [ranger:0]\n}\n",
       "failed to initialise: no \"provides\" entry of interface laser\n"},
  };
  for (const Case& k : cases) {
    // Without this the last case would count 2, as the case before it already printed the same
    // message.
    diag.Clear();
    // EXPECT lets the remaining cases run after a failure, and the streamed label tells which one
    // failed.
    EXPECT_FALSE(h.Configure(k.text)) << k.what;
    EXPECT_EQ(diag.Count(k.says), 1) << k.what;
    // A driver that failed leaves no device behind.
    EXPECT_EQ(deviceTable->Size(), 0) << k.what;
  }
}

// Adds no device although its block lists one.
class NoDevice : public Driver {
 public:
  // Passes no interface code to the base class, so the entry in "provides" is left unclaimed.
  NoDevice(ConfigFile* cf, int section) : Driver(cf, section) {}
};

Driver* NoDevice_Init(ConfigFile* cf, int section) { return new NoDevice(cf, section); }

// What a block says and its driver does not match: each is named, with the
// block's file and line; the server goes on with what works.
TEST_F(ParseTest, DiagnosticsNameWhatTheyAreAbout) {
  h.Register("nodevice", NoDevice_Init);
  // Deleted at once (LeakSanitizer would see it otherwise: the table owns
  // only drivers with devices).
  ASSERT_TRUE(h.Configure("driver {\n  name = nodevice\n  provides = [opaque:0]\n}\n"));
  // Providing nothing is only a warning: Configure still succeeded above, but the table stays
  // empty.
  EXPECT_EQ(diag.Count("warning : <test>:1: driver \"nodevice\" provides no device; it is not kept\n"), 1);
  EXPECT_EQ(deviceTable->Size(), 0);

  // An entry of another interface is not used by a laser-only driver.
  ASSERT_TRUE(h.Configure("driver {\n  name = laserprobe\n  provides = [laser:0\n"
                          "              ranger:4]\n}\n"));
  // The warning names the line of the entry, not of the block: ranger:4 stands on the fourth line
  // of the text, the block on the first.
  EXPECT_EQ(diag.Count("warning : <test>:4: driver \"laserprobe\" does not provide ranger:4; "
                       "the entry is not used\n"),
            1);

  // The second provider of laser:0 is refused, naming the address.
  diag.Clear();
  // laser:0 is still in the table from the Configure call before, which makes this block the
  // second provider.
  EXPECT_FALSE(h.Configure("driver {\n  name = laserprobe\n  provides = [laser:0]\n}\n"));
  EXPECT_EQ(diag.Count("error   : device 127.0.0.1:6665:laser:0 is provided twice\n"), 1);
  EXPECT_EQ(diag.Count("failed to initialise: device 127.0.0.1:6665:laser:0 is provided twice\n"), 1);
  // The one device left is the first provider's: the refused driver did not take it away.
  EXPECT_EQ(deviceTable->Size(), 1);
}

// A device of this server's own host and port that nobody provides, and a
// cycle of requirements, are refused before any driver is made.
TEST_F(ParseTest, RequirementsThatCannotWorkAreRefusedAtLoad) {
  h.Register("nodevice", NoDevice_Init);
  // The expected lines follow from the texts. A block without "requires" takes four lines, so the
  // second block of the first case starts at 5; the three blocks of the cycle take five lines each
  // and start at 1, 6 and 11.
  struct Case {
    const char* what;
    const char* text;
    const char* says;
  } cases[] = {
      {"own device nobody provides",
       "driver {\n  name = laserprobe\n  provides = [laser:0]\n}\n"
       "driver {\n  name = laserprobe\n  provides = [laser:1]\n  requires = [laser:3]\n}\n",
       "error   : <test>:5: driver \"laserprobe\" requires laser:3 (127.0.0.1:6665:laser:3), "
       "which no driver of this server provides\n"},
      {"cycle through three blocks",
       "driver {\n  name = laserprobe\n  provides = [laser:0]\n  requires = [laser:1]\n}\n"
       "driver {\n  name = laserprobe\n  provides = [laser:1]\n  requires = [laser:2]\n}\n"
       "driver {\n  name = laserprobe\n  provides = [laser:2]\n  requires = [laser:0]\n}\n",
       "error   : <test>:1: the requirements form a cycle: laserprobe (line 1) requires laser:1 of "
       "laserprobe (line 6), which requires laser:2 of laserprobe (line 11), which requires "
       "laser:0 of laserprobe (line 1)\n"},
      {"block that requires itself",
       "driver {\n  name = laserprobe\n  provides = [laser:0]\n  requires = [laser:0]\n}\n",
       "error   : <test>:1: the requirements form a cycle: laserprobe (line 1) requires laser:0 of "
       "laserprobe (line 1)\n"},
  };
  for (const Case& k : cases) {
    diag.Clear();
    EXPECT_FALSE(h.Configure(k.text)) << k.what;
    EXPECT_EQ(diag.Count(k.says), 1) << k.what;
    // In the first case laser:0 could have been made by itself, so an empty table shows that the
    // check covers the whole configuration before drivers are built.
    EXPECT_EQ(deviceTable->Size(), 0) << k.what;
  }
  // A device of another server, and a chain without a cycle, are fine.
  EXPECT_TRUE(h.Configure(
      "driver {\n  name = laserprobe\n  provides = [laser:0]\n  requires = [laser:1]\n}\n"
      "driver {\n  name = laserprobe\n  provides = [laser:1]\n"
      "  requires = [localhost:6666:laser:0]\n}\n"));
}

TEST_F(ParseTest, InterfaceBlocksEnterTheInterfaceTable) {
  // Declaring laser again with the code it already has is accepted; only a conflict is an error,
  // as the end of this test shows.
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
  // The new interface must be found both by name and by code.
  EXPECT_EQ(str_to_interf("probeinterf"), 150);
  EXPECT_STREQ(interf_to_str(150), "probeinterf");

  diag.Clear();
  // The code belongs to laser, so another name cannot have it. The block after this one fails
  // because it gives no code at all.
  EXPECT_FALSE(h.Configure("interface {\n  name = mine\n  code = 6\n}\n"));
  EXPECT_EQ(diag.Count("interface code 6 is taken by laser"), 1);
  EXPECT_FALSE(h.Configure("interface {\n  name = mine\n}\n"));
}

// ---------------------------------------------------------------------------
// Plug-in libraries

const std::string kPluginDir = DRAVEX_TEST_PLUGIN_DIR;

// The quotes allow a path with spaces. The driver name and opaque:0 are fixed here because
// Loaded() looks for exactly these two.
std::string DriverBlock(const std::string& plugin) {
  return "driver {\n"
         "  name = pluginprobe\n"
         "  plugin = \"" + plugin + "\"\n"
         "  provides = [opaque:0]\n"
         "}\n";
}

// The harness is made inside each test and not here, so a test can have a fresh driver table at
// the moment it needs one.
class PluginTest : public ::testing::Test {
 protected:
  // The working directory and the environment belong to the whole process. The directory is saved
  // for TearDown, and the variable is cleared so that a value from the user's shell cannot make a
  // library turn up.
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    unsetenv("DRAVEX_PLUGIN_PATH");
  }
  // Runs also after a failed assertion, so a test that changed directory does not affect the next
  // one.
  void TearDown() override {
    unsetenv("DRAVEX_PLUGIN_PATH");
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }
  // Needs both the registered driver and its device: the first shows that the entry function ran,
  // the second that the block then made a working driver. It reads the global table, so h must be
  // the harness now in use.
  static bool Loaded(DriverHarness& h) {
    return driverTable->GetDriverEntry("pluginprobe") != nullptr &&
           h.GetDevice(h.Addr(DRAVEX_OPAQUE_CODE, 0)) != nullptr;
  }
  CapturedDiagnostics diag;
  std::string cwd_;
};

TEST_F(PluginTest, AbsolutePathLoadsTheLibraryAndRegistersItsDriver) {
  DriverHarness h;
  // Shows that the driver is not there beforehand, so its later presence must come from the
  // library.
  EXPECT_EQ(driverTable->GetDriverEntry("pluginprobe"), nullptr);
  ASSERT_TRUE(h.Configure(DriverBlock(kPluginDir + "/libpluginprobe.so")));
  EXPECT_TRUE(Loaded(h));
}

TEST_F(PluginTest, BareNameIsFoundOnThePluginPath) {
  std::string path = "relative/dir::" + kPluginDir;  // relative and empty entries are skipped
  setenv("DRAVEX_PLUGIN_PATH", path.c_str(), 1);
  // The search turns each of the three spellings into libpluginprobe.so: the first gains prefix
  // and suffix, the second the suffix, the third is used unchanged.
  for (const char* name : {"pluginprobe", "libpluginprobe", "libpluginprobe.so"}) {
    // A new driver table each time: the library registers in each one.
    DriverHarness h;
    // The library is still open from the round before, so this also shows that its entry function
    // runs again for a new table, even one that gets the old table's address.
    ASSERT_TRUE(h.Configure(DriverBlock(name))) << name;
    EXPECT_TRUE(Loaded(h)) << name;
  }
}

TEST_F(PluginTest, TheWorkingDirectoryIsNeverSearched) {
  // Puts the library into the working directory, so a search there would succeed and be noticed.
  ASSERT_EQ(chdir(kPluginDir.c_str()), 0);
  DriverHarness h;
  // The last name holds a slash and is relative. The configuration comes from text, so there is no
  // directory to resolve it against and no candidate is left.
  for (const char* name : {"pluginprobe", "libpluginprobe.so", "./libpluginprobe.so"}) {
    diag.Clear();
    EXPECT_FALSE(h.Configure(DriverBlock(name))) << name;
    EXPECT_EQ(diag.Count("not found"), 1) << name;
    EXPECT_EQ(driverTable->GetDriverEntry("pluginprobe"), nullptr) << name;
  }
}

TEST_F(PluginTest, BareAndRelativeNamesAreFoundBesideTheConfigurationFile) {
  // The copied library goes into lib/. One configuration sits above it and names it by relative
  // path, the other sits next to it and uses the bare name.
  char tmpl[] = "/tmp/dravex-plugin-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0755), 0);
  {
    // The inner block closes both streams, so the copy is fully written before it is loaded.
    std::ifstream src(kPluginDir + "/libpluginprobe.so", std::ios::binary);
    std::ofstream dst(dir + "/lib/libpluginprobe.so", std::ios::binary);
    dst << src.rdbuf();
  }
  std::string relative = dir + "/relative.cfg", bare = dir + "/lib/bare.cfg";
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file.
  std::ofstream(relative) << DriverBlock("lib/libpluginprobe.so");
  std::ofstream(bare) << DriverBlock("pluginprobe");
  for (const std::string& cfg : {relative, bare}) {
    DriverHarness h;
    // A real file is loaded here instead of text given to the harness, because the search takes
    // its directory from the configuration's file name.
    ConfigFile cf;
    ASSERT_TRUE(cf.Load(cfg.c_str())) << cfg;
    EXPECT_TRUE(cf.ParseAllDrivers()) << cfg;
    EXPECT_TRUE(Loaded(h)) << cfg;
    // cf is declared after h and so destroyed before it; waiting for the harness to clean up would
    // be too late.
    dravex_globals_fini();  // before the configuration goes
  }
  // Files go first and lib/ before its parent, since rmdir removes only empty directories.
  for (const std::string& f : {relative, bare, dir + "/lib/libpluginprobe.so"}) unlink(f.c_str());
  rmdir((dir + "/lib").c_str());
  rmdir(dir.c_str());
}

TEST_F(PluginTest, InterfaceBlocksLoadTheirLibrary) {
  DriverHarness h;
  std::string found = "interface {\n  name = probeinterf\n  code = 151\n  plugin = \"" +
                      kPluginDir + "/libpluginprobe.so\"\n}\n";
  EXPECT_TRUE(h.Configure(found));
  // A library that cannot be found fails the whole interface block, even though its name and code
  // are free.
  EXPECT_FALSE(h.Configure("interface {\n  name = other\n  code = 152\n  plugin = nosuch\n}\n"));
  EXPECT_EQ(diag.Count("error   : plugin nosuch not found"), 1);
}

TEST_F(PluginTest, ALibraryWithoutTheEntryFunctionIsRefused) {
  DriverHarness h;
  // A library of the program itself, which has no dravex_driver_init.
  EXPECT_FALSE(h.Configure(DriverBlock(DRAVEX_TEST_NOT_A_PLUGIN)));
  // The library itself opens without trouble, so the refusal comes from the symbol lookup and not
  // from the search.
  EXPECT_EQ(diag.Count("has no dravex_driver_init"), 1);
}

}  // namespace
