/*
 * Owns the element arrays of the ranger geometry: they are released with free(), so they must come
 * from malloc or its kin, and the zeroing afterwards lets set-up, shutdown and destructor each
 * release again.
 */
#include "toranger.h"

#include <stdlib.h>
#include <string.h>

ToRanger::ToRanger(ConfigFile* cf, int section)
    : ComposedDriver(cf, section, DRAVEX_RANGER_CODE, "ranger") {
  memset(&device_geom, 0, sizeof device_geom);
}

ToRanger::~ToRanger() { ReleaseGeom(); }

void ToRanger::ReleaseGeom() {
  free(device_geom.element_poses);
  free(device_geom.element_sizes);
  memset(&device_geom, 0, sizeof device_geom);
}

int ToRanger::Setup() {
  if (ComposedDriver::Setup() != 0) return -1;
  // A set-up that failed half-way has left no Shutdown to release them.
  ReleaseGeom();
  return 0;
}

int ToRanger::Shutdown() {
  int ret = ComposedDriver::Shutdown();
  ReleaseGeom();
  return ret;
}
