// What the localization tests share: occupancy maps drawn as ASCII pictures,
// and the driver in the in-process harness over a fake map device, a
// scripted laser and a scripted position2d.
//
// A picture lists the map's rows from the top (largest y) down: '#' an
// occupied cell, '.' a free one, '?' an unknown one.
#ifndef DRAVEX_AMCL_RIG_H
#define DRAVEX_AMCL_RIG_H

#include <stdint.h>

#include <string>
#include <vector>

#include "amcl.h"
#include "amcl_laser.h"
#include "amcl_odom.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_maps.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "map/map.h"

namespace amcl_test {

using Picture = std::vector<std::string>;

// The cells of a picture, row-major from its bottom row (cell (i, j) at
// i + j * width), as a map device serves them.
std::vector<int8_t> PictureCells(const Picture& rows);
// A map record of the picture, centred on the world origin.
map_t* PictureMap(const Picture& rows, double scale);
// A width x height room: walls on the border, free inside.
Picture Room(int width, int height);

// A sample set of poses, weights 1 / count.
std::vector<pf_sample_t> SamplesAt(const std::vector<pf_vector_t>& poses);

// The driver "amcl" (localize:0) over fakemap map:0, scripted laser:0 and
// position2d:0, with the keys given (whole lines) and the "requires" list.
class AmclRig {
 public:
  explicit AmclRig(const std::string& keys = "",
                   const std::string& requires = "position2d:0 laser:0 laser:map:0");

  AMCLOdom* Odom() { return static_cast<AMCLOdom*>(amcl->Sensors()[0].get()); }
  AMCLLaser* Laser() { return static_cast<AMCLLaser*>(amcl->Sensors()[1].get()); }

  // A data message of a device of the rig, as it reaches a sensor.
  dravex_msghdr_t Header(uint16_t interf, uint8_t subtype, size_t size, double time = 1.0);

  dravex_test::CapturedDiagnostics diag;
  dravex_test::DriverHarness h;
  bool configured = false;
  AdaptiveMCL* amcl = nullptr;
  dravex_test::FakeMap* map = nullptr;
  dravex_test::ScriptedDevice* laser = nullptr;
  dravex_test::ScriptedDevice* position = nullptr;
  const dravex_devaddr_t kLocalize;
  const dravex_devaddr_t kLaser;
  const dravex_devaddr_t kPosition;
  const dravex_devaddr_t kMap;
};

}  // namespace amcl_test

#endif
