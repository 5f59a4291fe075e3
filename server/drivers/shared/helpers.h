// Small steps that many drivers take alike: subscribing to a required
// device with the usual error lines, and refusing configuration values.
#ifndef DRAVEX_DRIVERS_HELPERS_H
#define DRAVEX_DRIVERS_HELPERS_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"

class Driver;

// Looks up the required device at addr and subscribes the driver's queue to
// it. NULL after "error   : unable to locate suitable <name> device" or
// "error   : unable to subscribe to <name> device".
Device* SubscribeRequired(Driver* driver, const dravex_devaddr_t& addr, const char* name);

// The body of a laser scan message (data subtype 1) as a whole scan: NULL
// when the body is missing, shorter than the record, or has a count
// without its array.
dravex_laser_data_t* LaserScanOf(const dravex_msghdr_t* hdr, void* data);

// Prints text (a whole error line, when given) and returns false.
bool RefuseConfig(const char* text);

// A bit string into bits and count; false after bad_length (empty or longer
// than 32 characters) or bad_char (a character other than "0" and "1").
bool ReadBitString(const char* text, uint32_t* bits, uint32_t* count, const char* bad_length,
                   const char* bad_char);

#endif
