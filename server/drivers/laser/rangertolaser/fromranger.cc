/*
 * Only fixes the laser interface that ComposedDriver is built with.
 */
#include "fromranger.h"

FromRanger::FromRanger(ConfigFile* cf, int section)
    : ComposedDriver(cf, section, DRAVEX_LASER_CODE, "laser") {}

FromRanger::~FromRanger() {}
