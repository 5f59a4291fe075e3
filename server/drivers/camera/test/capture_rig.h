// A capture driver on a fake capture device: captured diagnostics, the
// fake installed for every driver made, the harness and one client.
#ifndef DRAVEX_CAMERA_TEST_CAPTURE_RIG_H
#define DRAVEX_CAMERA_TEST_CAPTURE_RIG_H

#include <memory>
#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_video.h"
#include "dravex_test/harness.h"

namespace capture_test {

using Bytes = std::vector<uint8_t>;

struct CaptureRig {
  dravex_test::CapturedDiagnostics diag;
  std::shared_ptr<dravex_test::FakeVideoDevice> fake =
      std::make_shared<dravex_test::FakeVideoDevice>();
  dravex_test::FakeVideoInstall install{fake};
  dravex_test::DriverHarness h;
  std::unique_ptr<dravex_test::TestClient> client;
  dravex_devaddr_t cam = h.Addr(DRAVEX_CAMERA_CODE, 0);

  // A section of driver on the fake's node with these keys; the driver's
  // registration is made first.
  bool Make(void (*register_fn)(DriverTable*), const char* driver, const std::string& keys,
            const std::string& provides = "[camera:0]") {
    register_fn(driverTable);
    bool ok = h.Configure(std::string("driver {\n  name = ") + driver + "\n  provides = " +
                          provides + "\n  port = \"" + fake->Path() + "\"\n" + keys + "}\n");
    client.reset(new dravex_test::TestClient(h));
    return ok;
  }
  static dravex_camera_data_t* Data(const dravex_test::MessagePtr& m) {
    return m ? static_cast<dravex_camera_data_t*>(m->GetPayload()) : nullptr;
  }
  // The next image; keep holds its message.
  dravex_camera_data_t* Next(dravex_test::MessagePtr* keep, double timeout = 5.0) {
    *keep = client->WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, timeout);
    return Data(*keep);
  }
};

inline Bytes Image(const dravex_camera_data_t* d) {
  return Bytes(d->image, d->image + d->image_count);
}

}  // namespace capture_test

#endif
