// The client library's proxies against the real server: canned devices of
// the dummy driver, and a map served by a test-only plug-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dravex/dravexc.h"
#include "dravex/dravexc_actarray.h"
#include "dravex/dravexc_camera.h"
#include "dravex/dravexc_laser.h"
#include "dravex/dravexc_map.h"
#include "dravex/dravexc_position2d.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

#ifndef DRAVEX_MAP_PLUGIN
#error "DRAVEX_MAP_PLUGIN names the test map plug-in"
#endif

namespace {

// One server for the tests of this file: dummy laser, position2d, actarray
// and camera devices and the test map.
class Proxies : public testing::Test {
 protected:
  // gtest runs this once before the first test of the fixture, so the tests share one server
  // process and only the client is made anew for each.
  static void SetUpTestSuite() {
    port_ = dravex_test::FreePort();
    std::string p = std::to_string(port_);
    std::string config;
    // One driver block per device, all on the chosen port: with port 7000 the first pass writes
    // provides = [7000:laser:0].
    for (const char* dev : {"laser:0", "position2d:0", "actarray:0", "camera:0"})
      config += "driver {\n  name = dummy\n  provides = [" + p + ":" + dev +
                "]\n  rate = 20\n}\n";
    // The macro has to expand to a quoted string, because it is joined to the neighbouring
    // literals when the file is compiled.
    config += "driver {\n  name = gridmap\n  plugin = \"" DRAVEX_MAP_PLUGIN
              "\"\n  provides = [" + p + ":map:0]\n}\n";
    server_ = new dravex_test::ServerProcess;
    ASSERT_TRUE(server_->Start(config));
    // The tests connect without retrying, so none may start before the server listens.
    ASSERT_TRUE(server_->WaitListening()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The client is created but left unconnected. Each test connects it itself, which lets the map
  // test choose the transport first.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    c_ = dravexc_client_create(nullptr, "127.0.0.1", port_);
    ASSERT_NE(c_, nullptr);
  }
  // This also runs after a failed assertion in SetUp or in the test, so the client may be null or
  // unconnected. A socket of 0 or more is taken as a live connection, which is closed before the
  // client is destroyed.
  void TearDown() override {
    if (!c_) return;
    if (c_->sock >= 0) dravexc_client_disconnect(c_);
    dravexc_client_destroy(c_);
  }

  // Reads until done() holds; false after 5 s.
  bool ReadUntil(const std::function<bool()>& done) {
    // The condition is tested before the first read, so nothing is read if it already holds. The
    // deadline is looked at only between reads and does not cut short a read that blocks.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A failed read also gives false, which is why callers print the library's error string next
      // to the failure.
      if (!dravexc_client_read(c_)) return false;
    }
    return true;
  }

  static int port_;
  static dravex_test::ServerProcess* server_;
  dravexc_client_t* c_ = nullptr;
};

int Proxies::port_ = 0;
dravex_test::ServerProcess* Proxies::server_ = nullptr;

TEST_F(Proxies, DummyLaserScan) {
  ASSERT_EQ(dravexc_client_connect(c_), 0) << dravexc_error_str();
  dravexc_laser_t* p = dravexc_laser_create(c_, 0);
  ASSERT_EQ(dravexc_laser_subscribe(p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  ASSERT_TRUE(ReadUntil([&] { return p->scan_count > 0; })) << dravexc_error_str();
  // A sweep from -90 to 90 degrees in half-degree steps has 360 steps and so 361 readings. The
  // last bearing is -pi/2 + 360 * pi/360 = pi/2.
  ASSERT_EQ(p->scan_count, 361);
  EXPECT_FLOAT_EQ(p->scan_start, -M_PI / 2);
  EXPECT_FLOAT_EQ(p->scan_res, M_PI / 360);
  EXPECT_NEAR(p->scan[360][1], M_PI / 2, 1e-6);
  // Points are the readings in Cartesian form: a range of 8 at -90 degrees gives (0, -8), and
  // index 180, at bearing 0, gives (8, 0). The tolerance absorbs the rounding of the sine and
  // cosine.
  EXPECT_NEAR(p->point[0].x, 0, 1e-5);
  EXPECT_NEAR(p->point[0].y, -8, 1e-5);
  EXPECT_NEAR(p->point[180].x, 8, 1e-5);
  EXPECT_NEAR(p->point[180].y, 0, 1e-5);
  for (int i = 0; i < 361; i++) ASSERT_EQ(p->intensity[i], 1) << i;

  // The dummy refuses every request: the record stays as it was.
  double start = p->scan_start, res = p->scan_res;
  // The numbers sent differ from those in the record, so a proxy that stored them in spite of the
  // refusal would be caught by the comparisons below.
  EXPECT_NE(dravexc_laser_set_config(p, -1, 1, 0.1, 0.01, 0, 5), 0);
  EXPECT_EQ(p->scan_start, start);
  EXPECT_EQ(p->scan_res, res);
  EXPECT_EQ(p->range_res, 0);
  EXPECT_EQ(p->scanning_frequency, 0);
  dravexc_laser_destroy(p);
}

TEST_F(Proxies, DummyOdometryAndActuators) {
  ASSERT_EQ(dravexc_client_connect(c_), 0) << dravexc_error_str();
  dravexc_position2d_t* pos = dravexc_position2d_create(c_, 0);
  dravexc_actarray_t* act = dravexc_actarray_create(c_, 0);
  ASSERT_EQ(dravexc_position2d_subscribe(pos, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  ASSERT_EQ(dravexc_actarray_subscribe(act, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  // Both devices report over one connection in no fixed order, so reading goes on until each has
  // delivered. The actuator count tells for one; the position has no count, so its fresh flag is
  // used.
  ASSERT_TRUE(ReadUntil([&] { return pos->info.fresh && act->actuator_count > 0; }))
      << dravexc_error_str();
  EXPECT_EQ(pos->pos_x, 1);
  EXPECT_EQ(pos->pos_y, 1);
  EXPECT_EQ(pos->pos_a, 1);
  EXPECT_EQ(pos->vel_x, 1);
  EXPECT_EQ(pos->vel_y, 1);
  EXPECT_EQ(pos->vel_a, 1);
  EXPECT_EQ(pos->stall, 0);
  // This must hold before the array is indexed, hence an assertion that ends the test.
  ASSERT_EQ(act->actuator_count, 2u);
  EXPECT_EQ(act->actuators[0].position, 1.0f);
  dravexc_position2d_destroy(pos);
  dravexc_actarray_destroy(act);
}

TEST_F(Proxies, WholeMapOverTcpAndUdp) {
  // Both passes use the same client, so the second has to drop the TCP connection before it
  // changes the transport and connects again.
  for (int transport : {DRAVEXC_TRANSPORT_TCP, DRAVEXC_TRANSPORT_UDP}) {
    SCOPED_TRACE(transport == DRAVEXC_TRANSPORT_TCP ? "tcp" : "udp");
    if (c_->sock >= 0) dravexc_client_disconnect(c_);
    dravexc_client_set_transport(c_, transport);
    ASSERT_EQ(dravexc_client_connect(c_), 0) << dravexc_error_str();
    dravexc_map_t* p = dravexc_map_create(c_, 0);
    ASSERT_EQ(dravexc_map_subscribe(p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
    ASSERT_GE(dravexc_map_get_map(p), 0) << dravexc_error_str();
    EXPECT_FLOAT_EQ(p->resolution, 0.05);
    // The loop below reads cells up to index 349999, so a wrong size has to stop the test here.
    ASSERT_EQ(p->width, 700);
    ASSERT_EQ(p->height, 500);
    // Mismatches are counted rather than reported one by one, as there are 350000 cells. The
    // expected values run -1, 0, 1 along a row and start one step later on each following row, so
    // data that lands one cell off shows up.
    int wrong = 0;
    for (int j = 0; j < 500; j++)
      for (int i = 0; i < 700; i++) wrong += p->cells[i + j * 700] != (i + j) % 3 - 1;
    EXPECT_EQ(wrong, 0);
    dravexc_map_unsubscribe(p);
    dravexc_map_destroy(p);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two frames of the canned camera saved as PPM files: every pixel byte the
// frame's grey level, one level apart.
TEST_F(Proxies, DummyCameraFramesSaved) {
  ASSERT_EQ(dravexc_client_connect(c_), 0) << dravexc_error_str();
  dravexc_camera_t* p = dravexc_camera_create(c_, 0);
  ASSERT_EQ(dravexc_camera_subscribe(p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/dravex_frames_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Each frame is saved as it is handed to the proxy, so that none is
  // missed when two arrive in one batch.
  struct Frames {
    // The callback is a plain function pointer and cannot capture, so all it needs travels through
    // this struct as the void pointer.
    dravexc_camera_t* p;
    std::string dir;
    std::vector<int> grey;
  } frames{p, dir, {}};
  dravexc_callback_t save = [](void* arg) {
    auto* f = static_cast<Frames*>(arg);
    // Only the first two frames are kept, and a call that comes before there is any image data is
    // passed over.
    if (f->grey.size() >= 2 || f->p->image_count == 0) return;
    // The number of frames kept so far names the file, so the grey level is added only after
    // saving: 0.ppm, then 1.ppm.
    dravexc_camera_save(f->p, (f->dir + "/" + std::to_string(f->grey.size()) + ".ppm").c_str());
    f->grey.push_back(f->p->image[0]);
  };
  ASSERT_EQ(dravexc_client_addcallback(c_, &p->info, save, &frames), 0);
  ASSERT_TRUE(ReadUntil([&] { return frames.grey.size() >= 2; })) << dravexc_error_str();
  // The callback holds a pointer to a local variable, so it is removed before that variable goes
  // away.
  dravexc_client_delcallback(c_, &p->info, save, &frames);
  std::string files[2] = {std::string(dir) + "/0.ppm", std::string(dir) + "/1.ppm"};
  std::vector<int>& grey = frames.grey;
  for (int k = 0; k < 2; k++) {
    std::string file = ReadFile(files[k]);
    // 320 * 240 pixels of 3 bytes are 230400, and the header adds 3 + 8 + 4 = 15.
    ASSERT_EQ(file.size(), 230415u);
    EXPECT_EQ(file.substr(0, 15), "P6\n320 240\n255\n");
    EXPECT_EQ(file.find_first_not_of((char)grey[k], 15), std::string::npos);
  }
  // The level wraps at 256: going from 255 to 0 gives (0 - 255 + 256) % 256 = 1.
  EXPECT_EQ((grey[1] - grey[0] + 256) % 256, 1);
  // rmdir removes only an empty directory, so the files go first.
  for (const std::string& f : files) unlink(f.c_str());
  rmdir(dir);
  dravexc_camera_destroy(p);
}

}  // namespace
