// The rig of the laser fiducial finders' tests: the harness with a scripted
// laser (or another laser driver) at laser:0 and the finder at fiducial:0,
// and scans fed to it.
#ifndef DRAVEX_FIDUCIAL_FINDER_FIXTURE_H
#define DRAVEX_FIDUCIAL_FINDER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "scanbuilder.h"

namespace fiducial_test {

class FinderTest : public testing::Test {
 protected:
  // The laser driver's section, then the finder's with its own lines; the
  // laser driver is registered by the caller ("scriptedlaser" is).
  bool Configure(const std::string& laser_driver, const std::string& finder) {
    h.Register("scriptedlaser", dravex_test::ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
    if (!h.Configure("driver { name = " + laser_driver + "\n  provides = [laser:0]\n}\n" +
                     "driver {\n" + finder + "  provides = [fiducial:0]\n"
                     "  requires = [laser:0]\n}\n"))
      return false;
    laser = h.GetDriverAs<dravex_test::ScriptedDevice>(laser_addr);
    return h.GetDriver(laser_addr) != nullptr;
  }

  // The list published for one scan of the scripted laser, and what was
  // printed on standard output meanwhile.
  dravex_test::MessagePtr Feed(dravex_test::TestClient& c, dravex_laser_data_t scan,
                               std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    laser->PublishData(DRAVEX_LASER_DATA_SCAN, &scan);
    dravex_test::MessagePtr m =
        c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_FIDUCIAL_DATA_SCAN, fiducial);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    EXPECT_TRUE(m) << "no fiducial list";
    return m;
  }
  dravex_test::MessagePtr Feed(dravex_test::TestClient& c, ScanBuilder& b,
                               std::string* printed = nullptr) {
    b.Build();
    return Feed(c, b.Data(), printed);
  }

  static dravex_fiducial_data_t* List(const dravex_test::MessagePtr& m) {
    return static_cast<dravex_fiducial_data_t*>(m->GetPayload());
  }

  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  dravex_devaddr_t fiducial = h.Addr(DRAVEX_FIDUCIAL_CODE, 0);
  dravex_devaddr_t laser_addr = h.Addr(DRAVEX_LASER_CODE, 0);
  dravex_test::ScriptedDevice* laser = nullptr;
};

}  // namespace fiducial_test

#endif
