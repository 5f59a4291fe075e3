// "insideM300": ISO/IEC 15693 tags through an Inside M300 (or R300) reader
// on a serial line. The reader takes smart-card style commands (a five-byte
// header, a procedure byte echoing the instruction, data, a status word);
// the worker runs one inventory per cycle, separates several tags with a
// recursive anticollision search and publishes the tags found.
#ifndef DRAVEX_DRIVERS_INSIDEM300_H
#define DRAVEX_DRIVERS_INSIDEM300_H

#include <stdint.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"
#include "../taglist.h"

class ConfigFile;
class DriverTable;

class InsideM300 : public ThreadedDriver {
 public:
  // A status word the reader never sends: the reader did not answer in
  // time.
  static constexpr int kNoAnswer = -1;
  // The most tags one cycle records.
  static constexpr size_t kMaxTags = 64;

  InsideM300(ConfigFile* cf, int section);
  ~InsideM300() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  void RefreshData();
  void SelectTags();
  // The anticollision search at depth with mask; true when it recorded a
  // tag, whose identifier bytes (as sent by the reader) go to uid.
  bool InsideInventory(int depth, int mask, unsigned char* uid);
  int ResetField();
  int CouplerSynchronize();
  int SendISOCommand(unsigned char kind, int expected, unsigned char ins, unsigned char p1,
                     unsigned char p2, unsigned char p3, unsigned char* data_out,
                     unsigned char* data_in);
  int IsoExchange(unsigned char kind, const unsigned char* header, int n_out,
                  const unsigned char* data_out, int n_in, unsigned char* data_in);
  int ReadStatusWord();
  // The byte, or -1 when none came within the read time-out.
  int ReadByte();
  void WriteByte(unsigned char b);
  // The ten response bytes of the last inventory; false when the reader
  // did not deliver them.
  bool ReadResponse(unsigned char* r);
  void RecordTag(const unsigned char* r);

  std::string port_;
  int speed_;
  SerialLine line_;
  double read_timeout_ = 0.1;
  // The reader failed to answer in this cycle: the cycle ends.
  bool silent_ = false;
  RfidTagList tags_;
};

Driver* InsideM300_Init(ConfigFile* cf, int section);
void insideM300_Register(DriverTable* table);

#endif
