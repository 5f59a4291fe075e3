/*
 * Latches dio lines: a line that takes its pattern level on the set side stays there until the
 * reset side releases it. ProcessMessage sorts commands to the two provided devices and data from
 * the two optional inputs, and passes the word to process_set or process_reset. These update
 * set_word and reset_word, which publish_set and publish_reset then send out. Words go out in
 * answer to messages or to a new subscription, not periodically. Setup must have run first, since
 * messages are swallowed without effect until then.
 */
#include "diolatch.h"

#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

DioLatch::DioLatch(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      set_input(NULL),
      reset_input(NULL),
      set_input_in_use(0),
      reset_input_in_use(0),
      pattern(0xFFFFFFFFu),
      bit_count(32),
      send_commands(0),
      negate_reset(0),
      set_word(0),
      reset_word(0),
      set_up(false) {
  memset(&set_addr, 0, sizeof set_addr);
  memset(&reset_addr, 0, sizeof reset_addr);
  memset(&set_input_addr, 0, sizeof set_input_addr);
  memset(&reset_input_addr, 0, sizeof reset_input_addr);
  if (!ReadConfig(cf, section)) SetError(-1);
}

bool DioLatch::ReadConfig(ConfigFile* cf, int section) {
  if (cf->ReadDeviceAddr(&set_addr, section, "provides", DRAVEX_DIO_CODE, -1, "set"))
    return RefuseConfig("error   : cannot provide dio set interface\n");
  if (AddInterface(set_addr))
    return RefuseConfig("error   : AddInterface failed for dio set interface\n");
  if (cf->ReadDeviceAddr(&reset_addr, section, "provides", DRAVEX_DIO_CODE, -1, "reset"))
    return RefuseConfig("error   : cannot provide dio reset interface\n");
  if (AddInterface(reset_addr))
    return RefuseConfig("error   : AddInterface failed for dio reset interface\n");
  // Both inputs are optional. Without a requires list the flags stay 0, and the latch is driven
  // only by commands to its own two devices.
  if (cf->ReadDeviceAddrList(section, "requires", NULL, NULL, 1) > 0) {
    set_input_in_use =
        cf->ReadDeviceAddr(&set_input_addr, section, "requires", DRAVEX_DIO_CODE, -1, "set") == 0;
    DRAVEX_WARN("%s", set_input_in_use ? "warning : dio set device will be subscribed\n"
                                       : "warning : dio set device not required\n");
    reset_input_in_use = cf->ReadDeviceAddr(&reset_input_addr, section, "requires",
                                            DRAVEX_DIO_CODE, -1, "reset") == 0;
    DRAVEX_WARN("%s", reset_input_in_use ? "warning : dio reset device will be subscribed\n"
                                         : "warning : dio reset device not required\n");
  }
  // In, the longest pattern accepted; out, the number of digits given, which becomes the number of
  // lines.
  uint32_t count = 32;
  // A dio word carries at most 32 lines.
  if (!ReadBitString(cf->ReadString(section, "pattern", "11111111111111111111111111111111"),
                     &pattern, &count, "error   : Invalid pattern string\n",
                     "error   : invalid pattern string\n"))
    return false;
  bit_count = (int)count;
  set_word = IdleWord();
  // Any value other than 0 switches these two options on; both are off by default.
  send_commands = cf->ReadInt(section, "send_commands", 0);
  negate_reset = cf->ReadInt(section, "neg", 0);
  return true;
}

DioLatch::~DioLatch() {}

// The released level of a line is the opposite of its pattern bit. The complement also sets the
// bits above the pattern: 1100 gives 0xFFFFFFF3, which a mask of four lines brings down to 0011.
uint32_t DioLatch::IdleWord() const { return ~pattern & LineMask(); }

// Only lines at their pattern level act; the others keep their state, which is what makes this a
// latch. With pattern 1111 and set_word 0000, the input 0101 gives 0101, and a following 0010
// gives 0111.
void DioLatch::process_set(uint32_t input, uint32_t count) {
  // The smaller count leaves lines missing from the input untouched and keeps the shift below 32,
  // whatever count a message carries.
  uint32_t n = count < (uint32_t)bit_count ? count : (uint32_t)bit_count;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t bit = 1u << i;
    if ((input & bit) == (pattern & bit)) {
      set_word = (set_word & ~bit) | (pattern & bit);
      // Setting a line also takes back its reset bit, so reset_word does not go on showing a reset
      // that has been overridden.
      reset_word &= ~bit;
    }
  }
}

// A line is released by a 1, or by a 0 when neg is on. From set_word 0111 with pattern 1111, the
// input 0001 leaves 0110; with neg it releases the three upper lines instead and leaves 0001.
void DioLatch::process_reset(uint32_t input, uint32_t count) {
  uint32_t n = count < (uint32_t)bit_count ? count : (uint32_t)bit_count;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t bit = 1u << i;
    bool active = ((input & bit) != 0) != (negate_reset != 0);
    if (active) set_word = (set_word & ~bit) | (~pattern & bit);
    // Keeps the input as it came, before any negation, and does so for inactive lines too.
    reset_word = (reset_word & ~bit) | (input & bit);
  }
}

void DioLatch::publish_set() {
  dravex_dio_data_t d;
  memset(&d, 0, sizeof d);
  d.count = (uint32_t)bit_count;
  d.bits = set_word;
  // The command needs a subscribed set input as well as the option; set_input is NULL outside
  // set-up or when none is configured.
  if (set_input && send_commands) {
    dravex_dio_cmd_t c;
    memset(&c, 0, sizeof c);
    c.count = d.count;
    c.bits = d.bits;
    set_input->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, &c, sizeof c,
                      NULL);
  }
  Publish(set_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
}

void DioLatch::publish_reset() {
  dravex_dio_data_t d;
  memset(&d, 0, sizeof d);
  d.count = (uint32_t)bit_count;
  d.bits = reset_word;
  Publish(reset_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
}

int DioLatch::Subscribe(dravex_devaddr_t addr) {
  int r = Driver::Subscribe(addr);
  if (r != 0) return r;
  // With no set input to prompt a publication, a new subscriber would wait for the next command or
  // reset data. Both words go out, whichever device was subscribed.
  if (!set_input_in_use) {
    publish_set();
    publish_reset();
  }
  return 0;
}

// Looks up and subscribes the dio input labelled key; NULL after the error
// when it is one of the driver's own devices, is missing or refuses.
static Device* SubscribeInput(Driver* d, const dravex_devaddr_t& addr, const char* key,
                              const dravex_devaddr_t& set_addr,
                              const dravex_devaddr_t& reset_addr) {
  if (Device::MatchDeviceAddress(addr, set_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self (%s->set)\n", key);
    return NULL;
  }
  if (Device::MatchDeviceAddress(addr, reset_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self (%s->reset)\n", key);
    return NULL;
  }
  return SubscribeRequired(d, addr, (std::string(key) + ":::dio").c_str());
}

int DioLatch::Setup() {
  // Each set-up starts with all lines released, forgetting what an earlier run had latched.
  set_word = IdleWord();
  reset_word = 0;
  if (set_input_in_use) {
    set_input = SubscribeInput(this, set_input_addr, "set", set_addr, reset_addr);
    if (!set_input) return -1;
  }
  if (reset_input_in_use) {
    reset_input = SubscribeInput(this, reset_input_addr, "reset", set_addr, reset_addr);
    if (!reset_input) {
      // The set input is already subscribed at this point and has to be given back, since the
      // set-up as a whole fails.
      if (set_input) set_input->Unsubscribe(incoming_queue);
      set_input = NULL;
      return -1;
    }
  }
  // Set only after both subscriptions succeed, so a failed set-up leaves ProcessMessage inactive.
  set_up = true;
  return 0;
}

int DioLatch::Shutdown() {
  set_up = false;
  if (set_input) set_input->Unsubscribe(incoming_queue);
  if (reset_input) reset_input->Unsubscribe(incoming_queue);
  set_input = NULL;
  reset_input = NULL;
  return 0;
}

int DioLatch::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  // The kind fixes both the record to read, command or data, and the side it acts on. The tests
  // run in order, so a device required as both set and reset counts as set only.
  enum { kNone, kSetCommand, kResetCommand, kSetData, kResetData } kind = kNone;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, set_addr))
    kind = kSetCommand;
  else if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, reset_addr))
    kind = kResetCommand;
  else if (set_input_in_use &&
           Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES) &&
           Device::MatchDeviceAddress(hdr->addr, set_input_addr))
    kind = kSetData;
  else if (reset_input_in_use &&
           Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES) &&
           Device::MatchDeviceAddress(hdr->addr, reset_input_addr))
    kind = kResetData;
  if (kind == kNone) return -1;
  // Not set up, or without its word: nothing changes and nothing goes out.
  uint32_t count = 0, bits = 0;
  if (kind == kSetCommand || kind == kResetCommand) {
    auto* c = RecordOf<dravex_dio_cmd_t>(hdr, data);
    if (!set_up || !c) return 0;
    count = c->count;
    bits = c->bits;
  } else {
    auto* d = RecordOf<dravex_dio_data_t>(hdr, data);
    if (!set_up || !d) return 0;
    count = d->count;
    bits = d->bits;
  }
  // Stands before the test for a count of 0, so even an empty word from the set input is answered
  // with the latched one.
  if (kind == kSetData && send_commands) {
    // The set input follows the latch: its data are not applied again.
    publish_set();
    return 0;
  }
  if (count == 0) return 0;
  switch (kind) {
    case kSetCommand:
      process_set(bits, count);
      publish_set();
      publish_reset();
      break;
    case kResetCommand:
    // Commands and data act alike on the reset side; on the set side they differ only in which
    // word is published first.
    case kResetData:
      process_reset(bits, count);
      publish_set();
      publish_reset();
      break;
    case kSetData:
      process_set(bits, count);
      publish_reset();
      publish_set();
      break;
    case kNone:
      break;
  }
  return 0;
}

Driver* DioLatch_Init(ConfigFile* cf, int section) { return new DioLatch(cf, section); }

void diolatch_Register(DriverTable* table) { table->AddDriver("diolatch", DioLatch_Init); }
