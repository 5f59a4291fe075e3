/*
 * Shared steps that check a device, a message body or a configuration value and report failure
 * through a NULL or false result. ReadBitString builds on ParseBitString and sends each kind of
 * failure to RefuseConfig with its own text.
 */
#include "helpers.h"

#include "bitstring.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "dravex/globals.h"

Device* SubscribeRequired(Driver* driver, const dravex_devaddr_t& addr, const char* name) {
  Device* dev = deviceTable->GetDevice(addr, true);
  if (!dev) {
    DRAVEX_ERROR("error   : unable to locate suitable %s device\n", name);
    return NULL;
  }
  // NULL from here means that no subscription was made, so a caller unsubscribes only from a
  // device it got back.
  if (dev->Subscribe(driver->incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to %s device\n", name);
    return NULL;
  }
  return dev;
}

dravex_laser_data_t* LaserScanOf(const dravex_msghdr_t* hdr, void* data) {
  if (!data || hdr->size < sizeof(dravex_laser_data_t)) return NULL;
  dravex_laser_data_t* scan = static_cast<dravex_laser_data_t*>(data);
  // A count of 0 may come with a NULL array, so an empty scan passes.
  if ((scan->ranges_count && !scan->ranges) || (scan->intensity_count && !scan->intensity))
    return NULL;
  return scan;
}

bool RefuseConfig(const char* text) {
  // Passing text through "%s" keeps a percent sign in it from being read as a format.
  if (text) DRAVEX_ERROR("%s", text);
  return false;
}

bool ReadBitString(const char* text, uint32_t* bits, uint32_t* count, const char* bad_length,
                   const char* bad_char) {
  switch (ParseBitString(text, bits, count)) {
    case kBitStringOk:
      return true;
    case kBitStringBadLength:
      return RefuseConfig(bad_length);
    case kBitStringBadChar:
      break;
  }
  return RefuseConfig(bad_char);
}
