/*
 * Turns records of an input device into a word of bits, publishes it on the driver's own dio
 * interface and, when a second dio device is configured, sends it on as a command. The constructor
 * reads the addresses, Setup takes the subscriptions and Shutdown drops them. In between,
 * ProcessMessage sorts the queued messages and hands input data to the derived class's Convert,
 * which can build its word with SegmentWord and deliver it with PublishWord.
 */
#include "todio.h"

#include <math.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"

// Boundaries come from a running sum of the fractional step, first rounded down and last rounded
// up less one. With fewer readings than bits a reading serves several segments: 2 readings in 4
// segments give 0-0, 0-0, 1-1, 1-1.
void SplitSegments(int size, int bits, int* first, int* last) {
  double step = (double)size / bits;
  double acc = 0;
  for (int i = 0; i < bits; i++) {
    first[i] = (int)acc;
    acc += step;
    last[i] = (int)ceil(acc) - 1;
    // Accumulated rounding can only push the last segment past the end.
    if (last[i] == size) last[i] = size - 1;
  }
}

ToDio::ToDio(ConfigFile* cf, int section, int input_code, const char* missing)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      input(NULL),
      dio(NULL),
      dio_in_use(0),
      start_idx(0),
      end_idx(-1),
      bits(32) {
  memset(&input_addr, 0, sizeof input_addr);
  memset(&dio_addr, 0, sizeof dio_addr);
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", DRAVEX_DIO_CODE, -1, NULL)) {
    DRAVEX_ERROR("error   : cannot provide dio device\n");
    SetError(-1);
    return;
  }
  if (AddInterface(provided_addr)) {
    SetError(-1);
    return;
  }
  if (cf->ReadDeviceAddr(&input_addr, section, "requires", input_code, -1, NULL)) {
    DRAVEX_ERROR("%s", missing);
    SetError(-1);
    return;
  }
  if (cf->ReadDeviceAddr(&dio_addr, section, "requires", DRAVEX_DIO_CODE, -1, NULL)) {
    DRAVEX_WARN("warning : dio device not required\n");
    dio_in_use = 0;
  } else {
    DRAVEX_WARN("warning : commands will be sent to subscribed dio device\n");
    dio_in_use = 1;
  }
}

ToDio::~ToDio() {}

bool ToDio::ReadSegmentKeys(ConfigFile* cf, int section) {
  // The first bad key stops the reading, so a single error line is logged.
  const char* refused = NULL;
  start_idx = cf->ReadInt(section, "start_idx", 0);
  if (start_idx < 0) refused = "error   : invalid start_idx value\n";
  if (!refused) {
    end_idx = cf->ReadInt(section, "end_idx", -1);
    // -1 leaves the range open, while -2 is refused because it lies below an accepted start_idx.
    if (end_idx != -1 && end_idx < start_idx) refused = "error   : invalid end_idx value\n";
  }
  if (!refused) {
    bits = cf->ReadInt(section, "bits", 32);
    if (bits < 1 || bits > 32) refused = "error   : invalid number of bits\n";
  }
  if (refused) {
    DRAVEX_ERROR("%s", refused);
    SetError(-1);
    return false;
  }
  return true;
}

bool ToDio::SegmentWord(uint32_t n, const std::function<int(int, int)>& hit, uint32_t* word) {
  // Signed 64-bit arithmetic, so that an empty record gives -1 here instead of wrapping round.
  int64_t last_reading = end_idx == -1 ? (int64_t)n - 1 : end_idx;
  if ((int64_t)n <= (end_idx == -1 ? start_idx : end_idx)) {
    DRAVEX_WARN("warning : Not enough data\n");
    return false;
  }
  // At least 1 after the check above. With start_idx 2, an open end and 10 readings it is 8, which
  // 4 bits split into 2-3, 4-5, 6-7 and 8-9.
  int size = (int)(last_reading - start_idx + 1);
  int first[32], last[32];
  SplitSegments(size, bits, first, last);
  uint32_t w = 0;
  for (int i = 0; i < bits; i++)
    if (hit(start_idx + first[i], start_idx + last[i])) w |= 1u << i;
  *word = w;
  return true;
}

void ToDio::PublishWord(uint32_t count, uint32_t word) {
  dravex_dio_data_t d;
  memset(&d, 0, sizeof d);
  d.count = count;
  d.bits = word;
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
  if (dio) {
    dravex_dio_cmd_t c;
    memset(&c, 0, sizeof c);
    c.count = count;
    c.bits = word;
    dio->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, &c, sizeof c, NULL);
  }
}

int ToDio::Setup() {
  input = deviceTable->GetDevice(input_addr, true);
  if (!input) return -1;
  if (input->Subscribe(incoming_queue) != 0) {
    input = NULL;
    return -1;
  }
  InputSubscribed();
  if (dio_in_use) {
    if (Device::MatchDeviceAddress(dio_addr, provided_addr)) {
      DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    } else {
      dio = deviceTable->GetDevice(dio_addr, true);
      if (dio && dio->Subscribe(incoming_queue) == 0) return 0;
    }
    // The input is already subscribed at this point, so that has to be undone for a failed Setup
    // to leave neither pointer set.
    dio = NULL;
    input->Unsubscribe(incoming_queue);
    input = NULL;
    return -1;
  }
  return 0;
}

int ToDio::Shutdown() {
  if (dio) dio->Unsubscribe(incoming_queue);
  if (input) input->Unsubscribe(incoming_queue);
  // dio_in_use keeps its configured value, so a later Setup subscribes to the dio device again.
  dio = NULL;
  input = NULL;
  return 0;
}

int ToDio::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  bool from_input = Device::MatchDeviceAddress(hdr->addr, input_addr);
  if (from_input &&
      (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK))
    return InputAnswer(hdr, data);
  if (from_input && hdr->type == DRAVEX_MSGTYPE_DATA) {
    if (hdr->subtype != 1) return OtherInputData(hdr, data);
    if (!data) return -1;
    // Queued before the last unsubscription: the word would go nowhere.
    if (!input) return 0;
    return Convert(hdr, data);
  }
  if (dio_in_use && hdr->type == DRAVEX_MSGTYPE_DATA && hdr->subtype == DRAVEX_DIO_DATA_VALUES &&
      Device::MatchDeviceAddress(hdr->addr, dio_addr))
    return 0;
  return -1;
}
