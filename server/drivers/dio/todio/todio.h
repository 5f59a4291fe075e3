// ToDio: the base of the drivers that turn another device's data into a
// dio word ("rangertodio", "bumpertodio", "blobtodio", "stalltodio").
//
// The driver serves the word on its own dio device and, when a second dio
// device is required, also sends it there as a command, so that the word can
// drive real outputs. It subscribes to its input (and that dio device) on
// the first subscription and converts each data record of subtype 1 of the
// input into one fresh word. No thread: the drivers run in the server's main
// loop.
#ifndef DRAVEX_DRIVERS_TODIO_H
#define DRAVEX_DRIVERS_TODIO_H

#include <stdint.h>

#include <functional>

#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;

// Splits size readings into bits segments: segment i covers readings
// first[i] to last[i]. Neighbouring segments share a reading whenever
// size / bits is not whole (10 readings in 4 segments: 0-2, 2-4, 5-7, 7-9).
void SplitSegments(int size, int bits, int* first, int* last);

// A segment of num readings with hits of them counting is set when at least
// half of them count.
inline int MajorityHit(int hits, int num) { return hits - num / 2.0 >= 0 ? 1 : 0; }

class ToDio : public Driver {
 public:
  ~ToDio() override;
  int Setup() override;
  int Shutdown() override;
  // Answers and data of the input, and data of the dio device (ignored).
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 protected:
  // Reads the provided dio device, the input of interface input_code
  // (missing: the error line missing), and the optional dio device.
  ToDio(ConfigFile* cf, int section, int input_code, const char* missing);

  // The keys of the segment conversion: "start_idx", "end_idx", "bits".
  bool ReadSegmentKeys(ConfigFile* cf, int section);
  // The word of a record of n readings, bit i set when hit(first, last)
  // says so for segment i; false (after the warning) when the record has
  // too few readings for the indices.
  bool SegmentWord(uint32_t n, const std::function<int(int, int)>& hit, uint32_t* word);

  // Publishes {count, word} and sends it to the dio device, if any.
  void PublishWord(uint32_t count, uint32_t word);

  // Right after the input is subscribed in Setup.
  virtual void InputSubscribed() {}
  // The input's data of subtype 1, with body, while set up; 0 when it gave
  // a word.
  virtual int Convert(dravex_msghdr_t* hdr, void* data) = 0;
  // The input's answers and its data of other subtypes: not handled here.
  virtual int InputAnswer(dravex_msghdr_t*, void*) { return -1; }
  virtual int OtherInputData(dravex_msghdr_t*, void*) { return -1; }

  dravex_devaddr_t input_addr;
  dravex_devaddr_t dio_addr;
  Device* input;
  Device* dio;
  int dio_in_use;
  int start_idx;
  int end_idx;  // -1: the last reading of each record
  int bits;
};

#endif
