/*
 * Collects the tags of a cycle in two vectors that grow in step, one of records and one of
 * identifier bytes, and links them only when the list is handed out for publishing. A slot below
 * the vectors' size is reused rather than allocated again. The file also holds the shared answer
 * of drivers that support no RFID request.
 */
#include "taglist.h"

#include "dravex/driver.h"

// guid must point to kGuidLength bytes, which are copied. With reversed set, the last byte is
// stored first.
void RfidTagList::Add(uint32_t type, const uint8_t* guid, bool reversed) {
  if (count_ == tags_.size()) {
    tags_.emplace_back();
    guids_.emplace_back();
  }
  std::array<uint8_t, kGuidLength>& g = guids_[count_];
  for (size_t i = 0; i < kGuidLength; ++i) g[i] = reversed ? guid[kGuidLength - 1 - i] : guid[i];
  tags_[count_].type = type;
  ++count_;
}

// The result points into this object, so it holds only until the list next changes.
dravex_rfid_data_t* RfidTagList::Data() {
  // The guid pointers are set here: guids_ may have moved since the tags
  // were added.
  for (size_t i = 0; i < count_; ++i) {
    tags_[i].guid_count = kGuidLength;
    tags_[i].guid = guids_[i].data();
  }
  data_.tags_count = (uint32_t)count_;
  data_.tags = count_ ? tags_.data() : nullptr;
  return &data_;
}

// Answers a request from the POWER to LOCKTAG range with a NACK and returns 0. Anything else gets
// -1 and no answer from here.
int RefuseRfidRequest(Driver* driver, QueuePointer& resp_queue, const dravex_msghdr_t* hdr) {
  if (hdr->type != DRAVEX_MSGTYPE_REQ || hdr->subtype < DRAVEX_RFID_REQ_POWER ||
      hdr->subtype > DRAVEX_RFID_REQ_LOCKTAG)
    return -1;
  driver->Publish(driver->provided_addr, resp_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
  return 0;
}
