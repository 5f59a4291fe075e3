// The vector map file driver on files written by the tests: segments and
// their box, the lines it skips with and without a warning, and a map that
// is asked for while none is loaded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "vmapfile.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Drives the vector map driver through a harness on a text file that each test writes into its own
// temporary directory. Write replaces the file, Make configures the driver on it, and Vector
// subscribes, asks for the map and unsubscribes. Since the driver loads the file at a first
// subscription, each call of Vector sees the file as it stands then. The captured diagnostics let
// the tests check the exact warnings and errors.
class VMapFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/vmapfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/map.txt";
    vmapfile_Register(driverTable);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first. In a test that wrote no file,
    // unlink just fails and is ignored.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // The stream closes when f leaves scope, so the text is on file before the driver opens it.
  void Write(const std::string& text) {
    std::ofstream f(path_, std::ios::trunc);
    f << text;
  }
  // The extra settings go inside the driver's section, before its closing brace. The result is
  // false when the configuration is refused.
  bool Make(const std::string& settings = "") {
    return h.Configure("driver {\n name = vmapfile\n provides = [map:0]\n filename = \"" + path_ +
                       "\"\n" + settings + "}\n");
  }
  // The vector map of the device, subscribed for the request.
  MessagePtr Vector() {
    EXPECT_EQ(client.Subscribe(map), 0);
    MessagePtr m = client.Request(map, DRAVEX_MAP_REQ_GET_VECTOR);
    // The tests read the answer after this point, when the driver has dropped its segments, so
    // they rely on the message holding its own.
    EXPECT_EQ(client.Unsubscribe(map), 0);
    return m;
  }
  // The pointer goes into the message's payload and is good only while the message lives.
  static dravex_map_data_vector_t* V(const MessagePtr& m) {
    return static_cast<dravex_map_data_vector_t*>(m->GetPayload());
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  TestClient client{h};
  dravex_devaddr_t map = h.Addr(DRAVEX_MAP_CODE, 0);
  std::string dir_, path_;
};

TEST_F(VMapFileTest, ScaledSegmentsAndTheirBox) {
  Write("0 0 100 20\n");
  ASSERT_TRUE(Make("scale = [0.05 0.05]\n"));
  MessagePtr m = Vector();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  dravex_map_data_vector_t* v = V(m);
  ASSERT_EQ(v->segments_count, 1u);
  EXPECT_DOUBLE_EQ(v->segments[0].x0, 0);
  EXPECT_DOUBLE_EQ(v->segments[0].y0, 0);
  // 100 file units at 0.05 give 5 and 20 give 1; the box below must show the same scaled numbers.
  EXPECT_DOUBLE_EQ(v->segments[0].x1, 100 * 0.05);
  EXPECT_DOUBLE_EQ(v->segments[0].y1, 20 * 0.05);
  EXPECT_FLOAT_EQ(v->minx, 0);
  EXPECT_FLOAT_EQ(v->maxx, 5);
  EXPECT_FLOAT_EQ(v->miny, 0);
  EXPECT_FLOAT_EQ(v->maxy, 1);
}

TEST_F(VMapFileTest, BoxKeepsEachAxisApart) {
  Write("2 0 4 1\n3 -3 3 0 trailing words\n");
  ASSERT_TRUE(Make());
  MessagePtr m = Vector();
  ASSERT_TRUE(m);
  dravex_map_data_vector_t* v = V(m);
  ASSERT_EQ(v->segments_count, 2u);
  // The second segment runs from (3, -3) to (3, 0). Its x lies within 2 to 4, so it may change
  // only miny; mixing the axes would pull minx down to -3.
  EXPECT_FLOAT_EQ(v->minx, 2);
  EXPECT_FLOAT_EQ(v->maxx, 4);
  EXPECT_FLOAT_EQ(v->miny, -3);
  EXPECT_FLOAT_EQ(v->maxy, 1);
  EXPECT_DOUBLE_EQ(v->segments[1].y0, -3);
}

TEST_F(VMapFileTest, SkippedLines) {
  struct Case {
    const char* what;
    std::string text;
    const char* warning;  // nullptr: silent
  };
  // The driver prints a line with the newline it was read with, so what the format adds after it
  // lands on the next line: "Width 10\n" becomes "Width 10\n:\n".
  std::vector<Case> cases = {
      {"origin", "ORIGIN 0 0\n", "warning : origin line is deprecated: ORIGIN 0 0\n\n"},
      {"width", "Width 10\n", "warning : width line is deprecated: Width 10\n:\n"},
      {"height", "height 10\n", "warning : height line is deprecated: height 10\n:\n"},
      {"comment", "# 1 2 3 4\n", nullptr},
      {"blank", "\n", "warning : ignoring line:\n:\n"},
      {"three numbers", "1 2 3\n", "warning : ignoring line:1 2 3\n:\n"},
      {"not finite", "1 2 inf 4\n", "warning : ignoring line:1 2 inf 4\n:\n"},
      {"long comment", "#" + std::string(600, '7') + " 1 2 3 4\n", nullptr},
  };
  // The file is read again at each first subscription.
  Write("");
  ASSERT_TRUE(Make());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.text);
    // Clears the warnings of the case before, so that the counts below belong to this one.
    diag.Clear();
    MessagePtr m = Vector();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    dravex_map_data_vector_t* v = V(m);
    EXPECT_EQ(v->segments_count, 0u);
    // An empty map's box is all 0.
    EXPECT_EQ(v->minx, 0);
    EXPECT_EQ(v->maxx, 0);
    EXPECT_EQ(v->miny, 0);
    EXPECT_EQ(v->maxy, 0);
    if (c.warning) {
      EXPECT_EQ(diag.Count(c.warning), 1);
    } else {
      EXPECT_EQ(diag.CountPrefix("warning : "), 0);
    }
  }
}

TEST_F(VMapFileTest, ReadsTheFileAgainAtEachFirstSubscription) {
  Write("0 0 1 1\n");
  ASSERT_TRUE(Make());
  MessagePtr first = Vector();
  ASSERT_TRUE(first);
  EXPECT_EQ(V(first)->segments_count, 1u);
  // The same driver stays configured; only the file changes between the two subscriptions.
  Write("0 0 1 1\n1 1 2 2\n2 2 3 3\n");
  MessagePtr second = Vector();
  ASSERT_TRUE(second);
  EXPECT_EQ(V(second)->segments_count, 3u);
}

TEST_F(VMapFileTest, NoMapLoadedIsRefused) {
  Write("0 0 1 1\n");
  ASSERT_TRUE(Make());
  // Sent without a subscription, so the driver has not loaded anything yet.
  MessagePtr m = client.Request(map, DRAVEX_MAP_REQ_GET_VECTOR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  ASSERT_EQ(client.Subscribe(map), 0);
  // Even with the map loaded, the driver answers only the vector request, so the information
  // request is refused.
  MessagePtr info = client.Request(map, DRAVEX_MAP_REQ_GET_INFO);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  ASSERT_EQ(client.Unsubscribe(map), 0);
}

TEST_F(VMapFileTest, MissingFileFailsTheSubscription) {
  // Nothing was written, so the file does not exist. Configuring still succeeds, because the file
  // is opened only at Setup.
  ASSERT_TRUE(Make());
  EXPECT_NE(client.Subscribe(map), 0);
  EXPECT_EQ(diag.Count("error   : failed to open file " + path_ + "\n"), 1);
}

TEST_F(VMapFileTest, FilenameIsRequired) {
  EXPECT_FALSE(h.Configure("driver {\n name = vmapfile\n provides = [map:0]\n}\n"));
  EXPECT_EQ(diag.Count("error   : must specify map filename\n"), 1);
}

}  // namespace
