/*
 * Tests the configuration reader without making drivers: parsing of text and files, typed reads
 * with defaults, tuples, device addresses and the messages for bad input. Section 0 holds the keys
 * outside blocks, and blocks are numbered from 1 in the order they appear; the reads use these
 * numbers. Text is loaded under a made-up file name while stderr is captured, and messages are
 * checked for that name and a line. Adding or removing a line in a configuration literal therefore
 * means changing the expected numbers too.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dravex/configfile.h"
#include "dravex/dravex.h"

namespace {

// In network order, as the host field of a device address holds it.
uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Loads text, returning what was printed on stderr.
std::string LoadCapturing(ConfigFile* cf, const char* text, bool expect_ok,
                          const char* name = "test.cfg") {
  // Only one capture of stderr can be open at a time, so each one is ended before the next begins.
  testing::internal::CaptureStderr();
  bool ok = cf->LoadText(text, name);
  std::string err = testing::internal::GetCapturedStderr();
  // An ASSERT cannot be used in a function that returns a value; on failure this prints the text
  // and the captured messages and goes on.
  EXPECT_EQ(ok, expect_ok) << text << "\n" << err;
  return err;
}

// Counts the prefix only at the start of a line: "warning : x warning : y" on one line counts 1.
// The prefix must not be empty, or the search would not move on.
int CountLines(const std::string& s, const std::string& prefix) {
  int n = 0;
  size_t pos = 0;
  while ((pos = s.find(prefix, pos)) != std::string::npos) {
    if (pos == 0 || s[pos - 1] == '\n') n++;
    pos += prefix.size();
  }
  return n;
}

TEST(ConfigFile, DriverBlockReadsAddressesKeysAndWarnsAboutTheRest) {
  // This host and port fill in the addresses that name neither.
  ConfigFile cf("localhost", 6665);
  LoadCapturing(&cf,
                "driver {\n"
                "  name = lasertoranger\n"
                "  provides = [laser:0, front:ranger:1]\n"
                "  rate = 5\n"
                "  colour = blue\n"
                "}\n",
                true);
  // The global section exists even though the text has no key outside the block.
  ASSERT_EQ(cf.GetSectionCount(), 2);
  EXPECT_STREQ(cf.GetSectionType(0), "global");
  EXPECT_STREQ(cf.GetSectionType(1), "driver");
  EXPECT_EQ(cf.GetSectionLine(1), 1);
  EXPECT_STREQ(cf.ReadString(1, "name", nullptr), "lasertoranger");

  dravex_devaddr_t laser = {};
  // The -1 accepts any index and the null key asks for no label, so laser:0 is found by its
  // interface.
  ASSERT_EQ(cf.ReadDeviceAddr(&laser, 1, "provides", DRAVEX_LASER_CODE, -1, nullptr), 0);
  EXPECT_EQ(laser.host, Loopback());
  EXPECT_EQ(laser.robot, 6665u);
  EXPECT_EQ(laser.interf, DRAVEX_LASER_CODE);
  EXPECT_EQ(laser.index, 0);

  dravex_devaddr_t ranger = {};
  // The label "front" picks the second entry, and the label itself is not part of the address.
  ASSERT_EQ(cf.ReadDeviceAddr(&ranger, 1, "provides", DRAVEX_RANGER_CODE, -1, "front"), 0);
  EXPECT_EQ(ranger.interf, DRAVEX_RANGER_CODE);
  EXPECT_EQ(ranger.index, 1);

  EXPECT_EQ(cf.ReadFloat(1, "rate", 10), 5.0);

  testing::internal::CaptureStderr();
  cf.WarnUnused();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(out, "warning : "), 1) << out;
  EXPECT_NE(out.find("test.cfg:5:"), std::string::npos) << out;
  EXPECT_NE(out.find("\"colour\""), std::string::npos) << out;
  EXPECT_NE(out.find("section 1 (driver)"), std::string::npos) << out;
}

// Each entry alone in a "requires" list, read back through the list reader.
TEST(ConfigFile, AddressFieldsAndDefaults) {
  struct Case {
    const char* entry;
    const char* key;  // NULL: none
    uint32_t host;    // network order
    unsigned port;
    int interf;
    int index;
  } cases[] = {
      {"laser:0", nullptr, Loopback(), 7000, DRAVEX_LASER_CODE, 0},
      {"front:ranger:1", "front", Loopback(), 7000, DRAVEX_RANGER_CODE, 1},
      {"6666:sonar:2", nullptr, Loopback(), 6666, DRAVEX_SONAR_CODE, 2},
      {"127.0.0.1:6667:position2d:3", nullptr, Loopback(), 6667, 4, 3},
      {"bits:localhost:6668:dio:4", "bits", Loopback(), 6668, DRAVEX_DIO_CODE, 4},
      {"comm:127.0.0.1:opaque:5", "comm", Loopback(), 7000, DRAVEX_OPAQUE_CODE, 5},
      {"\"global:position2d:65535\"", "global", Loopback(), 7000, 4, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The default port differs from the ports written in the entries, so a default cannot pass for
    // a value that was read.
    ConfigFile cf("localhost", 7000);
    std::string text = std::string("driver {\n  requires = ") + c.entry + "\n}\n";
    LoadCapturing(&cf, text.c_str(), true);
    // There is room for two although one is expected, so a surplus entry would show in the count.
    dravex_devaddr_t a[2] = {};
    // Filled beforehand so that an entry without a label must actively set its key to null; a slot
    // left alone would fail the check.
    const char* keys[2] = {"unset", "unset"};
    ASSERT_EQ(cf.ReadDeviceAddrList(1, "requires", a, keys, 2), 1);
    if (c.key)
      EXPECT_STREQ(keys[0], c.key);
    else
      EXPECT_EQ(keys[0], nullptr);
    EXPECT_EQ(a[0].host, c.host);
    EXPECT_EQ(a[0].robot, c.port);
    EXPECT_EQ(a[0].interf, c.interf);
    EXPECT_EQ(a[0].index, c.index);
  }
}

TEST(ConfigFile, AddressSelectionByInterfaceIndexAndKey) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "driver {\n"
                "  provides = [switch:dio:0, laser:1, comm:laser:2, dio:3]\n"
                "  requires = [left:position2d:0, right:position2d:1]\n"
                "}\n",
                true);
  // The indices within a list all differ, so the index that comes back tells which entry was
  // chosen. For example, asking for dio without a key gives 3 and not 0, because switch:dio:0
  // comes first but carries a label.
  struct Case {
    const char* list;
    int interf;
    int index;
    const char* key;
    int found_index;  // -1: no match
  } cases[] = {
      {"provides", DRAVEX_LASER_CODE, -1, nullptr, 1},  // unlabelled before labelled
      {"provides", DRAVEX_LASER_CODE, 2, nullptr, 2},   // labelled when it is the only match
      {"provides", DRAVEX_DIO_CODE, -1, nullptr, 3},
      {"provides", DRAVEX_DIO_CODE, -1, "switch", 0},
      {"provides", -1, -1, "comm", 2},                  // any interface
      {"provides", 0, -1, nullptr, 1},                  // any interface, first unlabelled
      {"provides", DRAVEX_LASER_CODE, -1, "switch", -1},
      {"provides", DRAVEX_RANGER_CODE, -1, nullptr, -1},
      {"provides", DRAVEX_LASER_CODE, 7, nullptr, -1},
      {"requires", 4, -1, nullptr, 0},                  // only labelled entries: the first
      {"requires", 4, -1, "right", 1},
      {"requires", 4, -1, "middle", -1},
      {"absent", -1, -1, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list << " " << c.interf << " " << c.index << " "
                                    << (c.key ? c.key : "NULL"));
    dravex_devaddr_t a = {};
    int rc = cf.ReadDeviceAddr(&a, 1, c.list, c.interf, c.index, c.key);
    // Only success or failure matters here, not which non-zero code comes back.
    if (c.found_index < 0) {
      EXPECT_NE(rc, 0);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(a.index, c.found_index);
    }
  }
}

TEST(ConfigFile, BadAddressesFailTheLoadNamingTheLine) {
  const char* entries[] = {
      "laser",             // no index
      "laser:x",           // index not a number
      "laser:70000",       // index too large
      "frobnicator:0",     // unknown interface
      "nointerf11:0",      // placeholder of the table, no interface
      "a:b:c:laser:0",     // too many fields without a port
      "a:b:1:2:laser:0",   // too many fields with a port
      "h:0:laser:0",       // port 0
      "h:99999:laser:0",   // port too large
      "front::laser:0",    // empty field
  };
  for (const char* e : entries) {
    SCOPED_TRACE(e);
    ConfigFile cf;
    std::string text = std::string("driver {\n  name = x\n  provides = [laser:0,\n    \"") + e +
                       "\"]\n}\n";
    std::string err = LoadCapturing(&cf, text.c_str(), false);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the text.
    EXPECT_EQ(err.rfind("error   : test.cfg:4: ", 0), 0u) << err;
    EXPECT_EQ(cf.GetSectionCount(), 1);  // nothing half-loaded
  }
}

TEST(ConfigFile, InterfaceDeclaredByABlockIsAcceptedAndResolvedOnceInTheTable) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "driver {\n"
                "  name = eginterfdriver\n"
                "  plugin = libeginterf\n"
                "  provides = [cfgtestif:0]\n"
                "}\n"
                "interface {\n"
                "  name = cfgtestif\n"
                "  code = 200\n"
                "  plugin = libeginterf\n"
                "}\n",
                true);
  // The driver block uses cfgtestif before the interface block declares it, so the loader must
  // look at all blocks before it rejects an unknown name.
  ASSERT_EQ(cf.GetSectionCount(), 3);
  EXPECT_STREQ(cf.GetSectionType(2), "interface");
  EXPECT_EQ(cf.GetSectionLine(2), 6);
  dravex_devaddr_t a = {};
  // Not in the table yet: a clear error, no match.
  testing::internal::CaptureStderr();
  // Loading only accepts the name. Its code is looked up in the interface table at the time of the
  // read, and nothing has entered it there so far.
  EXPECT_NE(cf.ReadDeviceAddr(&a, 1, "provides", -1, -1, nullptr), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("test.cfg:4: unknown interface \"cfgtestif\""), std::string::npos) << err;

  // Does by hand what parsing an interface block would do. The call takes no configuration object,
  // so the entry outlasts cf and remains for tests that run later in the same process.
  ASSERT_EQ(itable_add(cf.ReadString(2, "name", nullptr), (unsigned)cf.ReadInt(2, "code", 0), 1),
            0);
  // The same object now finds the address, so the earlier failure was not remembered.
  ASSERT_EQ(cf.ReadDeviceAddr(&a, 1, "provides", 200, -1, nullptr), 0);
  EXPECT_EQ(a.interf, 200);
}

TEST(ConfigFile, TypedReads) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "count = 42\n"
                "negative = -7\n"
                "ratio = 0.25\n"
                "exp = 1e3\n"
                "width = 0.5\n"
                "turn = 90\n"
                "backwards = -180\n"
                "on1 = 1\n"
                "on2 = true\n"
                "on3 = YES\n"
                "off1 = 0\n"
                "off2 = false\n"
                "off3 = no\n"
                "text = \"two words, \\\"quoted\\\"\\tand more\"\n"
                "bare = /dev/ttyS0\n",
                true);
  EXPECT_EQ(cf.ReadInt(0, "count", 0), 42);
  EXPECT_EQ(cf.ReadInt(0, "negative", 0), -7);
  EXPECT_EQ(cf.ReadFloat(0, "ratio", 0), 0.25);
  EXPECT_EQ(cf.ReadFloat(0, "exp", 0), 1000.0);
  // A whole number can be read as a float too: the type is chosen by the read, not by the file.
  EXPECT_EQ(cf.ReadFloat(0, "count", 0), 42.0);
  EXPECT_EQ(cf.ReadLength(0, "width", 0), 0.5);
  // Angles are written in degrees and returned in radians, so 90 becomes pi / 2.
  EXPECT_DOUBLE_EQ(cf.ReadAngle(0, "turn", 0), M_PI / 2);
  EXPECT_DOUBLE_EQ(cf.ReadAngle(0, "backwards", 0), -M_PI);
  // The default is the opposite of the expected value in both loops, so falling back to it would
  // fail the test.
  for (const char* k : {"on1", "on2", "on3"}) EXPECT_TRUE(cf.ReadBool(0, k, false)) << k;
  for (const char* k : {"off1", "off2", "off3"}) EXPECT_FALSE(cf.ReadBool(0, k, true)) << k;
  const char* text = cf.ReadString(0, "text", nullptr);
  // The quotes around the value are gone, and \" and \t have become a quote and a tab.
  EXPECT_STREQ(text, "two words, \"quoted\"\tand more");
  EXPECT_STREQ(cf.ReadString(0, "bare", nullptr), "/dev/ttyS0");

  // Absent keys, other sections and unknown sections give the default,
  // angles' defaults unconverted.
  EXPECT_EQ(cf.ReadInt(0, "missing", -3), -3);
  // Section 5 does not exist, so count is not found although section 0 has it.
  EXPECT_EQ(cf.ReadFloat(5, "count", 1.5), 1.5);
  // The default is taken to be in radians already: 0.5 comes back as 0.5.
  EXPECT_EQ(cf.ReadAngle(0, "missing", 0.5), 0.5);
  EXPECT_EQ(cf.ReadString(0, "missing", nullptr), nullptr);
  EXPECT_STREQ(cf.ReadString(-1, "count", "d"), "d");
  EXPECT_TRUE(cf.ReadBool(0, "missing", true));
  // The string stays where it was across other reads.
  EXPECT_EQ(cf.ReadString(0, "text", nullptr), text);
}

TEST(ConfigFile, MalformedValuesGiveTheDefaultAndAnErrorNamingTheLine) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "i1 = 1.5\n"
                "i2 = 99999999999\n"
                "i3 = 12abc\n"
                "f1 = abc\n"
                "f2 = nan\n"
                "f3 = 1e999\n"
                "f4 = 0x10\n"
                "b1 = maybe\n"
                "t = [1, 2]\n",
                true);
  // Each key stands on the line given in its case. The default of -1 differs from what a lenient
  // reader would make of the text: "12abc" must not become 12, nor "1.5" become 1.
  struct Case {
    int line;
    // strtod by itself would accept "nan" and "0x10" and turn 1e999 into infinity, so the reader
    // has to refuse these on its own.
    std::function<bool()> read_gives_default;
  } cases[] = {
      {1, [&] { return cf.ReadInt(0, "i1", -1) == -1; }},
      {2, [&] { return cf.ReadInt(0, "i2", -1) == -1; }},
      {3, [&] { return cf.ReadInt(0, "i3", -1) == -1; }},
      {4, [&] { return cf.ReadFloat(0, "f1", -1) == -1; }},
      {5, [&] { return cf.ReadLength(0, "f2", -1) == -1; }},
      {6, [&] { return cf.ReadAngle(0, "f3", -1) == -1; }},
      {7, [&] { return cf.ReadFloat(0, "f4", -1) == -1; }},
      {8, [&] { return cf.ReadBool(0, "b1", true); }},
      {9, [&] { return cf.ReadInt(0, "t", -1) == -1; }},  // a tuple read as one value
      {9, [&] { return cf.ReadString(0, "t", nullptr) == nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One capture for each read, so err holds the message of that read alone. The two reads of t
    // show that the error is given every time and not only once.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.read_gives_default());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("error   : test.cfg:" + std::to_string(c.line) + ": ", 0), 0u) << err;
  }
}

TEST(ConfigFile, Tuples) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "driver {\n"
                "  pose = [0.1, -0.2, 90]\n"
                "  ids = [3 4\n"
                "         5]   # spread over lines, commas optional\n"
                "  names = [\"a b\", c]\n"
                "  single = 7\n"
                "  empty = []\n"
                "  color[2] = [255 0 7]   # an indexed key\n"
                "}\n",
                true);
  EXPECT_EQ(cf.GetTupleCount(1, "pose"), 3);
  // An exact comparison is right here: the text 0.1 and the literal 0.1 convert to the same
  // double.
  EXPECT_EQ(cf.ReadTupleLength(1, "pose", 0, 0), 0.1);
  EXPECT_EQ(cf.ReadTupleFloat(1, "pose", 1, 0), -0.2);
  EXPECT_DOUBLE_EQ(cf.ReadTupleAngle(1, "pose", 2, 0), M_PI / 2);
  // The tuple has three elements, so 3 is just past the end. That index and -1 both give the
  // default.
  EXPECT_EQ(cf.ReadTupleFloat(1, "pose", 3, 9.5), 9.5);
  EXPECT_EQ(cf.ReadTupleFloat(1, "pose", -1, 9.5), 9.5);
  // A space, a line break and a comment after the bracket do not disturb the count.
  EXPECT_EQ(cf.GetTupleCount(1, "ids"), 3);
  EXPECT_EQ(cf.ReadTupleInt(1, "ids", 2, 0), 5);
  EXPECT_STREQ(cf.ReadTupleString(1, "names", 0, nullptr), "a b");
  EXPECT_STREQ(cf.ReadTupleString(1, "names", 1, nullptr), "c");
  // A plain value acts as a tuple of one, so callers need not tell the two forms apart.
  EXPECT_EQ(cf.GetTupleCount(1, "single"), 1);
  EXPECT_EQ(cf.ReadTupleInt(1, "single", 0, 0), 7);
  EXPECT_EQ(cf.GetTupleCount(1, "empty"), 0);
  // The bracketed number is part of the key's name and does not pick an element: the whole text
  // "color[2]" is looked up, and it holds three values.
  EXPECT_EQ(cf.GetTupleCount(1, "color[2]"), 3);
  EXPECT_EQ(cf.ReadTupleInt(1, "color[2]", 2, 0), 7);
  // An absent key and an empty tuple both count 0, so the count cannot tell them apart.
  EXPECT_EQ(cf.GetTupleCount(1, "absent"), 0);
  EXPECT_EQ(cf.ReadTupleInt(1, "absent", 0, 11), 11);
}

TEST(ConfigFile, SyntaxErrorsNameFileAndLineAndLoadNothing) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"a = 1\nb\n", 2},                              // word without '=' or '{'
      {"a = 1\nb =\n", 2},                            // no value
      {"a = 1\na = 2\n", 2},                          // duplicate key
      {"1abc = 2\n", 1},                              // bad key name
      {"a = 1 2\n", 1},                               // two values without brackets
      {"a = \"open\n", 1},                            // unterminated string
      {"a = \"bad \\q escape\"\n", 1},
      {"a = [1, 2\n\nb = 3\n", 3},                    // '=' inside a tuple
      {"a = [1, 2\n", 1},                             // tuple never closed
      {"a = [1,, 2]\n", 1},                           // empty element
      {"a = [[1]]\n", 1},                             // nested tuple
      {"\ndriver {\n  a = 1\n", 2},                   // block never closed
      {"driver {\n  interface {\n", 2},               // nested block
      {"robot {\n}\n", 1},                            // unknown block type
      {"a = 1\n}\n", 2},                              // '}' without a block
      {"driver {\n} x = 1\n", 2},                     // text after '}'
      {"driver { a = 1 b = 2 }\n", 1},                // two keys on a line
      {"a = 1\nb = x\x01y\n", 2},                     // control character
      {"= 5\n", 1},
      {"a[x] = 1\n", 1},                              // index not a number
      {"a[1 = 2\n", 1},                               // index never closed
      {"a[1] 2\n", 1},                                // no '=' after the index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigFile cf;
    std::string err = LoadCapturing(&cf, c.text, false, "bad.cfg");
    EXPECT_EQ(err.rfind("error   : bad.cfg:" + std::to_string(c.line) + ": ", 0), 0u) << err;
    // Exactly one error: the parser stops at the first fault and does not report others that
    // follow from it.
    EXPECT_EQ(CountLines(err, "error   : "), 1) << err;
    EXPECT_EQ(cf.GetSectionCount(), 1);
    // Several cases have a good "a = 1" before the fault. It must not be readable either, so the
    // load takes effect whole or not at all.
    EXPECT_EQ(cf.ReadInt(0, "a", -1), -1);
  }
}

TEST(ConfigFile, LayoutFreedoms) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "# a comment line\n"
                "top = 1   # trailing comment\r\n"
                "\n"
                "driver { name = one }\n"
                "driver {\n"
                "\tname=two\n"
                "  hash = \"#not a comment\"\n"
                "}\n"
                "after = 2\n",
                true);
  ASSERT_EQ(cf.GetSectionCount(), 3);
  // This line ends in a carriage return and a newline after a comment; neither may end up in the
  // value.
  EXPECT_EQ(cf.ReadInt(0, "top", 0), 1);
  // After a closing brace the text is back in section 0, so global keys may also follow blocks.
  EXPECT_EQ(cf.ReadInt(0, "after", 0), 2);
  // A block may stand on one line as long as it has a single key; two keys on a line are a syntax
  // error, tested above.
  EXPECT_STREQ(cf.ReadString(1, "name", nullptr), "one");
  EXPECT_STREQ(cf.ReadString(2, "name", nullptr), "two");
  EXPECT_STREQ(cf.ReadString(2, "hash", nullptr), "#not a comment");
  // Comment and blank lines count as lines, so the second driver block starts at 5.
  EXPECT_EQ(cf.GetSectionLine(2), 5);
}

class ConfigFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be a writable copy and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dravex_cfgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The files have to go first, since rmdir fails on a directory that is not empty.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Creates a file in the test's own directory and remembers it for TearDown. Files made in some
  // other way would be left behind and keep the directory from being removed.
  std::string Write(const char* name, const char* text) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    fputs(text, f);
    // Closing writes out the buffer, so the file is complete when a test loads it.
    fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ConfigFileOnDisk, FilenamesResolveAgainstTheFilesDirectory) {
  std::string path = Write("robot.cfg",
                           "driver {\n"
                           "  map = maps/hall.png\n"
                           "  log = /var/log/robot.log\n"
                           "}\n");
  ConfigFile cf;
  ASSERT_TRUE(cf.Load(path.c_str()));
  EXPECT_EQ(std::string(cf.GetFilename()), path);
  // The directory comes without a closing slash.
  EXPECT_EQ(std::string(cf.GetDirectory()), dir_);
  // Only a relative value from the file is joined to the directory. The absolute path and the
  // caller's default below come back unchanged.
  EXPECT_EQ(std::string(cf.ReadFilename(1, "map", nullptr)), dir_ + "/maps/hall.png");
  EXPECT_STREQ(cf.ReadFilename(1, "log", nullptr), "/var/log/robot.log");
  EXPECT_STREQ(cf.ReadFilename(1, "missing", "default.png"), "default.png");
  // The relative text is still there for ReadString.
  EXPECT_STREQ(cf.ReadString(1, "map", nullptr), "maps/hall.png");

  // Text has no file, so its directory is "." and relative names refer to the working directory.
  ConfigFile text;
  LoadCapturing(&text, "map = m.png\n", true);
  EXPECT_STREQ(text.GetDirectory(), ".");
  EXPECT_STREQ(text.ReadFilename(0, "map", nullptr), "./m.png");
}

TEST_F(ConfigFileOnDisk, ErrorsOfFilesNameThePath) {
  std::string path = Write("broken.cfg", "driver {\n  name = x\n  pose = [1, 2\n");
  ConfigFile cf;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cf.Load(path.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("error   : " + path + ":3: ", 0), 0u) << err;

  ConfigFile missing;
  std::string nowhere = dir_ + "/nowhere.cfg";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.Load(nowhere.c_str()));
  err = testing::internal::GetCapturedStderr();
  // A file that cannot be opened has no line to name, so the path is followed directly by the
  // message.
  EXPECT_EQ(err.rfind("error   : " + nowhere + ": ", 0), 0u) << err;

  // A failed load leaves the object usable for a good one.
  std::string good = Write("good.cfg", "a = 1\n");
  // Uses cf, whose first load failed. Only a successful load uses up the one load an object
  // allows.
  ASSERT_TRUE(cf.Load(good.c_str()));
  EXPECT_EQ(cf.ReadInt(0, "a", 0), 1);
}

TEST(ConfigFile, EveryKindOfReadMarksTheKeyUsed) {
  ConfigFile cf;
  LoadCapturing(&cf,
                "a = 1\nb = 1\nc = 1\nd = 1\ne = 1\nf = x\ng = 1\nh = [1]\n"
                "i = [1]\nj = [1]\nk = [1]\nl = [1]\nm = [x]\n"
                "driver {\n  provides = [laser:0]\n  requires = [laser:1]\n  unread = 1\n}\n",
                true);
  // Each key is touched by just one kind of read. If one of them did not mark its key, the count
  // of warnings below would be 2 instead of 1.
  cf.ReadInt(0, "a", 0);
  cf.ReadFloat(0, "b", 0);
  cf.ReadLength(0, "c", 0);
  cf.ReadAngle(0, "d", 0);
  cf.ReadBool(0, "e", false);
  cf.ReadString(0, "f", nullptr);
  // The returned name is of no interest here; reading it is enough to mark the key.
  cf.ReadFilename(0, "g", nullptr);
  cf.GetTupleCount(0, "h");
  cf.ReadTupleInt(0, "i", 0, 0);
  cf.ReadTupleFloat(0, "j", 0, 0);
  cf.ReadTupleLength(0, "k", 0, 0);
  cf.ReadTupleAngle(0, "l", 0, 0);
  cf.ReadTupleString(0, "m", 0, nullptr);
  dravex_devaddr_t a;
  cf.ReadDeviceAddr(&a, 1, "provides", -1, -1, nullptr);
  // The array for the keys may be null when the labels are not wanted.
  cf.ReadDeviceAddrList(1, "requires", &a, nullptr, 1);
  // Reading a key in another section does not mark this one.
  cf.ReadInt(0, "unread", 0);
  testing::internal::CaptureStderr();
  cf.WarnUnused();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(out, "warning : "), 1) << out;
  EXPECT_NE(out.find("test.cfg:17: key \"unread\""), std::string::npos) << out;
}

TEST(ConfigFile, SecondLoadIsRefused) {
  ConfigFile cf;
  LoadCapturing(&cf, "a = 1\n", true);
  const char* before = cf.ReadString(0, "a", nullptr);
  std::string err = LoadCapturing(&cf, "a = 2\n", false, "other.cfg");
  EXPECT_NE(err.find("already loaded"), std::string::npos) << err;
  // Compares addresses: the refused load must neither free nor move strings already handed out.
  // The check after it shows that the text is the old one as well.
  EXPECT_EQ(cf.ReadString(0, "a", nullptr), before);
  EXPECT_STREQ(before, "1");
}

// The example of docs/configuration.md is a working configuration.
TEST(ConfigFile, DocumentedExampleLoads) {
  // Reads the document from the source tree, so the test needs the sources at the path that was
  // built in.
  FILE* f = fopen(DRAVEX_SOURCE_DIR "/docs/configuration.md", "r");
  ASSERT_NE(f, nullptr);
  std::string doc;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) doc.append(buf, n);
  fclose(f);
  // Finds the heading first, so that code blocks earlier in the document are passed over.
  size_t at = doc.find("## A complete example");
  ASSERT_NE(at, std::string::npos);
  // The opening fence must stand without a language word. Its three backquotes and the newline are
  // the 4 characters skipped below.
  size_t start = doc.find("```\n", at);
  ASSERT_NE(start, std::string::npos);
  start += 4;
  size_t end = doc.find("```", start);
  ASSERT_NE(end, std::string::npos);
  std::string example = doc.substr(start, end - start);

  ConfigFile cf("localhost", 6665);
  LoadCapturing(&cf, example.c_str(), true, "robot.cfg");
  // The global section and six blocks. The numbers used below depend on the order of blocks in the
  // document, so a block added or moved there means changing them here.
  ASSERT_EQ(cf.GetSectionCount(), 7);
  EXPECT_STREQ(cf.GetSectionType(5), "interface");
  EXPECT_STREQ(cf.ReadString(4, "plugin", nullptr), "libeginterf");
  EXPECT_TRUE(cf.ReadBool(1, "alwayson", false));
  EXPECT_EQ(cf.GetTupleCount(2, "force_config"), 5);
  // The document gives the angle in degrees, and the read converts it.
  EXPECT_DOUBLE_EQ(cf.ReadTupleAngle(2, "force_config", 0, 0), -M_PI / 2);
  EXPECT_EQ(cf.ReadTupleLength(2, "force_config", 4, 0), 0.01);
  dravex_devaddr_t a = {};
  // Only success matters for this read, since the next one overwrites a.
  ASSERT_EQ(cf.ReadDeviceAddr(&a, 2, "provides", DRAVEX_RANGER_CODE, -1, "front"), 0);
  ASSERT_EQ(cf.ReadDeviceAddr(&a, 3, "requires", 4, -1, nullptr), 0);
  EXPECT_EQ(a.host, inet_addr("10.0.0.7"));
  EXPECT_EQ(a.robot, 6665u);
  // The name given to the text has no directory part, so the relative file name is resolved
  // against ".". The space in it survives too.
  EXPECT_STREQ(cf.ReadFilename(6, "filename", nullptr), "./maps/hall floor.txt");
}

}  // namespace
