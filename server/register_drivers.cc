#include "dravex/drivertable.h"
#include "dravex/globals.h"

void dravex_register_drivers() {
}
