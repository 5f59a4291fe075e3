// The CMUcam2: the serial library's parser, and the driver in process
// against an emulated camera on a pseudo-terminal (the head in radians,
// blob and camera modes, the blobfinder requests, a camera that answers
// badly or falls silent, and bad configurations).
#include <gtest/gtest.h>
#include <dirent.h>
#include <limits.h>
#include <math.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmucam2.h"
#include "cmucam_serial.h"
#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/cmucam2_emulator.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"

namespace {

using dravex_test::Cmucam2Emulator;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Checks the line parser on plain strings, then runs the whole driver against an emulated camera.
// The fixture ties together a harness that holds the driver, a pseudo-terminal and the emulator
// that answers on it. A test configures the driver, subscribes a client to start the worker, and
// then judges it from two sides: the command lines the emulator recorded and the messages the
// client received. The worker runs on its own, so the tests wait for a line, a message or a cycle
// before they look. Whether the worker holds the port is read from the process's own descriptor
// table.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Descriptors of this process open on path.
int OpenOn(const std::string& path) {
  // The links under /proc/self/fd name resolved paths, so path is resolved too before comparing.
  // -1 means that it could not be resolved or the table not be read.
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return -1;
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    char link[PATH_MAX], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    // readlink writes no terminator: one byte is kept back for the zero set below.
    ssize_t len = readlink(link, target, sizeof target - 1);
    // "." and ".." are listed as well; they are not links, so readlink fails on them and they are
    // passed over.
    if (len <= 0) continue;
    target[len] = 0;
    if (std::string(target) == real) n++;
  }
  closedir(d);
  return n;
}

TEST(CmucamParser, AnswersPacketsAndFrameSizes) {
  struct Answer {
    const char* line;
    int result, value, has_value;
  };
  // The refused lines cover a second number, a missing blank, a number too large for an int, an
  // empty line and a tracking packet, which Command must be able to pass over.
  const Answer answers[] = {
      {"ACK", 1, 0, 0},       {"NCK", 0, 0, 0},      {"ACK -30", 1, -30, 1},
      {"ACK 30 40", -1, 0, 0}, {"ACKx", -1, 0, 0},   {"ACK 99999999999", -1, 0, 0},
      {"", -1, 0, 0},          {"T 1 2 3 4 5 6 7 8", -1, 0, 0},
  };
  for (const Answer& a : answers) {
    int value = 0, has = 0;
    EXPECT_EQ(cmucam2_parse_answer(a.line, &value, &has), a.result) << a.line;
    // What a refused line leaves in value and has is not checked.
    if (a.result >= 0) {
      EXPECT_EQ(has, a.has_value) << a.line;
      if (has) {
        EXPECT_EQ(value, a.value) << a.line;
      }
    }
  }

  packet_t p{};
  EXPECT_EQ(cmucam2_parse_t_packet("T 40 60 10 50 70 80 50 9", &p), 1);
  EXPECT_EQ(p.middle_x, 40);
  EXPECT_EQ(p.right_y, 80);
  EXPECT_EQ(p.blob_area, 50);
  EXPECT_EQ(p.confidence, 9);
  // One number too few, one too many, a word among them, other lines, no blank after the T, and a
  // last number with a tail.
  for (const char* bad : {"T 1 2 3 4 5 6 7", "T 1 2 3 4 5 6 7 8 9", "T 1 2 three 4 5 6 7 8",
                          "ACK", "T", "T1 2 3 4 5 6 7 8 9", "T 1 2 3 4 5 6 7 8x"})
    EXPECT_EQ(cmucam2_parse_t_packet(bad, &p), 0) << bad;

  int w = 0, h = 0;
  EXPECT_EQ(cmucam2_parse_frame_size("80 143", &w, &h), 1);
  // Both sides in one check: 80 * 1000 + 143.
  EXPECT_EQ(w * 1000 + h, 80143);
  // 1025 is the first side beyond CMUCAM_MAX_FRAME_SIDE.
  for (const char* bad : {"0 10", "10 -1", "1025 10", "10", "10 10 10", "a b"})
    EXPECT_EQ(cmucam2_parse_frame_size(bad, &w, &h), 0) << bad;
}

// The order of the members matters: cam is built on dev and the addresses come from h, so dev and
// h must stand before them.
struct Cmucam2Driver : ::testing::Test {
  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_test::PtyPeer dev;
  Cmucam2Emulator cam{dev};
  dravex_devaddr_t blobs = h.Addr(DRAVEX_BLOBFINDER_CODE);
  dravex_devaddr_t ptz = h.Addr(DRAVEX_PTZ_CODE);
  dravex_devaddr_t camera = h.Addr(DRAVEX_CAMERA_CODE);

  // The driver must be in the table before Configure can find it by name.
  void SetUp() override { cmucam2_Register(driverTable); }
  bool Configure(const std::string& provides, const std::string& keys) {
    return h.Configure("driver {\n  name = cmucam2\n  provides = [" + provides +
                       "]\n  devicepath = \"" + dev.SlavePath() + "\"\n" + keys + "}\n");
  }
  template <class T>
  static T* Body(const MessagePtr& m) {
    return static_cast<T*>(m->GetPayload());
  }
  // Waits until the worker has asked for the servo positions n more times
  // (a cycle passes between).
  bool Cycles(int n) {
    // The count is taken at the call, so requests from earlier cycles do not satisfy the wait.
    return cam.WaitLine("GV 0", cam.CountLine("GV 0") + n);
  }
  void Ptz(TestClient& c, float pan, float tilt) {
    dravex_ptz_cmd_t cmd{};
    cmd.pan = pan;
    cmd.tilt = tilt;
    c.Command(ptz, DRAVEX_PTZ_CMD_STATE, &cmd, sizeof cmd);
  }
};

// 3 is neither of the two modes; the tests expect blobs with it. The 100.9 checks that limits are
// cut to whole numbers: the command sent carries 100.
const char* kTwoColours = "  bloborcamera = 3\n  num_blobs = 2\n"
                          "  color0 = [1, 2, 3, 4, 5, 6]\n"
                          "  color1 = [100.9, 200, 0, 50, 10, 30]\n";

TEST_F(Cmucam2Driver, OpensAndClosesThePort) {
  ASSERT_TRUE(Configure("blobfinder:0 ptz:0", kTwoColours));
  // Descriptors may already be open on the terminal before the driver starts, so the test compares
  // with this count and not with zero.
  int before = OpenOn(dev.SlavePath());
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ptz), 0);
  ASSERT_TRUE(cam.WaitLine("SA 0"));
  // Automatic servoing must be off before anything else is sent.
  EXPECT_EQ(cam.Lines().front(), "SA 0");
  EXPECT_EQ(OpenOn(dev.SlavePath()), before + 1);
  ASSERT_TRUE(Cycles(1));
  ASSERT_EQ(c.Unsubscribe(ptz), 0);
  h.GetDriver(ptz)->Terminate();
  // The last word to the camera stops tracking; then the port is closed.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return cam.Lines().back() == "ST"; }));
  EXPECT_EQ(OpenOn(dev.SlavePath()), before);
}

TEST_F(Cmucam2Driver, TheHeadInRadians) {
  ASSERT_TRUE(Configure("blobfinder:0 ptz:0", kTwoColours));
  cam.SetServo(0, 30);
  cam.SetServo(1, -10);
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(ptz), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, ptz);
  ASSERT_TRUE(m);
  auto* d = Body<dravex_ptz_data_t>(m);
  // Both angles change sign between servo and client: servo 30 degrees is pan -0.523599 rad, servo
  // -10 is tilt 0.174533. The zoom is a fixed 45 degrees.
  EXPECT_NEAR(d->pan, -0.523599, 1e-6);
  EXPECT_NEAR(d->tilt, 0.174533, 1e-6);
  EXPECT_NEAR(d->zoom, 0.785398, 1e-6);
  EXPECT_EQ(d->panspeed, 0);
  EXPECT_EQ(d->tiltspeed, 0);
  EXPECT_EQ(d->status, 0u);

  // 0.5358 rad is 30.7 degrees, cut to 30 and negated for the servo.
  Ptz(c, 0.5358f, 0);  // 30.7 degrees
  ASSERT_TRUE(cam.WaitLine("SV 0 -30"));
  Ptz(c, 0.5271f, 0);  // 30.2: the same whole degree
  Ptz(c, 2.0944f, 0);  // 120: kept, not sent
  Ptz(c, NAN, 0);      // not obeyed
  // The pan repeats the 120 already kept, so only the tilt moves: -0.2 rad is -11.46 degrees, cut
  // to -11 and sent as 11.
  Ptz(c, 2.0944f, -0.2f);
  ASSERT_TRUE(cam.WaitLine("SV 1 11"));
  Ptz(c, 1e30f, -0.2f);  // held at 1000 degrees, not sent
  Ptz(c, 0.5358f, -0.2f);
  // The servo never left -30, yet the command goes out a second time, because the driver compares
  // with the last angle asked for, not the last one sent.
  ASSERT_TRUE(cam.WaitLine("SV 0 -30", 2));
  // A command without its body is not obeyed.
  c.Command(ptz, DRAVEX_PTZ_CMD_STATE);
  // Two more cycles give an unwanted move time to reach the camera before the moves are counted.
  ASSERT_TRUE(Cycles(2));
  int moves = 0;
  for (const std::string& l : cam.Lines()) moves += l.compare(0, 3, "SV ") == 0;
  // Pan to -30, tilt to 11, pan to -30 again.
  EXPECT_EQ(moves, 3);
  EXPECT_EQ(cam.Servo(0), -30);
  // States published before the last move may still be queued, so messages are read until one
  // shows the new pan.
  EXPECT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr d = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, ptz, 0.5);
    return d && fabs(Body<dravex_ptz_data_t>(d)->pan - 30 * M_PI / 180) < 1e-6;
  }));
}

TEST_F(Cmucam2Driver, OneBlobPerColourSeen) {
  ASSERT_TRUE(Configure("blobfinder:0 ptz:0", kTwoColours));
  // Only the second colour is given a packet to answer with, so one blob is expected from two
  // configured colours.
  cam.SetTracking({100, 200, 0, 50, 10, 30}, {40, 60, 10, 50, 70, 80, 50, 9});
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_BLOBFINDER_DATA_BLOBS, blobs);
  ASSERT_TRUE(m);
  auto* d = Body<dravex_blobfinder_data_t>(m);
  EXPECT_EQ(d->width, 174u);
  EXPECT_EQ(d->height, 143u);
  ASSERT_EQ(d->blobs_count, 1u);
  const dravex_blobfinder_blob_t& b = d->blobs[0];
  // The middle of each pair of limits: (100 + 200) / 2 = 0x96, (0 + 50) / 2 = 0x19, (10 + 30) / 2
  // = 0x14.
  EXPECT_EQ(b.color, 0x961914u);
  EXPECT_EQ(b.area, 50u);
  EXPECT_EQ(b.x, 80u);
  // Columns are doubled and rows are not: the centroid 40, 60 becomes 80, 60, and the corners'
  // columns 10 and 70 become 20 and 140.
  EXPECT_EQ(b.y, 60u);
  EXPECT_EQ(b.left, 20u);
  EXPECT_EQ(b.right, 140u);
  // top takes the second corner's row, 80, and bottom the first one's, 50.
  EXPECT_EQ(b.top, 80u);
  EXPECT_EQ(b.bottom, 50u);
  EXPECT_EQ(b.id, 0u);
  // The colour that was not seen must have been asked for too.
  EXPECT_TRUE(cam.WaitLine("TC 1 2 3 4 5 6"));
  EXPECT_TRUE(cam.WaitLine("TC 100 200 0 50 10 30"));
}

TEST_F(Cmucam2Driver, ColourAndImagerRequests) {
  ASSERT_TRUE(Configure("blobfinder:0 ptz:0", kTwoColours));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(blobs), 0);
  ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_BLOBFINDER_DATA_BLOBS, blobs));

  // The leading 2 shows up neither in the message nor in the command; the six limits follow it.
  dravex_blobfinder_color_config_t colour{2, 11, 12, 13, 14, 15, 16};
  MessagePtr m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_SET_COLOR, &colour, sizeof colour);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(m->GetHeader()->addr.interf, DRAVEX_BLOBFINDER_CODE);
  EXPECT_EQ(diag.Count("Cmucam2_blobfinder received new tracking color: [11,12,13,14,15,16]"),
            1);
  ASSERT_TRUE(cam.WaitLine("TC 11 12 13 14 15 16"));

  dravex_blobfinder_imager_config_t imager{10, 20, 1, 0};
  // Cleared so that the lines looked at below all come from this request or later.
  cam.ClearCommands();
  m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_SET_IMAGER_PARAMS, &imager, sizeof imager);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  // Taken right after the reply: by then the driver must have stopped tracking, set the imager and
  // started tracking again, in that order.
  std::vector<std::string> lines = cam.Lines();
  auto at = std::find(lines.begin(), lines.end(), "CR 10 20 1 0");
  // Both neighbours are read below, so the line must be neither missing nor the first.
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at, lines.begin());
  EXPECT_EQ(*(at - 1), "ST");
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), "TC 11 12 13 14 15 16");

  cam.SetRefuseImager(true);
  m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_SET_IMAGER_PARAMS, &imager, sizeof imager);
  ASSERT_TRUE(m);
  // A refusal by the camera is only warned about; the client still gets an ACK.
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  EXPECT_EQ(diag.Count("warning : Cmucam2_blobfinder set_imager_params failed!"), 1);

  // A request without its body is refused.
  m = c.Request(blobs, DRAVEX_BLOBFINDER_REQ_SET_COLOR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
}

TEST_F(Cmucam2Driver, CameraModeFrames) {
  ASSERT_TRUE(Configure("camera:0 ptz:0", "  bloborcamera = 2\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(camera), 0);
  MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, camera);
  ASSERT_TRUE(m);
  auto* d = Body<dravex_camera_data_t>(m);
  EXPECT_EQ(d->width, 80u);
  EXPECT_EQ(d->height, 143u);
  // 80 * 143 * 3 bytes.
  EXPECT_EQ(d->image_count, 34320u);
  EXPECT_EQ(d->bpp, 24u);
  EXPECT_EQ(d->format, (uint32_t)DRAVEX_CAMERA_FORMAT_RGB888);
  // Rows are packed without padding, so row 1 starts after 80 pixels. The emulator puts the column
  // in red and the row in green, which shows up any swap of the two.
  const uint8_t* px = d->image + 3 * (2 + 80);  // column 2, row 1
  EXPECT_EQ(px[0], 2);
  EXPECT_EQ(px[1], 1);
  EXPECT_EQ(px[2], 3);

  // Larger than the largest frame kept on both sides, so it must arrive as 174 x 143.
  cam.SetFrame(200, 150);
  // Frames of the old size may still be on their way.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr f = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, camera, 0.5);
    return f && Body<dravex_camera_data_t>(f)->width == 174;
  }));
  m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, camera);
  ASSERT_TRUE(m);
  d = Body<dravex_camera_data_t>(m);
  EXPECT_EQ(d->height, 143u);
  EXPECT_EQ(d->image_count, 174u * 143 * 3);
  px = d->image + 3 * (173 + 142 * 174);  // the last pixel kept
  EXPECT_EQ(px[0], 173);
  EXPECT_EQ(px[1], 142);

  // The pseudo-terminal holds a small frame whole: the camera's last
  // answers must not wait for a reader that has gone.
  cam.SetFrame(2, 2);
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    MessagePtr f = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, camera, 0.5);
    return f && Body<dravex_camera_data_t>(f)->width == 2;
  }));
}

TEST_F(Cmucam2Driver, BadAnswersAndSilenceEndTheWorker) {
  struct Case {
    bool malformed;
    const char* keys;
  };
  // A bad tracking packet in blob mode, then silence in blob mode and silence in camera mode.
  const Case cases[] = {{true, kTwoColours}, {false, kTwoColours}, {false, "  bloborcamera = 2\n"}};
  cam.SetFrame(2, 2);  // whole in the pseudo-terminal
  int index = 0;
  for (const Case& k : cases) {
    // Each round configures another driver in the same harness, so it needs device indices of its
    // own. index is already one ahead here, hence the index - 1 below.
    std::string i = std::to_string(index++);
    ASSERT_TRUE(Configure("blobfinder:" + i + " ptz:" + i + " camera:" + i, k.keys));
    dravex_devaddr_t p = h.Addr(DRAVEX_PTZ_CODE, (uint16_t)(index - 1));
    // The round before left the camera silent or malformed.
    cam.SetSilent(false);
    cam.SetMalformedTracking(false);
    int closed = OpenOn(dev.SlavePath());
    TestClient c(h);
    ASSERT_EQ(c.Subscribe(p), 0);
    // The worker must be seen running before the camera is spoilt, or the test would check a
    // failed start instead.
    ASSERT_TRUE(c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, p));
    if (k.malformed)
      cam.SetMalformedTracking(true);
    else
      cam.SetSilent(true);
    // The worker ends by itself (its clean-up closes the port) while the
    // client is still subscribed, and publishes nothing after.
    ASSERT_TRUE(dravex_test::WaitFor([&] { return OpenOn(dev.SlavePath()) == closed; }, 30.0))
        << index;
    // Messages published before the worker ended may still be queued; they are dropped so that
    // only new ones count.
    c.Drain();
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.5)) << index;
    // With the worker gone the stop has nothing to wait for.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Unsubscribe(p), 0);
    h.GetDriver(p)->Terminate();
    EXPECT_LT(Since(t0), 10.0);
  }
}

TEST_F(Cmucam2Driver, BadConfigurations) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"driver {\n  name = cmucam2\n  provides = [ptz:0]\n}\n",
       "error   : must specify devicepath\n"},
      {"driver {\n  name = cmucam2\n  provides = [ptz:1]\n  devicepath = \"/dev/null\"\n"
       "  num_blobs = 0\n}\n",
       "error   : num_blobs must be at least 1\n"},
      {"driver {\n  name = cmucam2\n  provides = [ptz:2]\n  devicepath = \"/dev/null\"\n"
       "  num_blobs = -5\n}\n",
       "error   : num_blobs must be at least 1\n"},
  };
  for (const Case& c : cases) {
    diag.Clear();
    // These are refused while the configuration is read, before any client subscribes.
    EXPECT_FALSE(h.Configure(c.text)) << c.error;
    EXPECT_EQ(diag.Count(c.error), 1) << c.error;
  }

  // A device that does not exist passes the configuration; it fails only when the worker sets up.
  ASSERT_TRUE(h.Configure("driver {\n  name = cmucam2\n  provides = [ptz:3]\n"
                          "  devicepath = \"/dev/no-such-camera\"\n}\n"));
  TestClient c(h);
  // The driver prints this failure to standard output, so the capture must begin before the
  // subscription starts the worker.
  testing::internal::CaptureStdout();
  // Subscribing succeeds all the same, as set-up runs later in the worker.
  EXPECT_EQ(c.Subscribe(h.Addr(DRAVEX_PTZ_CODE, 3)), 0);
  // Waits for the set-up to have failed before the captured output is taken.
  EXPECT_TRUE(diag.WaitFor("Driver failed to Setup"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Camera connection failed!\n"),
            std::string::npos);
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
}

}  // namespace
