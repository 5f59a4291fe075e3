// The C client library against the real server.
#include <gtest/gtest.h>

#include <string>

#include "dravex/dravexc.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

namespace {

// One server outlives both passes of the loop, while each pass makes, connects and destroys a
// client of its own. The two driver blocks share the driver name and index 0, so only the
// interface code tells the entries apart: gps must come first because its block does.
TEST(ClientLibrary, ListsTheServersDevicesInConfigurationOrder) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  std::string p = std::to_string(port);
  ASSERT_TRUE(s.Start("driver {\n  name = dummy\n  provides = [" + p + ":gps:0]\n}\n"
                      "driver {\n  name = dummy\n  provides = [" + p + ":laser:0]\n}\n"));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();
  for (int transport : {DRAVEXC_TRANSPORT_TCP, DRAVEXC_TRANSPORT_UDP}) {
    SCOPED_TRACE(transport == DRAVEXC_TRANSPORT_TCP ? "tcp" : "udp");
    dravexc_client_t* c = dravexc_client_create(nullptr, "localhost", port);
    ASSERT_NE(c, nullptr);
    dravexc_client_set_transport(c, transport);
    ASSERT_EQ(dravexc_client_connect(c), 0) << dravexc_error_str();
    ASSERT_EQ(dravexc_client_get_devlist(c), 0) << dravexc_error_str();
    // A wrong count has to end the test here, since the next lines read entries 0 and 1.
    ASSERT_EQ(c->devinfo_count, 2);
    EXPECT_EQ(c->devinfo[0].addr.interf, DRAVEX_GPS_CODE);
    EXPECT_EQ(c->devinfo[1].addr.interf, DRAVEX_LASER_CODE);
    EXPECT_STREQ(c->devinfo[0].drivername, "dummy");
    EXPECT_STREQ(c->devinfo[1].drivername, "dummy");
    dravexc_client_disconnect(c);
    dravexc_client_destroy(c);
  }
}

}  // namespace
