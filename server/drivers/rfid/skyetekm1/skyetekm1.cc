// The Skyetek M1 reader: frames, their CRC, tag selection and the wake
// request.
#include "skyetekm1.h"

#include <string.h>

#include "../readerline.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

const int kSupportedSpeeds[] = {9600, 19200, 38400, 57600, 0};

const unsigned char kSelect[] = {0x02, 0x05, 0x22, 0x14, 0x00, 0x2A, 0x25};
const unsigned char kWake[] = {0x02, 0x07, 0x20, 0x42, 0x04, 0x01, 0xFF, 0x26, 0x40};

const unsigned char kEndOfSelection = 0x94;
// A recorded tag: a type byte and an 8-byte identifier after the code.
const size_t kTagBytes = 1 + RfidTagList::kGuidLength;

}  // namespace

SkyetekM1::SkyetekM1(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_RFID_CODE) {
  port_ = cf->ReadString(section, "port", "/dev/ttyS0");
  speed_ = cf->ReadInt(section, "speed", 9600);
}

SkyetekM1::~SkyetekM1() = default;

Driver* SkyetekM1_Init(ConfigFile* cf, int section) { return new SkyetekM1(cf, section); }

void skyetekM1_Register(DriverTable* table) { table->AddDriver("skyetekM1", SkyetekM1_Init); }

int SkyetekM1::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void*) {
  return RefuseRfidRequest(this, resp_queue, hdr);
}

unsigned short SkyetekM1::CRC16(const unsigned char* bytes, size_t len) {
  unsigned short crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (unsigned short)((crc >> 1) ^ 0x8408) : (unsigned short)(crc >> 1);
  }
  return crc;
}

bool SkyetekM1::VerifyCRC(const unsigned char* frame) {
  size_t len = frame[0];
  if (len > kMaxFrame || len < 2) return false;
  unsigned short crc = CRC16(frame, len - 1);
  return frame[len - 1] == (crc >> 8) && frame[len] == (crc & 0xFF);
}

void SkyetekM1::WriteSerial(const unsigned char* buf, unsigned char len) {
  if (line_.WriteAll(buf, len) != 0)
    DRAVEX_WARN("warning : >> Error while writing %d bytes !\n", len);
}

size_t SkyetekM1::ReadSerial(unsigned char* buf, unsigned char len) {
  return line_.WaitReadWithin(buf, len, 1.0);
}

bool SkyetekM1::ReadRest(unsigned char* buf, size_t len) {
  return line_.WaitReadWithin(buf, len, 1.0) == len;
}

void SkyetekM1::SelectTags() {
  WriteSerial(kSelect, sizeof kSelect);
  // frame[0] is the length byte L, then the L bytes that follow it.
  unsigned char frame[256];
  // A reader that never sends the end of the selection cannot hold the
  // cycle: at most kMaxTags tags and kMaxResponses responses are taken.
  for (int responses = 0; responses < kMaxResponses && tags_.Count() < kMaxTags; ++responses) {
    unsigned char header[3];
    if (ReadSerial(header, 3) < 3 || header[0] != 0x02 || header[1] == 0) {
      DRAVEX_WARN("warning : skyetekM1: len <= 0 after serial read\n");
      // What is left of a broken response must not be taken for the start
      // of the next one.
      line_.Flush(TCIFLUSH);
      return;
    }
    size_t len = header[1];
    frame[0] = header[1];
    frame[1] = header[2];
    if (!ReadRest(frame + 2, len - 1)) {
      DRAVEX_WARN("warning : skyetekM1: response cut short after serial read\n");
      line_.Flush(TCIFLUSH);
      return;
    }
    if (!VerifyCRC(frame)) {
      DRAVEX_WARN("warning : skyetekM1: response dropped, CRC check failed\n");
      continue;
    }
    if (header[2] == kEndOfSelection) return;
    // The data between the code and the check value.
    if (len < 3 + kTagBytes) continue;
    tags_.Add(frame[2], frame + 3, false);
  }
}

bool SkyetekM1::S_ReadWrite(const unsigned char* frame, size_t len, unsigned char* reply) {
  WriteSerial(frame, (unsigned char)len);
  if (ReadSerial(reply, 2) < 2) return false;
  size_t rest = reply[1];
  if (rest > kMaxFrame) return false;
  return ReadRest(reply + 2, rest);
}

int SkyetekM1::Wake() {
  unsigned char reply[kMaxFrame + 2] = {};
  if (!S_ReadWrite(kWake, sizeof kWake, reply) || !VerifyCRC(reply + 1)) {
    line_.Flush(TCIFLUSH);
    return -127;
  }
  return reply[2];
}

void SkyetekM1::RefreshData() {
  tags_.Clear();
  SelectTags();
  Wake();
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, tags_.Data(),
          sizeof(dravex_rfid_data_t));
}

int SkyetekM1::MainSetup() {
  SerialSettings s;
  s.speed = ReaderSpeed(speed_, kSupportedSpeeds, B9600);
  s.vmin = 0;
  s.vtime = 10;
  if (OpenReaderLine(line_, port_.c_str(), s,
                     "error   : > Connecting to Skyetek M1 on [%s]; [%s]...[failed!]\n") != 0)
    return -1;
  DRAVEX_MSG(1, "> Connecting to Skyetek M1...[done]\n");
  line_.Flush(TCIOFLUSH);
  return 0;
}

void SkyetekM1::Main() {
  tags_.Clear();
  for (;;) {
    TestCancel();
    ProcessMessages();
    RefreshData();
  }
}

void SkyetekM1::MainQuit() {
  line_.Close();
  DRAVEX_MSG(1, "> SkyetekM1 driver shutting down... [done]\n");
}
