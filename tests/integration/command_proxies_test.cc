// The command and request proxies against the real server and its dummy
// devices, which publish canned data and refuse every request.
#include <gtest/gtest.h>

#include <string>

#include "dravex/dravexc_planner.h"
#include "dravex/dravexc_ptz.h"
#include "dummy_server.h"

namespace {

class DummyDevice : public dravex_test::DummyServer {
 protected:
  // Starts the server with the dummy device and connects.
  void Connect(const std::string& device) {
    ASSERT_NO_FATAL_FAILURE(Serve(device));
    c_ = dravexc_client_create(nullptr, "localhost", port_);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(dravexc_client_connect(c_), 0) << dravexc_error_str();
  }
  ~DummyDevice() override {
    if (!c_) return;
    dravexc_client_disconnect(c_);
    dravexc_client_destroy(c_);
  }
  dravexc_client_t* c_ = nullptr;
};

TEST_F(DummyDevice, PtzReadsTheCannedHeadAndStatusIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Connect("ptz:0"));
  dravexc_ptz_t* p = dravexc_ptz_create(c_, 0);
  ASSERT_EQ(dravexc_ptz_subscribe(p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  EXPECT_STREQ(p->info.driver_name, "dummy");
  for (int i = 0; i < 50 && !p->info.fresh; i++)
    ASSERT_NE(dravexc_client_read(c_), nullptr) << dravexc_error_str();
  ASSERT_TRUE(p->info.fresh);
  EXPECT_EQ(p->pan, 1);
  EXPECT_EQ(p->tilt, 1);
  EXPECT_EQ(p->zoom, 1);
  // A command is taken without answer; the status request is refused.
  EXPECT_EQ(dravexc_ptz_set(p, 0.5, -0.2, 1.0), 0);
  p->status = 12;
  EXPECT_EQ(dravexc_ptz_query_status(p), -1);
  EXPECT_EQ(p->status, 12u);
  EXPECT_EQ(dravexc_ptz_set_control_mode(p, 1), -2);
  EXPECT_EQ(dravexc_ptz_unsubscribe(p), 0);
  dravexc_ptz_destroy(p);
}

TEST_F(DummyDevice, PlannerWaypointsAreRefusedAndTheRecordStays) {
  ASSERT_NO_FATAL_FAILURE(Connect("planner:0"));
  dravexc_planner_t* p = dravexc_planner_create(c_, 0);
  ASSERT_EQ(dravexc_planner_subscribe(p, DRAVEX_OPEN_MODE), 0) << dravexc_error_str();
  EXPECT_EQ(dravexc_planner_get_waypoints(p), -1);
  EXPECT_STREQ(dravexc_error_str(), "got NACK from request");
  EXPECT_EQ(p->waypoint_count, 0);
  EXPECT_EQ(p->waypoints, nullptr);
  EXPECT_EQ(dravexc_planner_enable(p, 1), -1);
  EXPECT_EQ(dravexc_planner_set_cmd_pose(p, 1, 2, 0), 0);
  dravexc_planner_destroy(p);
}

}  // namespace
