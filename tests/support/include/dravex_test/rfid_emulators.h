// RFID readers played on a pseudo-terminal peer in responder mode, for the
// tests of the reader drivers: a smart-card style coupler, a reader of
// CRC-checked frames and a reader of framed texts. Each answers from a
// small table the test fills.
//
//   dravex_test::PtyPeer dev;
//   dravex_test::T0Coupler coupler(dev);
//   coupler.Field({{0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}});
//   ... "port = " + dev.SlavePath() ...
#ifndef DRAVEX_TEST_RFID_EMULATORS_H
#define DRAVEX_TEST_RFID_EMULATORS_H

#include <stdint.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dravex_test/byte_peer.h"
#include "dravex_test/harness.h"

namespace dravex_test {

// A T=0 coupler: a 0x00 byte asks for synchronisation; a command is a
// five-byte header 0x80 INS P1 P2 P3, answered by the procedure byte INS
// when data follow, then P3 data bytes, then a status word. The tags in the
// field answer inventories: one tag with 0x9000, several with 0x6982 (the
// masked inventory of the anticollision then finds the first), none with
// 0x6A82; a quiet request takes a tag out until the field is reset. The
// response command (INS C0) returns the ten bytes R0 ... R9 of the tag the
// last inventory found.
class T0Coupler {
 public:
  using Response = std::array<uint8_t, 10>;
  explicit T0Coupler(PtyPeer& dev);
  ~T0Coupler();

  // The answers to the next synchronisation bytes (then 0x6B00).
  void SyncAnswers(std::deque<uint16_t> words);
  void Field(std::vector<Response> tags);
  // Whether the masked inventory finds a tag (it does by default).
  void MaskedFinds(bool finds);
  // Quiet requests are acknowledged but keep no tag quiet.
  void IgnoreQuiet(bool ignore);
  // Takes everything and answers nothing.
  void Silent(bool silent);

 private:
  size_t Respond(const Bytes& p, Bytes* a);
  void Command(const Bytes& data, Bytes* a);
  std::vector<Response> Active() const;

  PtyPeer& dev_;
  std::mutex m_;
  std::deque<uint16_t> sync_;
  std::vector<Response> tags_;
  std::set<size_t> quiet_;
  bool masked_finds_ = true, ignore_quiet_ = false, silent_ = false;
  std::array<uint8_t, 5> header_{};
  bool awaiting_ = false;
  bool has_response_ = false;
  Response response_{};
};

// A reader of frames 02 L payload CRC (L counts the bytes after it, the
// CRC-16/KERMIT register over L and the payload follows high byte first):
// the select request 02 05 22 14 00 2A 25 is answered with the bytes the
// test set, the wake request with a short good frame.
class FramedReader {
 public:
  explicit FramedReader(PtyPeer& dev);
  ~FramedReader();
  // A frame with a good check value.
  static Bytes Frame(uint8_t code, const Bytes& data);
  void Responses(const Bytes& bytes);
  void Silent(bool silent);

 private:
  size_t Respond(const Bytes& p, Bytes* a);
  PtyPeer& dev_;
  std::mutex m_;
  Bytes responses_;
  bool silent_ = false;
};

// A reader of texts framed STX text ETX and an XOR check byte: every command
// is acknowledged with ACK and answered with the text of the table entry
// whose key begins the command, framed the same way (with the entry's check
// byte when it has one). By default "6C21" reports no tag and "1003"
// answers with check byte 5.
class TextReader {
 public:
  struct Answer {
    std::string text;
    int check = -1;  // -1: the XOR of the frame
    bool silent = false;
    Bytes raw;  // sent after the ACK instead of a framed text when not empty
  };
  static Answer Text(const std::string& text, int check = -1);
  static Answer Silence();
  static Answer Raw(const Bytes& raw);
  static Bytes Framed(const std::string& text);

  explicit TextReader(PtyPeer& dev);
  ~TextReader();
  void Set(const std::string& key, Answer a);
  // The command texts received, in order.
  std::vector<std::string> Commands();
  // How many of them begin with prefix.
  int Count(const std::string& prefix);

 private:
  size_t Respond(const Bytes& p, Bytes* a);
  PtyPeer& dev_;
  std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> commands_;
};

// A tag of a published rfid record, for comparing.
struct RfidTag {
  uint32_t type;
  Bytes guid;
  bool operator==(const RfidTag& o) const { return type == o.type && guid == o.guid; }
};
std::vector<RfidTag> RfidTagsOf(Message& m);
// True once a cycle of the device publishes exactly these tags (readers
// publish without pause, so earlier cycles may still be queued); the last
// cycle seen goes to *last.
bool WaitRfidTags(TestClient& c, dravex_devaddr_t rfid, const std::vector<RfidTag>& want,
                  std::vector<RfidTag>* last = nullptr, double timeout = 5.0);

}  // namespace dravex_test

#endif
