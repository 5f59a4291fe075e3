// The data proxies of the client library against the real server: canned
// devices of the dummy driver, read through the proxies over TCP and UDP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dravex/dravexc_aio.h"
#include "dravex/dravexc_blobfinder.h"
#include "dravex/dravexc_dio.h"
#include "dravex/dravexc_fiducial.h"
#include "dravex/dravexc_gps.h"
#include "dravex/dravexc_opaque.h"
#include "dravex/dravexc_pointcloud3d.h"
#include "dravex/dravexc_power.h"
#include "dravex/dravexc_wifi.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

// A server whose devices are dummies, one driver block per device.
std::string DummyConfig(int port, const std::vector<std::string>& devices) {
  std::string text;
  // Port 7000 with gps:0 and aio:0 gives two blocks, the first providing [7000:gps:0] and the
  // second [7000:aio:0]. An empty list gives an empty text.
  for (const std::string& d : devices)
    text += "driver {\n  name = dummy\n  provides = [" + std::to_string(port) + ":" + d +
            "]\n}\n";
  return text;
}

// Reads until every proxy has fresh data; false after 5 s.
bool ReadUntilFresh(dravexc_client_t* c, const std::vector<dravexc_device_t*>& devices) {
  // The flags belong to the proxies and change as messages are read, so they are looked at again
  // before each turn of the loop. An empty list counts as fresh at once.
  auto all_fresh = [&] {
    for (dravexc_device_t* d : devices)
      if (!d->fresh) return false;
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!all_fresh()) {
    // The deadline is looked at between reads only, so the return can come somewhat later than 5
    // s. This path sets no error text of its own.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A negative result from either call ends the wait early. A peek that returns 0 is no failure:
    // the loop goes on and comes back to the deadline.
    if (dravexc_client_peek(c, 500) < 0) return false;
    if (dravexc_client_read_nonblock(c) < 0) return false;
  }
  return true;
}

// Owns the client for one scope, so that an ASSERT that leaves the test early still disconnects
// and destroys it. The constructor does not connect; the test does that itself and checks the
// result. The destructor disconnects even when that connect failed.
struct Connection {
  explicit Connection(int port, int transport) : c(dravexc_client_create(nullptr, "127.0.0.1", port)) {
    dravexc_client_set_transport(c, transport);
  }
  ~Connection() {
    dravexc_client_disconnect(c);
    dravexc_client_destroy(c);
  }
  dravexc_client_t* c;
};

// The server is started once and has to outlast both connections. Each transport gets a new
// client, which is gone at the end of its pass, after the proxy made on it was destroyed.
TEST(DataProxiesServer, GpsFixOverTcpAndUdp) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(DummyConfig(port, {"gps:0"})));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  for (int transport : {DRAVEXC_TRANSPORT_TCP, DRAVEXC_TRANSPORT_UDP}) {
    SCOPED_TRACE(transport == DRAVEXC_TRANSPORT_TCP ? "tcp" : "udp");
    Connection conn(port, transport);
    ASSERT_EQ(dravexc_client_connect(conn.c), 0) << dravexc_error_str();
    dravexc_gps_t* gps = dravexc_gps_create(conn.c, 0);
    ASSERT_EQ(dravexc_gps_subscribe(gps, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
    EXPECT_STREQ(gps->info.driver_name, "dummy");
    ASSERT_TRUE(ReadUntilFresh(conn.c, {&gps->info})) << dravexc_error_str();
    EXPECT_GT(gps->info.datatime, 0);
    EXPECT_EQ(gps->lat, 1);
    EXPECT_EQ(gps->lon, 1);
    EXPECT_EQ(gps->alt, 1);
    EXPECT_DOUBLE_EQ(gps->utm_e, 0.1);
    EXPECT_DOUBLE_EQ(gps->utm_n, 0.1);
    EXPECT_EQ(gps->hdop, 1);
    EXPECT_EQ(gps->vdop, 1);
    EXPECT_EQ(gps->err_horz, 1);
    EXPECT_EQ(gps->err_vert, 1);
    EXPECT_EQ(gps->quality, 2);
    EXPECT_EQ(gps->sat_count, 7);
    // Near 1.2e9 neighbouring doubles lie about 2.4e-7 apart, so the microsecond is only some four
    // steps. The tolerance allows for that, whereas the small whole numbers above are exact and
    // can be compared directly.
    EXPECT_NEAR(gps->utc_time, 1234567890.000001, 1e-6);
    EXPECT_EQ(dravexc_gps_unsubscribe(gps), 0);
    dravexc_gps_destroy(gps);
  }
  EXPECT_TRUE(s.Running());
}

// Eight proxies of different kinds share one connection, so a single read loop has to hand each
// message to the right one. After the records are checked, one refused request shows that a
// proxy's record survives the refusal.
TEST(DataProxiesServer, CannedDevicesThroughTheirProxies) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(DummyConfig(port, {"dio:0", "aio:0", "power:0", "opaque:0",
                                         "pointcloud3d:0", "fiducial:0", "wifi:0",
                                         "blobfinder:0"})));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  Connection conn(port, DRAVEXC_TRANSPORT_TCP);
  ASSERT_EQ(dravexc_client_connect(conn.c), 0) << dravexc_error_str();

  dravexc_dio_t* dio = dravexc_dio_create(conn.c, 0);
  dravexc_aio_t* aio = dravexc_aio_create(conn.c, 0);
  dravexc_power_t* power = dravexc_power_create(conn.c, 0);
  dravexc_opaque_t* opaque = dravexc_opaque_create(conn.c, 0);
  dravexc_pointcloud3d_t* cloud = dravexc_pointcloud3d_create(conn.c, 0);
  dravexc_fiducial_t* fid = dravexc_fiducial_create(conn.c, 0);
  dravexc_wifi_t* wifi = dravexc_wifi_create(conn.c, 0);
  dravexc_blobfinder_t* blobs = dravexc_blobfinder_create(conn.c, 0);
  // The generic device functions take the info member found in each proxy. These pointers lead
  // into the proxies and must not be used once those are destroyed.
  std::vector<dravexc_device_t*> all{&dio->info,   &aio->info, &power->info, &opaque->info,
                                     &cloud->info, &fid->info, &wifi->info,  &blobs->info};
  for (dravexc_device_t* d : all)
    ASSERT_EQ(dravexc_device_subscribe(d, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  ASSERT_TRUE(ReadUntilFresh(conn.c, all)) << dravexc_error_str();
  for (dravexc_device_t* d : all) EXPECT_GT(d->datatime, 0) << interf_to_str(d->addr.interf);

  EXPECT_EQ(dio->count, 8);
  // 170 is 10101010 in binary: of the eight lines, 1, 3, 5 and 7 are on.
  EXPECT_EQ(dio->digin, 170u);
  // The count must hold before the values are read by index. Each canned voltage equals its index,
  // so a shifted or repeated element would show.
  ASSERT_EQ(aio->voltages_count, 5);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(dravexc_aio_get_data(aio, i), (float)i);
  EXPECT_EQ(power->valid, 255u);
  EXPECT_EQ(power->charge, 1);
  EXPECT_EQ(power->percent, 1);
  EXPECT_EQ(power->joules, 1);
  EXPECT_EQ(power->watts, 1);
  EXPECT_EQ(power->charging, 1);
  ASSERT_EQ(opaque->data_count, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(opaque->data[i], i);
  ASSERT_EQ(cloud->points_count, 10);
  // The last of the ten points is checked, with its index as the value of each coordinate; a list
  // cut short or misaligned would not give 9 here.
  EXPECT_EQ(cloud->points[9].point.x, 9);
  EXPECT_EQ(cloud->points[9].point.y, 9);
  EXPECT_EQ(cloud->points[9].point.z, 9);
  ASSERT_EQ(fid->fiducials_count, 5u);
  EXPECT_EQ(fid->fiducials[4].pose.x, 4);
  ASSERT_EQ(wifi->link_count, 2);
  for (int i = 0; i < 2; i++) {
    dravexc_wifi_link_t* l = dravexc_wifi_get_link(wifi, i);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->mac, "00:11:22:33:44:55");
    EXPECT_STREQ(l->essid, "ESSID");
  }
  EXPECT_EQ(blobs->width, 320);
  EXPECT_EQ(blobs->blobs_count, 2);

  // The canned devices refuse every request: the proxy says so and keeps
  // its record.
  EXPECT_EQ(dravexc_fiducial_get_geom(fid), -1);
  // The exact comparison works only if the value stays a double all the way: 0.01 narrowed to
  // float and widened again is a different number.
  EXPECT_EQ(fid->fiducial_geom.size.width, 0.01);

  // The proxies were created on conn's client, so they go first; conn destroys the client itself
  // when the test's scope ends.
  dravexc_blobfinder_destroy(blobs);
  dravexc_wifi_destroy(wifi);
  dravexc_fiducial_destroy(fid);
  dravexc_pointcloud3d_destroy(cloud);
  dravexc_opaque_destroy(opaque);
  dravexc_power_destroy(power);
  dravexc_aio_destroy(aio);
  dravexc_dio_destroy(dio);
  EXPECT_TRUE(s.Running());
}

}  // namespace
