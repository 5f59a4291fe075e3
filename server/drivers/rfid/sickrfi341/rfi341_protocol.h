// The SICK RFI341 text protocol: a command is STX, an ASCII text, ETX and an
// XOR check byte; the reader acknowledges with ACK and answers with a text
// framed the same way. Also switches the reader and the line to another
// rate, and reads the tags in the field.
#ifndef DRAVEX_DRIVERS_RFI341_PROTOCOL_H
#define DRAVEX_DRIVERS_RFI341_PROTOCOL_H

#include <stddef.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "serialline.h"

class rfi341_protocol {
 public:
  static constexpr size_t kReplySize = 4096;
  static constexpr size_t kCommandSize = 1024;
  // How often the speed command is sent before the change is given up.
  static constexpr int kSpeedTries = 5;

  rfi341_protocol(const char* port_name, int debug);
  ~rfi341_protocol();
  rfi341_protocol(const rfi341_protocol&) = delete;
  rfi341_protocol& operator=(const rfi341_protocol&) = delete;

  // The reader's code of a rate ("2580" for 9600), NULL for a rate it does
  // not support.
  static const char* SpeedCode(int rate);

  // 0, or -1 after its error line.
  int Connect(int rate);
  void Disconnect();
  // Switches the reader, then the line, to the rate; tries bounds the
  // speed commands sent. 0, or -1 after its error or warning line.
  int SetupSensor(int rate, int tries = kSpeedTries);
  // Frames and writes the text; 0, or -1 when the write failed.
  int SendCommand(const char* cmd);
  // Reads one reply: ACK, STX, the text up to ETX, the check byte. 0, or -1
  // when it did not come whole (no byte within a second, or no ETX before
  // the reply buffer is full); the reply text is then empty.
  int ReadResult();
  // STX, the text, ETX and the check byte into the command buffer; the
  // framed length.
  size_t assemblecommand(const unsigned char* cmd, int len);
  // The tags in the field; the caller releases the record's arrays with
  // dravex_rfid_data_t_cleanup.
  dravex_rfid_data_t ReadTags();

  // The last reply: its text (ended by a zero byte), length and check byte.
  const char* Reply() const { return (const char*)reply_; }
  size_t ReplyLength() const { return reply_len_; }
  unsigned char ReplyChecksum() const { return reply_check_; }
  const unsigned char* Command() const { return command_; }
  // The identifiers of the last tag read, as texts of 16 hexadecimal
  // characters.
  const std::vector<std::string>& TagIds() const { return tag_ids_; }

 private:
  // One byte within a second; -1 when none came.
  int ReadByte();

  std::string port_;
  bool debug_;
  SerialLine line_;
  int rate_ = 0;
  std::vector<std::string> tag_ids_;
  unsigned char reply_[kReplySize + 1];
  size_t reply_len_ = 0;
  unsigned char reply_check_ = 0;
  unsigned char command_[kCommandSize];
  size_t command_len_ = 0;
};

#endif
