#include "dravex/drivertable.h"
#include "dravex/globals.h"

#include "drivers/laser/rangertolaser/rangertolaser.h"
#include "drivers/ranger/toranger/lasertoranger.h"
#include "drivers/ranger/toranger/sonartoranger.h"

void dravex_register_drivers() {
  lasertoranger_Register(driverTable);
  sonartoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
}
