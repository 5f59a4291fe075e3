#include "rfi341_protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../readerline.h"
#include "dravex/error.h"

namespace {

const unsigned char kStx = 0x02, kEtx = 0x03, kAck = 0x06;

const struct {
  int rate;
  const char* code;
} kSpeeds[] = {
    {1200, "04B0"},  {2400, "0960"},  {4800, "12C0"},  {9600, "2580"},
    {19200, "4B00"}, {38400, "9600"}, {57600, "E100"}, {115200, "FFFF"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

rfi341_protocol::rfi341_protocol(const char* port_name, int debug)
    : port_(port_name), debug_(debug != 0) {
  memset(reply_, 0, sizeof reply_);
  memset(command_, 0, sizeof command_);
}

rfi341_protocol::~rfi341_protocol() { Disconnect(); }

const char* rfi341_protocol::SpeedCode(int rate) {
  for (const auto& s : kSpeeds)
    if (s.rate == rate) return s.code;
  return nullptr;
}

int rfi341_protocol::Connect(int rate) {
  if (!SpeedCode(rate)) {
    DRAVEX_ERROR("error   : >> Unsupported speed [%d] given!\n", rate);
    return -1;
  }
  SerialSettings s;
  s.speed = SerialLine::SpeedCode(rate);
  if (OpenReaderLine(line_, port_.c_str(), s,
                     "error   : > Connecting to SICK RFI341 on [%s]; [%s]...[failed!]\n") != 0)
    return -1;
  // The read timing stays as the line had it; reads are bounded anyway.
  s.vmin = line_.Found().c_cc[VMIN];
  s.vtime = line_.Found().c_cc[VTIME];
  if (line_.Configure(s) != 0) {
    DRAVEX_ERROR("error   : >> Unable to set serial port attributes !\n");
    line_.Close();
    return -1;
  }
  rate_ = rate;
  DRAVEX_MSG(1, "> Connecting to SICK RFI341 at %dbps...[done]\n", rate);
  line_.Flush(TCIOFLUSH);
  return 0;
}

void rfi341_protocol::Disconnect() { line_.Close(); }

size_t rfi341_protocol::assemblecommand(const unsigned char* cmd, int len) {
  if (len < 0) len = 0;
  if ((size_t)len > kCommandSize - 3) len = (int)(kCommandSize - 3);
  unsigned char check = kStx ^ kEtx;
  command_[0] = kStx;
  for (int i = 0; i < len; ++i) {
    command_[1 + i] = cmd[i];
    check ^= cmd[i];
  }
  command_[1 + len] = kEtx;
  command_[2 + len] = check;
  command_len_ = (size_t)len + 3;
  return command_len_;
}

int rfi341_protocol::SendCommand(const char* cmd) {
  assemblecommand((const unsigned char*)cmd, (int)strlen(cmd));
  if (debug_) {
    printf("--> STX ");
    printf("%s ", cmd);
    printf("ETX 0x%x\n", command_[command_len_ - 1]);
  }
  return line_.WriteAll(command_, command_len_) == 0 ? 0 : -1;
}

int rfi341_protocol::ReadByte() {
  unsigned char b;
  return line_.WaitRead(&b, 1, 1.0) == 1 ? b : -1;
}

int rfi341_protocol::ReadResult() {
  memset(reply_, 0, 256);
  reply_len_ = 0;
  reply_check_ = 0;
  // Bytes left of an exchange that was cut short (a stop of the worker in
  // the middle of a reply) come before the next answer's ACK: they are
  // passed over, so that the answer is read whole.
  int ack = ReadByte();
  for (size_t skipped = 0; ack >= 0 && ack != kAck && skipped < kReplySize; ++skipped)
    ack = ReadByte();
  if (ack != kAck && debug_) printf(">> Error reading ACK [0x%x]!\n", ack < 0 ? 0 : ack);
  if (ack < 0) return -1;
  int stx = ReadByte();
  // A check byte equal to ACK was taken for it: the real ACK follows.
  for (size_t skipped = 0; stx == kAck && skipped < kReplySize; ++skipped) stx = ReadByte();
  if (stx != kStx && debug_) printf(">> Error reading STX [0x%x]!\n", stx < 0 ? 0 : stx);
  if (stx < 0) return -1;
  size_t n = 0;
  bool ended = false;
  while (n < kReplySize) {
    int b = ReadByte();
    if (b < 0) break;
    if (b == kEtx) {
      ended = true;
      break;
    }
    reply_[n++] = (unsigned char)b;
  }
  int check = ended ? ReadByte() : -1;
  if (check < 0) {
    // Whatever the reader sent is of no use: the next exchange starts on a
    // clean line.
    reply_[0] = 0;
    line_.Flush(TCIFLUSH);
    return -1;
  }
  reply_[n] = 0;
  reply_len_ = n;
  reply_check_ = (unsigned char)check;
  if (debug_) {
    printf("<-- STX ");
    printf("%s ", (const char*)reply_);
    printf("ETX 0x%X\n", reply_check_);
  }
  return 0;
}

int rfi341_protocol::SetupSensor(int rate, int tries) {
  const char* code = SpeedCode(rate);
  if (!code) {
    DRAVEX_ERROR("error   : >> Unsupported speed [%d] given!\n", rate);
    return -1;
  }
  char cmd[16];
  snprintf(cmd, sizeof cmd, "1003%s", code);
  for (int sent = 0; strncmp(Reply(), "1003", 4) != 0; ++sent) {
    if (sent == tries) {
      DRAVEX_ERROR("error   : >> No answer to the speed change to [%d]!\n", rate);
      return -1;
    }
    SendCommand(cmd);
    // Replies of an exchange that was cut short (a stop of the worker) may
    // come first; they are passed over.
    for (int replies = 0; replies < 4; ++replies)
      if (ReadResult() != 0 || strncmp(Reply(), "1003", 4) == 0) break;
  }
  SerialSettings s;
  s.speed = SerialLine::SpeedCode(rate);
  s.vmin = line_.Found().c_cc[VMIN];
  s.vtime = line_.Found().c_cc[VTIME];
  if (line_.Configure(s) != 0) {
    DRAVEX_ERROR("error   : >> Unable to set serial port attributes !\n");
    return -1;
  }
  rate_ = rate;
  if (reply_check_ != 5) {
    DRAVEX_WARN("warning : > Checksum error [0x%x]!\n", reply_check_);
    return -1;
  }
  SendCommand("1002");
  ReadResult();
  DRAVEX_MSG(1, "> Changing transfer speed to %dbps...[done]\n", rate);
  return 0;
}

dravex_rfid_data_t rfi341_protocol::ReadTags() {
  dravex_rfid_data_t out{};
  SendCommand("6C20s");
  ReadResult();
  SendCommand("6C21");
  bool answered = ReadResult() == 0;
  tag_ids_.clear();
  if (!answered || reply_len_ < 8) return out;
  // The count is the decimal number of characters 4 to 7; only the whole
  // identifiers that the text holds are taken.
  size_t count = 0;
  for (size_t i = 4; i < 8 && reply_[i] >= '0' && reply_[i] <= '9'; ++i)
    count = count * 10 + (reply_[i] - '0');
  size_t present = (reply_len_ - 8) / 16;
  if (count > present) count = present;
  for (size_t k = 0; k < count; ++k) {
    const char* id = (const char*)reply_ + 8 + 16 * k;
    bool hex = true;
    for (int i = 0; i < 16; ++i) hex = hex && HexDigit(id[i]) >= 0;
    if (hex) tag_ids_.emplace_back(id, 16);
  }
  if (tag_ids_.empty()) return out;
  out.tags_count = (uint32_t)tag_ids_.size();
  out.tags = (dravex_rfid_tag_t*)calloc(tag_ids_.size(), sizeof(dravex_rfid_tag_t));
  if (!out.tags) return dravex_rfid_data_t{};
  for (size_t k = 0; k < tag_ids_.size(); ++k) {
    dravex_rfid_tag_t& t = out.tags[k];
    t.type = 1;
    t.guid_count = 8;
    t.guid = (uint8_t*)malloc(8);
    if (!t.guid) {
      t.guid_count = 0;
      continue;
    }
    // The first pair of the text is the last byte.
    for (int i = 0; i < 8; ++i)
      t.guid[7 - i] = (uint8_t)(HexDigit(tag_ids_[k][2 * i]) << 4 | HexDigit(tag_ids_[k][2 * i + 1]));
  }
  return out;
}
