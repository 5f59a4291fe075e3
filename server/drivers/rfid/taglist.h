// The tags a reader found in one cycle, as the rfid record the readers
// publish. The storage lives from one cycle to the next and only grows.
#ifndef DRAVEX_DRIVERS_RFID_TAGLIST_H
#define DRAVEX_DRIVERS_RFID_TAGLIST_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/message.h"

class Driver;

class RfidTagList {
 public:
  static constexpr size_t kGuidLength = 8;

  // Starts a cycle: no tag.
  void Clear() { count_ = 0; }
  size_t Count() const { return count_; }
  // Appends a tag of 8 identifier bytes, taken in the order given or in
  // reverse order.
  void Add(uint32_t type, const uint8_t* guid, bool reversed);
  // The record of the tags added since Clear, pointing into the list's
  // storage: valid until the next Add or Clear. Publish it with copy.
  dravex_rfid_data_t* Data();

 private:
  size_t count_ = 0;
  std::vector<dravex_rfid_tag_t> tags_;
  std::vector<std::array<uint8_t, kGuidLength>> guids_;
  dravex_rfid_data_t data_{};
};

// The readers implement none of the rfid requests (1 to 4): each is
// refused with a NACK of its subtype. 0 when hdr was one of them, -1 for
// anything else.
int RefuseRfidRequest(Driver* driver, QueuePointer& resp_queue, const dravex_msghdr_t* hdr);

#endif
