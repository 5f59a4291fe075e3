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
  if (dev->Subscribe(driver->incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to %s device\n", name);
    return NULL;
  }
  return dev;
}

bool RefuseConfig(const char* text) {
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
