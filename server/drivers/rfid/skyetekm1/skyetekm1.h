// "skyetekM1": tags through a Skyetek M1 reader on a serial line, in the
// reader's framed protocol (start byte, length, payload, CRC). Each cycle
// sends one select request, records a tag from every response until the one
// with code 0x94, wakes the tags with a write request and publishes.
#ifndef DRAVEX_DRIVERS_SKYETEKM1_H
#define DRAVEX_DRIVERS_SKYETEKM1_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "../taglist.h"
#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

class SkyetekM1 : public ThreadedDriver {
 public:
  // The receive buffer of a reply: a longer frame fails its check.
  static constexpr size_t kMaxFrame = 80;
  // The most tags one cycle records, and the most responses it reads.
  static constexpr size_t kMaxTags = 64;
  static constexpr int kMaxResponses = 256;

  SkyetekM1(ConfigFile* cf, int section);
  ~SkyetekM1() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

  // The frame check: the CRC-16/KERMIT register over bytes (reflected
  // polynomial 0x8408, initial 0, no final XOR), sent high byte first.
  static unsigned short CRC16(const unsigned char* bytes, size_t len);
  // frame starts at the length byte L; true when the L - 2 payload bytes
  // that follow it check against the two bytes after them.
  static bool VerifyCRC(const unsigned char* frame);

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  void RefreshData();
  void SelectTags();
  // The response code of the wake reply, or -127 when it fails its check.
  int Wake();
  // Writes the frame and reads the reply into reply (kMaxFrame + 1 bytes:
  // start, length, the rest); false when no whole reply came.
  bool S_ReadWrite(const unsigned char* frame, size_t len, unsigned char* reply);
  // The rest of a frame whose start and length were read: true when all of
  // it came within a second.
  bool ReadRest(unsigned char* buf, size_t len);
  size_t ReadSerial(unsigned char* buf, unsigned char len);
  void WriteSerial(const unsigned char* buf, unsigned char len);

  std::string port_;
  int speed_;
  SerialLine line_;
  RfidTagList tags_;
};

Driver* SkyetekM1_Init(ConfigFile* cf, int section);
void skyetekM1_Register(DriverTable* table);

#endif
