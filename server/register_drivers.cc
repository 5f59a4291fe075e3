#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "shell/dummy/dummy.h"

void dravex_register_drivers() {
  dummy_Register(driverTable);
}
