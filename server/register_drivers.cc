#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "fiducial/laserbar/laserbar.h"
#include "fiducial/laserbarcode/laserbarcode.h"
#include "laser/rangertolaser/rangertolaser.h"
#include "ranger/toranger/lasertoranger.h"
#include "ranger/toranger/sonartoranger.h"
#include "shell/dummy/dummy.h"

void dravex_register_drivers() {
  laserbar_Register(driverTable);
  laserbarcode_Register(driverTable);
  lasertoranger_Register(driverTable);
  sonartoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
  dummy_Register(driverTable);
}
