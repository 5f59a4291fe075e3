// "blobposition" against a scripted blobfinder: the pose of each frame (one
// and two markers, lost markers, small blobs, wrong frames) and the refused
// configurations.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "blobposition.h"
#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Runs the blob position driver against a scripted blobfinder and checks the poses it publishes,
// or the error text when it refuses its settings. A Rig builds both drivers from one configuration
// text and subscribes a client; only then can Frame publish a list of blobs and collect the
// resulting pose. The last pose is kept in the driver between frames, so cases that must start
// afresh build a new Rig, while the tests of lost markers send several frames through one. Refused
// settings are tested without a Rig, by counting error texts.
const uint32_t kRed = 0xff0000, kGreen = 0x00ff00;

struct Blob {
  uint32_t color, area, x, y;
};

// The driver over a scripted blobfinder:0, serving position2d:0.
class Rig {
 public:
  // The drivers are registered first because the configuration names them. The outcome goes into
  // ok, which a test must check before calling Frame: after a failed set-up finder may be null,
  // and Frame uses it unchecked.
  explicit Rig(const std::string& keys) {
    h.Register("scriptedblobfinder", ScriptedDevice::Factory<DRAVEX_BLOBFINDER_CODE>);
    blobposition_Register(driverTable);
    ok = h.Configure("driver { name = scriptedblobfinder\n  provides = [blobfinder:0]\n}\n"
                     "driver {\n  name = blobposition\n  provides = [position2d:0]\n"
                     "  requires = [blobfinder:0]\n  expected_size = [640 480]\n"
                     "  offset = [320 240]\n" +
                     keys + "}\n");
    finder = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_BLOBFINDER_CODE, 0));
    ok = ok && finder && c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)) == 0;
  }
  // One frame; the pose it gave, or NULL when it gave none.
  MessagePtr Frame(const std::vector<Blob>& blobs, uint32_t width = 640, uint32_t height = 480) {
    std::vector<dravex_blobfinder_blob_t> list;
    for (const Blob& b : blobs) {
      dravex_blobfinder_blob_t d{};
      d.color = b.color;
      d.area = b.area;
      d.x = b.x;
      d.y = b.y;
      list.push_back(d);
    }
    dravex_blobfinder_data_t f{};
    f.width = width;
    f.height = height;
    f.blobs_count = (uint32_t)list.size();
    // The frame only borrows the list's storage. The list lives until Frame returns, so the
    // pointer stays valid through the updates and the wait; with no blobs the count is 0.
    f.blobs = list.data();
    finder->PublishData(DRAVEX_BLOBFINDER_DATA_BLOBS, &f);
    // A fixed number of updates, not a loop until a pose arrives, because giving no pose is a
    // valid outcome that several tests expect. The short wait then bounds how long such a frame
    // takes.
    for (int i = 0; i < 3; i++) h.Update();
    return c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, 0.05);
  }

  // Declared ahead of the harness so that diagnostics are captured from its construction to its
  // destruction. The client is built from h and so must come after it.
  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  TestClient c{h};
  ScriptedDevice* finder = nullptr;
  bool ok = false;
};

// Dereferences m unchecked, so callers assert the message first. The result points into the
// message's payload and is not a copy.
dravex_position2d_data_t* Pose(const MessagePtr& m) {
  return static_cast<dravex_position2d_data_t*>(m->GetPayload());
}

// The expected values follow from the offset (320, 240) and 100 pixels per unit: a blob at (420,
// 140) gives x = (420 - 320) / 100 = 1 and y = (240 - 140) / 100 = 1, with y growing upwards
// although image rows grow downwards. Two markers give their midpoint: 400 and 300 give 350, so x
// = 0.3, and 401 and 300 must give 350 too, not 350.5. The yaw points from the second key's marker
// to the first's, so swapping the colours turns it by half a circle.
TEST(Blobposition, ThePoseOfAFrame) {
  const char* one = "  colorkeys = [\"0x00ff0000\"]\n";
  const char* two = "  colorkeys = [\"0x00ff0000\" \"0x0000ff00\"]\n";
  struct Case {
    const char* what;
    const char* keys;
    std::vector<Blob> blobs;
    double x, y, yaw;
    int stall;
  } cases[] = {
      {"one marker", one, {{kRed, 10, 420, 140}}, 1.0, 1.0, 0, 0},
      {"another colour beside it", one, {{kGreen, 10, 0, 0}, {kRed, 10, 420, 140}}, 1.0, 1.0, 0,
       0},
      {"far beyond the offset", one, {{kRed, 10, 3000000000u, 240}}, 29999996.8, 0, 0, 0},
      {"two markers side by side", two, {{kRed, 10, 400, 240}, {kGreen, 10, 300, 240}}, 0.3, 0,
       0, 0},
      {"swapped", two, {{kRed, 10, 300, 240}, {kGreen, 10, 400, 240}}, 0.3, 0, M_PI, 0},
      {"the midpoint rounds down", two, {{kRed, 10, 401, 240}, {kGreen, 10, 300, 240}}, 0.3, 0,
       0, 0},
      {"first above", two, {{kRed, 10, 320, 140}, {kGreen, 10, 320, 340}}, 0, 0, M_PI / 2, 0},
      {"first below", two, {{kRed, 10, 320, 340}, {kGreen, 10, 320, 140}}, 0, 0, -M_PI / 2, 0},
      // Lost right after set-up: the last pose is (0, 0, 0).
      {"a key on two blobs", one, {{kRed, 10, 420, 140}, {kRed, 10, 10, 10}}, 0, 0, 0, 1},
      {"a key on none", two, {{kRed, 10, 420, 140}}, 0, 0, 0, 1},
      {"a blob below min_area", "  colorkeys = [\"0x00ff0000\"]\n  min_area = 5\n",
       {{kRed, 4, 420, 140}}, 0, 0, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new driver for each case: the lost-marker rows expect the pose (0, 0, 0), which holds only
    // while no earlier frame has given another one.
    Rig r(k.keys);
    ASSERT_TRUE(r.ok);
    MessagePtr m = r.Frame(k.blobs);
    ASSERT_TRUE(m);
    // The wider tolerance is for the row near 3e7, where neighbouring doubles lie about 4e-9
    // apart, more than the 1e-9 used for y and yaw. That row's pixel value also exceeds the signed
    // 32-bit range.
    EXPECT_NEAR(Pose(m)->position.x, k.x, 1e-6);
    EXPECT_NEAR(Pose(m)->position.y, k.y, 1e-9);
    EXPECT_NEAR(Pose(m)->position.yaw, k.yaw, 1e-9);
    EXPECT_EQ(Pose(m)->stall, k.stall);
    EXPECT_EQ(Pose(m)->velocity.x, 0);
  }
}

TEST(Blobposition, LostMarkersRepeatTheLastPoseStalled) {
  Rig r("  colorkeys = [\"0x00ff0000\"]\n");
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.Frame({{kRed, 10, 420, 140}}));
  // An empty frame loses the marker after a good one, so the pose must be the (1, 1) just seen and
  // not the initial zeros.
  MessagePtr m = r.Frame({});
  ASSERT_TRUE(m);
  EXPECT_EQ(Pose(m)->position.x, 1.0);
  EXPECT_EQ(Pose(m)->position.y, 1.0);
  EXPECT_EQ(Pose(m)->stall, 1);
  // A frame of the wrong size gives nothing, with its warning.
  EXPECT_FALSE(r.Frame({{kRed, 10, 420, 140}}, 320, 240));
  EXPECT_EQ(r.diag.Count("warning : wrong image size\n"), 1);
}

TEST(Blobposition, NothingWhenLostWithoutStall) {
  Rig r("  colorkeys = [\"0x00ff0000\"]\n  stall_when_lost = 0\n");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.Frame({}));
  // A good frame between the two lost ones shows that the driver does publish with this setting,
  // so the silence around it comes from the lost marker.
  ASSERT_TRUE(r.Frame({{kRed, 10, 420, 140}}));
  // Two blobs of one key count as lost even when they lie on the same spot.
  EXPECT_FALSE(r.Frame({{kRed, 10, 420, 140}, {kRed, 10, 420, 140}}));
}

// The two spellings of the colour key error are distinct texts: the lower-case one is for a key
// that is malformed (too short, not hexadecimal, or without the 0x prefix), the capitalised one
// for a wrong number of keys, here three or none.
TEST(Blobposition, RefusedSettings) {
  struct Case {
    const char* keys;
    const char* error;
  } cases[] = {
      {"  colorkeys = [\"0xff0000\"]\n", "error   : invalid colorkeys tuple\n"},
      {"  colorkeys = [\"0x00gg0000\"]\n", "error   : invalid colorkeys tuple\n"},
      {"  colorkeys = [\"ab00ff0000\"]\n", "error   : invalid colorkeys tuple\n"},
      {"  colorkeys = [\"0x00ff0000\" \"0x00ff0000\" \"0x00ff0000\"]\n",
       "error   : Invalid colorkeys tuple\n"},
      {"", "error   : Invalid colorkeys tuple\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  x_ppm = 0\n", "error   : Invalid x_ppm value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  y_ppm = -1\n", "error   : Invalid y_ppm value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  min_area = 0\n", "error   : Invalid min_area value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  offset = [0 5]\n", "error   : Invalid offset x value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  offset = [5 0]\n", "error   : Invalid offset y value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  offset = [5]\n", "error   : Invalid tuple offset\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  expected_size = [640 480 3]\n",
       "error   : Invalid tuple expected_size\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  expected_size = [0 480]\n",
       "error   : Invalid expected_size x value\n"},
      {"  colorkeys = [\"0x00ff0000\"]\n  expected_size = [640 -2]\n",
       "error   : Invalid expected_size y value\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    // The sizes a case does not give are valid ones.
    std::string keys = k.keys;
    std::string block = "driver {\n  name = blobposition\n  provides = [position2d:0]\n"
                        "  requires = [blobfinder:0]\n";
    // Defaults are added only for settings the case leaves out, so a case's own faulty value is
    // the only one in the block.
    if (keys.find("expected_size") == std::string::npos) block += "  expected_size = [640 480]\n";
    if (keys.find("offset") == std::string::npos) block += "  offset = [320 240]\n";
    int n = dravex_test::RefusalCount(
        [] {
          driverTable->AddDriver("scriptedblobfinder",
                                 ScriptedDevice::Factory<DRAVEX_BLOBFINDER_CODE>);
          blobposition_Register(driverTable);
        },
        "driver { name = scriptedblobfinder\n  provides = [blobfinder:0]\n}\n" + block + keys +
            "}\n",
        k.error);
    // Exactly one, so a text that is missing and one that is reported twice both fail.
    EXPECT_EQ(n, 1);
  }
}

}  // namespace
