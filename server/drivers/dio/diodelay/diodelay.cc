/*
 * Delays the bits of a dio word with two timers per bit, one towards 0 and one towards 1.
 * ProcessMessage hands an input word to process, which records the bits and starts timers but
 * leaves the output alone. Main calls RunTimers once a cycle to drop or expire the timers and
 * change the output, then publishes the word and commands the state device if there is one. These
 * steps share output, last_input and the timer arrays, and Main relies on the subscriptions that
 * MainSetup takes and MainQuit gives back.
 */
#include "diodelay.h"

#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "helpers.h"
#include "pause.h"

DioDelay::DioDelay(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      bits_dev(NULL),
      dio_state_required_dev(NULL),
      bits_in_use(0),
      state_in_use(0),
      wait_on_0(0),
      wait_on_1(0),
      fade_out(0),
      init_word(0),
      bit_count(32),
      sleep_nsec(10000000),
      output(0),
      last_input(0) {
  memset(&bits_addr, 0, sizeof bits_addr);
  memset(&state_addr, 0, sizeof state_addr);
  memset(zero_running, 0, sizeof zero_running);
  memset(one_running, 0, sizeof one_running);
  memset(zero_start, 0, sizeof zero_start);
  memset(one_start, 0, sizeof one_start);
  if (!ReadConfig(cf, section)) SetError(-1);
}

bool DioDelay::ReadConfig(ConfigFile* cf, int section) {
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", DRAVEX_DIO_CODE, -1, NULL))
    return RefuseConfig("error   : Nothing is provided\n");
  if (AddInterface(provided_addr)) return false;
  // Both labelled devices are optional: a label that is not found leaves its flag 0, and without a
  // requires list both flags keep the constructor's 0 and neither warning is given.
  if (cf->ReadDeviceAddrList(section, "requires", NULL, NULL, 1) > 0) {
    bits_in_use =
        cf->ReadDeviceAddr(&bits_addr, section, "requires", DRAVEX_DIO_CODE, -1, "bits") == 0;
    DRAVEX_WARN("%s", bits_in_use ? "warning : dio bits in use\n"
                                  : "warning : dio bits not in use\n");
    state_in_use =
        cf->ReadDeviceAddr(&state_addr, section, "requires", DRAVEX_DIO_CODE, -1, "state") == 0;
    DRAVEX_WARN("%s", state_in_use ? "warning : dio state in use\n"
                                   : "warning : dio state not in use\n");
  }
  wait_on_0 = cf->ReadFloat(section, "wait_on_0", 0.0);
  if (wait_on_0 < 0) return RefuseConfig("error   : Invalid wait_on_0 value\n");
  wait_on_1 = cf->ReadFloat(section, "wait_on_1", 0.0);
  if (wait_on_1 < 0) return RefuseConfig("error   : Invalid wait_on_1 value\n");
  fade_out = cf->ReadFloat(section, "fade_out", 0.0);
  if (fade_out < 0) return RefuseConfig("error   : Invalid fade_out value\n");
  uint32_t count = 32;
  // count goes in as the longest string allowed and comes back as the number of digits, which
  // becomes the driver's width. The rightmost digit is bit 0, so "0011" gives the word 3 and a
  // count of 4.
  if (!ReadBitString(cf->ReadString(section, "init_state", "00000000000000000000000000000000"),
                     &init_word, &count, "error   : Invalid init_state string\n",
                     "error   : invalid init_state string\n"))
    return false;
  bit_count = (int)count;
  output = last_input = init_word;
  sleep_nsec = cf->ReadInt(section, "sleep_nsec", 10000000);
  if (sleep_nsec <= 0) return RefuseConfig("error   : Invalid sleep_nsec value\n");
  return true;
}

DioDelay::~DioDelay() {}

// Subscribes the required dio device labelled key; NULL after the error
// when it is the driver's own, is missing or refuses.
static Device* SubscribeLabelled(Driver* d, const dravex_devaddr_t& addr, const char* key) {
  if (Device::MatchDeviceAddress(addr, d->provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self (%s)\n", key);
    return NULL;
  }
  return SubscribeRequired(d, addr, (std::string(key) + ":::dio").c_str());
}

int DioDelay::MainSetup() {
  if (bits_in_use) {
    bits_dev = SubscribeLabelled(this, bits_addr, "bits");
    if (!bits_dev) return -1;
  }
  if (state_in_use) {
    dio_state_required_dev = SubscribeLabelled(this, state_addr, "state");
    if (!dio_state_required_dev) {
      // A failed set-up gives back the subscription already taken, and the cleared pointer keeps
      // MainQuit from unsubscribing it a second time.
      if (bits_dev) bits_dev->Unsubscribe(incoming_queue);
      bits_dev = NULL;
      return -1;
    }
  }
  return 0;
}

void DioDelay::MainQuit() {
  if (bits_dev) bits_dev->Unsubscribe(incoming_queue);
  if (dio_state_required_dev) dio_state_required_dev->Unsubscribe(incoming_queue);
  bits_dev = NULL;
  dio_state_required_dev = NULL;
}

void DioDelay::process(uint32_t input, uint32_t count) {
  if (count == 0) return;
  // Input bits beyond the configured width are ignored, and driver bits that a shorter input does
  // not carry keep their last value. The width is at most 32, which keeps the shift below in
  // range.
  int n = count < (uint32_t)bit_count ? (int)count : bit_count;
  double now = 0;
  // One reading serves the whole word, so timers started by the same message have the same start.
  GlobalTime->GetTimeDouble(&now);
  for (int i = 0; i < n; i++) {
    uint32_t bit = 1u << i;
    last_input = (last_input & ~bit) | (input & bit);
    // A running timer is neither restarted nor stopped by input.
    if (input & bit) {
      if (!one_running[i]) {
        one_running[i] = true;
        one_start[i] = now;
      }
    } else if (!zero_running[i]) {
      zero_running[i] = true;
      zero_start[i] = now;
    }
  }
}

// A timer is dropped when the opposite one started later and has run for fade_out; otherwise it
// expires after its own delay, with or without a change of the output. Equal starts drop neither.
// With fade_out 1, a timer to 0 from 0 s gives way at 1.5 s to a timer to 1 from 0.5 s.
void DioDelay::RunTimers(double now) {
  for (int i = 0; i < bit_count; i++) {
    uint32_t bit = 1u << i;
    if (zero_running[i]) {
      if (one_running[i] && one_start[i] > zero_start[i] && now - one_start[i] >= fade_out) {
        zero_running[i] = false;
        zero_start[i] = 0;
      } else if (now - zero_start[i] >= wait_on_0) {
        zero_running[i] = false;
        zero_start[i] = 0;
        // The timer runs on through later 1s, so the latest input must confirm the change. With a
        // wait_on_0 of 5, an input that is 0 at 0 s, 1 at 4 s and still 1 at 5 s leaves the output
        // at 1.
        if (!(last_input & bit) && (output & bit)) {
          output &= ~bit;
          // A timer to 1 begun before this change must not count towards the next one; a later 1
          // has to wait the full wait_on_1.
          one_running[i] = false;
          one_start[i] = 0;
        }
      }
    }
    // Sees what the block above left: a timer to 0 that has just ended can no longer drop this
    // one.
    if (one_running[i]) {
      if (zero_running[i] && zero_start[i] > one_start[i] && now - zero_start[i] >= fade_out) {
        one_running[i] = false;
        one_start[i] = 0;
      } else if (now - one_start[i] >= wait_on_1) {
        one_running[i] = false;
        one_start[i] = 0;
        if ((last_input & bit) && !(output & bit)) {
          output |= bit;
          zero_running[i] = false;
          zero_start[i] = 0;
        }
      }
    }
  }
}

void DioDelay::Main() {
  // A new run starts from the configured word and not from what an earlier run left; with
  // last_input equal to output no change is pending.
  output = last_input = init_word;
  memset(zero_running, 0, sizeof zero_running);
  memset(one_running, 0, sizeof one_running);
  memset(zero_start, 0, sizeof zero_start);
  memset(one_start, 0, sizeof one_start);
  for (;;) {
    // Messages come before the timers, so with a delay of 0 a word taken here reaches the output
    // in the same cycle.
    ProcessMessages(-1);
    double now = 0;
    GlobalTime->GetTimeDouble(&now);
    RunTimers(now);
    TestCancel();
    dravex_dio_data_t d;
    memset(&d, 0, sizeof d);
    d.count = (uint32_t)bit_count;
    d.bits = output;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
    if (dio_state_required_dev) {
      dravex_dio_cmd_t c;
      memset(&c, 0, sizeof c);
      c.count = d.count;
      c.bits = d.bits;
      dio_state_required_dev->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES,
                                     &c, sizeof c, NULL);
    }
    // Nanoseconds become seconds: the default 10000000 gives 0.01 s. Timers are looked at once a
    // cycle, so a change can come later than its delay by about this pause.
    PauseProcessing(this, sleep_nsec / 1e9);
  }
}

int DioDelay::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  bool command = Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES,
                                       provided_addr);
  bool input = bits_in_use && hdr->type == DRAVEX_MSGTYPE_DATA &&
               hdr->subtype == DRAVEX_DIO_DATA_VALUES &&
               Device::MatchDeviceAddress(hdr->addr, bits_addr);
  // Without its word a message changes nothing.
  if (command) {
    if (auto* c = RecordOf<dravex_dio_cmd_t>(hdr, data)) process(c->bits, c->count);
    return 0;
  }
  if (input) {
    if (auto* d = RecordOf<dravex_dio_data_t>(hdr, data)) process(d->bits, d->count);
    return 0;
  }
  // The subscription to the state device brings its data here too; they are accepted without
  // effect instead of being reported back as unhandled with -1.
  if (state_in_use && hdr->type == DRAVEX_MSGTYPE_DATA &&
      Device::MatchDeviceAddress(hdr->addr, state_addr))
    return 0;
  return -1;
}

Driver* DioDelay_Init(ConfigFile* cf, int section) { return new DioDelay(cf, section); }

void diodelay_Register(DriverTable* table) { table->AddDriver("diodelay", DioDelay_Init); }
