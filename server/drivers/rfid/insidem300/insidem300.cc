// The Inside M300 reader: T=0 style exchanges, coupler synchronisation,
// inventories and the anticollision search.
#include "insidem300.h"

#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "../readerline.h"

namespace {

const int kSupportedSpeeds[] = {9600, 19200, 38400, 57600, 115200, 0};

const int kStatusOk = 0x9000;
const int kStatusCollision = 0x6982;

}  // namespace

InsideM300::InsideM300(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_RFID_CODE) {
  port_ = cf->ReadString(section, "port", "/dev/ttyS0");
  // The default of 13 is no supported rate, so without the key MainSetup falls back to B9600.
  speed_ = cf->ReadInt(section, "speed", 13);
}

InsideM300::~InsideM300() = default;

Driver* InsideM300_Init(ConfigFile* cf, int section) { return new InsideM300(cf, section); }

void insideM300_Register(DriverTable* table) { table->AddDriver("insideM300", InsideM300_Init); }

int InsideM300::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void*) {
  return RefuseRfidRequest(this, resp_queue, hdr);
}

void InsideM300::WriteByte(unsigned char b) {
  if (line_.WriteAll(&b, 1) != 0) DRAVEX_WARN("warning : >> Error while writing 1 byte !\n");
}

int InsideM300::ReadByte() {
  // Once the reader has failed to answer, the rest of the cycle is not
  // waited for.
  if (silent_) return -1;
  unsigned char b;
  if (line_.WaitRead(&b, 1, read_timeout_) == 1) return b;
  silent_ = true;
  return -1;
}

// High byte first: 0x90 then 0x00 give 0x9000. When the first byte does not come, silent_ makes
// the second read return at once, so only one time-out is spent.
int InsideM300::ReadStatusWord() {
  int hi = ReadByte();
  int lo = ReadByte();
  if (hi < 0 || lo < 0) return kNoAnswer;
  return hi << 8 | lo;
}

// kind says which way data goes after the header: 0 neither, 1 to the reader, 2 from it, 3 out and
// then in. Data moves only after the reader has echoed INS; a status word in its place ends the
// exchange early and is returned. On kNoAnswer data_in may be partly filled.
int InsideM300::IsoExchange(unsigned char kind, const unsigned char* header, int n_out,
                            const unsigned char* data_out, int n_in, unsigned char* data_in) {
  for (int i = 0; i < 5; ++i) WriteByte(header[i]);
  const unsigned char ins = header[1];
  // A procedure byte other than INS is the high byte of the status word.
  auto procedure = [&](int* status) {
    // With INS 0xC2, a byte 0xC2 means go on, while 0x69 followed by 0x82 ends the exchange with
    // status 0x6982.
    int b = ReadByte();
    if (b < 0) {
      *status = kNoAnswer;
      return false;
    }
    if (b == ins) return true;
    int lo = ReadByte();
    *status = lo < 0 ? kNoAnswer : (b << 8 | lo);
    return false;
  };
  auto send_data = [&] {
    for (int i = 0; i < n_out; ++i) WriteByte(data_out[i]);
  };
  auto receive_data = [&] {
    for (int i = 0; i < n_in; ++i) {
      int b = ReadByte();
      if (b < 0) return false;
      data_in[i] = (unsigned char)b;
    }
    return true;
  };
  int status = 0;
  switch (kind) {
    case 0:
      return ReadStatusWord();
    case 1:
      if (!procedure(&status)) return status;
      send_data();
      return ReadStatusWord();
    case 2:
      if (!procedure(&status)) return status;
      if (!receive_data()) return kNoAnswer;
      return ReadStatusWord();
    case 3:
      if (!procedure(&status)) return status;
      send_data();
      if (!procedure(&status)) return status;
      if (!receive_data()) return kNoAnswer;
      return ReadStatusWord();
    default:
      return 0;
  }
}

int InsideM300::SendISOCommand(unsigned char kind, int expected, unsigned char ins,
                               unsigned char p1, unsigned char p2, unsigned char p3,
                               unsigned char* data_out, unsigned char* data_in) {
  const unsigned char header[5] = {0x80, ins, p1, p2, p3};
  // p3 is both the length byte of the header and the number of bytes taken from data_out. For kind
  // 2 it must agree with expected, as 0x0A and 10 do in ReadResponse.
  int n_out = (kind == 1 || kind == 3) ? p3 : 0;
  return IsoExchange(kind, header, n_out, data_out, expected, data_in);
}

// One zero byte goes out per try; five status words count as synchronised, and another word just
// uses up the try. With the 0.1 second time-out that MainSetup sets first, a mute reader costs
// about 0.7 seconds.
int InsideM300::CouplerSynchronize() {
  for (int i = 0; i < 7; ++i) {
    // Each try stands alone: a try without answer does not end the others.
    silent_ = false;
    WriteByte(0x00);
    switch (ReadStatusWord()) {
      case 0x6B00:
      case 0x6D00:
      case 0x6E00:
      case 0x9835:
      case 0x6A82:
        silent_ = false;
        return 0;
      default:
        break;
    }
  }
  silent_ = false;
  return -1;
}

int InsideM300::ResetField() {
  unsigned char data[1] = {0x00};
  int status = SendISOCommand(1, 0, 0xF4, 0x40, 0x00, 0x01, data, nullptr);
  if (status != kStatusOk && status != kNoAnswer)
    DRAVEX_WARN("warning : >> Error 0x%x while resetting field !\n", status);
  return status;
}

bool InsideM300::ReadResponse(unsigned char* r) {
  memset(r, 0, 10);
  return SendISOCommand(2, 10, 0xC0, 0x00, 0x00, 0x0A, nullptr, r) == kStatusOk;
}

void InsideM300::RecordTag(const unsigned char* r) {
  // The identifier comes least significant byte first.
  tags_.Add(r[1], r + 2, true);
}

// Each collision goes one level deeper, with byte 2 of the response just read as the new mask. The
// search ends at the first tag that answers alone, or with false past depth 15, on a silent reader
// or on a full list; uid is then left untouched.
bool InsideM300::InsideInventory(int depth, int mask, unsigned char* uid) {
  if (depth > 15 || silent_ || tags_.Count() >= kMaxTags) return false;
  unsigned char data[5] = {0x36, 0x01, 0x00, (unsigned char)depth, (unsigned char)mask};
  int status = SendISOCommand(1, 0, 0xC2, 0xF3, 0x0A, 0x05, data, nullptr);
  unsigned char r[10];
  bool response = ReadResponse(r);
  if (status == kStatusCollision) return InsideInventory(depth + 1, r[2], uid);
  if (status == kStatusOk && response) {
    memcpy(uid, r + 2, 8);
    RecordTag(r);
    return true;
  }
  return false;
}

// status belongs to the inventory sent last, whose response is read at the top of the loop. With
// tags A and B: the first inventory collides, the search records A, A is told to keep quiet, and
// the repeated inventory finds B alone, which is recorded before returning.
void InsideM300::SelectTags() {
  if (ResetField() == kNoAnswer) return;
  unsigned char inventory[4] = {0x36, 0x01, 0x00, 0x00};
  int status = SendISOCommand(1, 0, 0xC2, 0xF3, 0x0A, 0x04, inventory, nullptr);
  for (;;) {
    unsigned char r[10];
    bool response = ReadResponse(r);
    if (status == kStatusCollision) {
      // One of the tags answering is recorded and told to keep quiet, then
      // the others are asked again. A search that records none, or a field
      // with more tags than a cycle takes, ends the selection.
      if (tags_.Count() >= kMaxTags) return;
      unsigned char uid[8];
      if (!InsideInventory(1, r[2], uid)) return;
      // The identifier goes back in the order it was received, not reversed as for the tag list;
      // with the two leading bytes it makes up the 0x0A bytes announced.
      unsigned char quiet[10] = {0x20, 0x02};
      memcpy(quiet + 2, uid, 8);
      SendISOCommand(1, 0, 0xC2, 0xB3, 0x00, 0x0A, quiet, nullptr);
      status = SendISOCommand(1, 0, 0xC2, 0xF3, 0x0A, 0x04, inventory, nullptr);
    } else {
      if (status == kStatusOk && response && tags_.Count() < kMaxTags) RecordTag(r);
      return;
    }
  }
}

void InsideM300::RefreshData() {
  tags_.Clear();
  silent_ = false;
  SelectTags();
  silent_ = false;
  // Published even when the list is empty, so that clients learn of a field without tags.
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, tags_.Data(),
          sizeof(dravex_rfid_data_t));
}

int InsideM300::MainSetup() {
  SerialSettings s;
  s.speed = ReaderSpeed(speed_, kSupportedSpeeds, B9600);
  s.data_bits = 8;
  s.parity = 'E';
  s.stop_bits = 2;
  // vmin 0 with vtime 1 lets a read return after a tenth of a second without data, in step with
  // the 0.1 second time-out used while synchronising.
  s.vmin = 0;
  s.vtime = 1;
  if (OpenReaderLine(line_, port_.c_str(), s,
                     "error   : > Connecting to Inside M/R300 on [%s]; [%s]...[failed!]\n") != 0)
    return -1;
  // MainQuit runs only after a set-up that succeeded.
  SerialLineGuard guard(line_);
  // The parity stays as odd or even as the line had it.
  if (line_.Found().c_cflag & PARODD) {
    s.parity = 'O';
    if (line_.Configure(s) != 0) {
      DRAVEX_ERROR("error   : >> Unable to set serial port attributes !\n");
      return -1;
    }
  }
  DRAVEX_MSG(1, "> Connecting to Inside M/R300... [done]\n");
  // Bytes left from before could otherwise be taken for the first status word.
  line_.Flush(TCIOFLUSH);

  read_timeout_ = 0.1;
  if (CouplerSynchronize() != 0) {
    DRAVEX_ERROR("error   : >> Unable to synchronize with the reader !\n");
    return -1;
  }
  // From here a read waits for its first byte, though never more than a
  // second: a reader that stops answering ends the cycle.
  if (line_.SetReadTiming(1, 1) != 0) {
    DRAVEX_ERROR("error   : >> Unable to set serial port attributes !\n");
    return -1;
  }
  read_timeout_ = 1.0;

  static const struct {
    unsigned char p2, data;
    const char* warning;
  } commands[] = {
      {0x5E, 0x21, "warning : >> Error 0x%x while sending ISO command (F4035E0121) !\n"},
      {0x5F, 0x31, "warning : >> Error 0x%x while sending ISO command (F4035F0131) !\n"},
      {0x6B, 0x3B, "warning : >> Error 0x%x while sending ISO command (F4036B013B) !\n"},
  };
  // For the first entry this sends 80 F4 03 5E 01 and, once F4 is echoed, 21. A refusal only
  // warns, and clearing silent_ keeps one unanswered command from suppressing the reads of the
  // next.
  for (const auto& c : commands) {
    silent_ = false;
    unsigned char data[1] = {c.data};
    int status = SendISOCommand(1, 0, 0xF4, 0x03, c.p2, 0x01, data, nullptr);
    if (status != kStatusOk) DRAVEX_WARN(c.warning, status);
  }
  silent_ = false;
  ResetField();
  silent_ = false;
  // Only now does the line pass to MainQuit; a return above this leaves it to the guard.
  guard.Keep();
  return 0;
}

// The loop has no pause and no exit of its own: the exchanges with the reader set the pace, and a
// stop is looked for once per cycle, before the inventory.
void InsideM300::Main() {
  tags_.Clear();
  for (;;) {
    TestCancel();
    ProcessMessages();
    RefreshData();
  }
}

void InsideM300::MainQuit() {
  line_.Close();
  tags_ = RfidTagList();
  DRAVEX_MSG(1, "> InsideM300 driver shutting down... [done]\n");
}
