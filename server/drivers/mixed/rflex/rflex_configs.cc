/*
 * Defines the link's process-wide configuration record and joystick counter, both zero at start.
 */
#include "rflex_configs.h"

rflex_config_t rflex_configs = {};

int RFLEX::joy_control = 0;
