/*
 * Imitates three kinds of serial RFID reader behind pseudo-terminal peers, and gives tests two
 * helpers for the tags a driver publishes. One reader works in two steps, header then data, and
 * keeps a set of silenced tags; one recognises two fixed requests; one looks up text commands in a
 * table of answers. Each responder returns the number of bytes it used, or 0 to wait for more, and
 * runs under the mutex that the setters take.
 */
#include "dravex_test/rfid_emulators.h"

#include <algorithm>
#include <chrono>

#include "dravex/catalogue.h"

namespace dravex_test {

namespace {

// Appends the high byte first: 0x9000 goes out as 90 00.
void Word(Bytes* a, uint16_t w) {
  a->push_back((uint8_t)(w >> 8));
  a->push_back((uint8_t)w);
}

bool Begins(const Bytes& p, const Bytes& prefix) {
  return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

const Bytes kSelect = {0x02, 0x05, 0x22, 0x14, 0x00, 0x2A, 0x25};
const Bytes kWake = {0x02, 0x07, 0x20, 0x42, 0x04, 0x01, 0xFF, 0x26, 0x40};

}  // namespace

T0Coupler::T0Coupler(PtyPeer& dev) : dev_(dev) {
  dev_.SetResponder([this](const Bytes& p, Bytes* a) { return Respond(p, a); });
}

T0Coupler::~T0Coupler() { dev_.SetResponder({}); }

// Each 0x00 byte received takes one word from the front; once the queue is empty the answer is
// 0x6B00.
void T0Coupler::SyncAnswers(std::deque<uint16_t> words) {
  std::lock_guard<std::mutex> l(m_);
  sync_ = std::move(words);
}

void T0Coupler::Field(std::vector<Response> tags) {
  std::lock_guard<std::mutex> l(m_);
  tags_ = std::move(tags);
  // quiet_ holds indexes into tags_, which mean nothing once the list is replaced.
  quiet_.clear();
}

void T0Coupler::MaskedFinds(bool finds) {
  std::lock_guard<std::mutex> l(m_);
  masked_finds_ = finds;
}

void T0Coupler::IgnoreQuiet(bool ignore) {
  std::lock_guard<std::mutex> l(m_);
  ignore_quiet_ = ignore;
}

void T0Coupler::Silent(bool silent) {
  std::lock_guard<std::mutex> l(m_);
  silent_ = silent;
}

// Takes no lock itself; Command calls it with m_ already held by Respond.
std::vector<T0Coupler::Response> T0Coupler::Active() const {
  std::vector<Response> out;
  for (size_t i = 0; i < tags_.size(); ++i)
    if (!quiet_.count(i)) out.push_back(tags_[i]);
  return out;
}

// A command comes in two parts. The five header bytes are stored and answered with an echo of the
// second one; awaiting_ then makes the next call treat the input as data, as many bytes as the
// fifth header byte says, and pass it to Command.
size_t T0Coupler::Respond(const Bytes& p, Bytes* a) {
  std::lock_guard<std::mutex> l(m_);
  if (silent_) return p.size();
  if (awaiting_) {
    if (p.size() < header_[4]) return 0;
    Command(Bytes(p.begin(), p.begin() + header_[4]), a);
    awaiting_ = false;
    return header_[4];
  }
  if (p[0] == 0x00) {
    uint16_t w = 0x6B00;
    if (!sync_.empty()) {
      w = sync_.front();
      sync_.pop_front();
    }
    Word(a, w);
    return 1;
  }
  if (p[0] != 0x80) return 1;
  if (p.size() < 5) return 0;
  std::copy(p.begin(), p.begin() + 5, header_.begin());
  // This header has no data part. It fetches what the last search stored, and the response is
  // kept, so asking again gives the same bytes.
  if (header_[1] == 0xC0) {
    if (has_response_) {
      a->push_back(0xC0);
      a->insert(a->end(), response_.begin(), response_.end());
      Word(a, 0x9000);
    } else {
      Word(a, 0x6A82);
    }
    return 5;
  }
  a->push_back(header_[1]);
  awaiting_ = true;
  return 5;
}

// Acts on the stored header and the data, and ends in exactly one status word; commands it does
// not know also get 0x9000.
void T0Coupler::Command(const Bytes& data, Bytes* a) {
  uint8_t ins = header_[1], p1 = header_[2], p2 = header_[3];
  if (ins == 0xF4 && p1 == 0x40) {
    quiet_.clear();
  } else if (ins == 0xC2 && p1 == 0xF3) {
    std::vector<Response> active = Active();
    bool masked = p2 == 0x0A && header_[4] == 5;
    // A masked search succeeds or fails as MaskedFinds says, without comparing the mask with the
    // tags, but still needs one active tag.
    has_response_ = !active.empty() && (!masked || masked_finds_);
    if (!has_response_) return Word(a, 0x6A82);
    response_ = active[0];
    // Two active tags and no mask give 0x6982, several at once; with a mask, or with one tag left,
    // the answer is 0x9000. Either way the first active tag is stored for fetching.
    return Word(a, !masked && active.size() > 1 ? 0x6982 : 0x9000);
  } else if (ins == 0xC2 && p1 == 0xB3 && !ignore_quiet_ && data.size() == 10) {
    // The eight data bytes from offset 2 are compared with the same positions of each tag. A match
    // leaves the active list, so the next search reaches the tag after it.
    for (size_t i = 0; i < tags_.size(); ++i)
      if (std::equal(data.begin() + 2, data.end(), tags_[i].begin() + 2)) quiet_.insert(i);
  }
  Word(a, 0x9000);
}

FramedReader::FramedReader(PtyPeer& dev) : dev_(dev) {
  dev_.SetResponder([this](const Bytes& p, Bytes* a) { return Respond(p, a); });
}

FramedReader::~FramedReader() { dev_.SetResponder({}); }

// The length byte counts what follows it: code, data and two CRC bytes. With no data it is 3 and
// the frame has five bytes.
Bytes FramedReader::Frame(uint8_t code, const Bytes& data) {
  Bytes f = {0x02, (uint8_t)(data.size() + 3), code};
  f.insert(f.end(), data.begin(), data.end());
  uint16_t crc = 0;
  // The CRC starts at zero, covers everything from the length byte on, not the leading 0x02, and
  // is appended high byte first.
  for (size_t i = 1; i < f.size(); ++i) {
    crc ^= f[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
  }
  Word(&f, crc);
  return f;
}

void FramedReader::Responses(const Bytes& bytes) {
  std::lock_guard<std::mutex> l(m_);
  responses_ = bytes;
}

void FramedReader::Silent(bool silent) {
  std::lock_guard<std::mutex> l(m_);
  silent_ = silent;
}

// Requests are matched byte for byte. A 0x02 that matches neither waits until nine bytes are
// pending, the longer request's size; after that, bytes are dropped one at a time to find the next
// start.
size_t FramedReader::Respond(const Bytes& p, Bytes* a) {
  std::lock_guard<std::mutex> l(m_);
  if (Begins(p, kSelect)) {
    if (!silent_) *a = responses_;
    return kSelect.size();
  }
  if (Begins(p, kWake)) {
    if (!silent_) *a = Frame(0x42, {});
    return kWake.size();
  }
  // The start of a request still coming.
  if (p[0] == 0x02 && p.size() < kWake.size()) return 0;
  return 1;
}

TextReader::Answer TextReader::Text(const std::string& text, int check) {
  Answer a;
  a.text = text;
  a.check = check;
  return a;
}

TextReader::Answer TextReader::Silence() {
  Answer a;
  a.silent = true;
  return a;
}

TextReader::Answer TextReader::Raw(const Bytes& raw) {
  Answer a;
  a.raw = raw;
  return a;
}

// The last byte is the XOR of all the others, both delimiters included: for "6C20" it is 0x76.
Bytes TextReader::Framed(const std::string& text) {
  Bytes f = {0x02};
  uint8_t check = 0x02 ^ 0x03;
  for (char c : text) {
    f.push_back((uint8_t)c);
    check ^= (uint8_t)c;
  }
  f.push_back(0x03);
  f.push_back(check);
  return f;
}

TextReader::TextReader(PtyPeer& dev) : dev_(dev) {
  answers_["6C20"] = Text("6C20");
  answers_["6C21"] = Text("6C210000");
  // The computed check byte for this text would be 0x03; the 5 replaces it.
  answers_["1003"] = Text("1003", 5);
  answers_["1002"] = Text("1002");
  dev_.SetResponder([this](const Bytes& p, Bytes* a) { return Respond(p, a); });
}

TextReader::~TextReader() { dev_.SetResponder({}); }

void TextReader::Set(const std::string& key, Answer a) {
  std::lock_guard<std::mutex> l(m_);
  answers_[key] = std::move(a);
}

std::vector<std::string> TextReader::Commands() {
  std::lock_guard<std::mutex> l(m_);
  return commands_;
}

int TextReader::Count(const std::string& prefix) {
  auto c = Commands();
  return (int)std::count_if(c.begin(), c.end(),
                            [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

size_t TextReader::Respond(const Bytes& p, Bytes* a) {
  if (p[0] != 0x02) return 1;
  auto etx = std::find(p.begin(), p.end(), 0x03);
  // The check byte after the 0x03 must have arrived too, as it is consumed with the frame, but its
  // value is not tested.
  if (etx == p.end() || etx + 1 == p.end()) return 0;
  std::string text(p.begin() + 1, etx);
  std::lock_guard<std::mutex> l(m_);
  commands_.push_back(text);
  // The longest key that begins the command.
  const Answer* best = nullptr;
  // Starting at 0 and comparing with >= lets an empty key serve as a fallback for every command,
  // while a longer match still replaces it.
  size_t best_len = 0;
  for (auto& [key, answer] : answers_)
    if (text.rfind(key, 0) == 0 && key.size() >= best_len) {
      best = &answer;
      best_len = key.size();
    }
  if (best && !best->silent) {
    // The 0x06 goes ahead of raw answers as well; only a silent answer or an unknown command
    // leaves it out.
    a->push_back(0x06);
    if (!best->raw.empty()) {
      a->insert(a->end(), best->raw.begin(), best->raw.end());
    } else {
      Bytes f = Framed(best->text);
      if (best->check >= 0) f.back() = (uint8_t)best->check;
      a->insert(a->end(), f.begin(), f.end());
    }
  }
  return (size_t)(etx - p.begin()) + 2;
}

std::vector<RfidTag> RfidTagsOf(Message& m) {
  auto* d = static_cast<dravex_rfid_data_t*>(m.GetPayload());
  std::vector<RfidTag> out;
  // A message without a payload gives an empty list.
  for (uint32_t i = 0; d && i < d->tags_count; ++i)
    out.push_back({d->tags[i].type, Bytes(d->tags[i].guid, d->tags[i].guid + d->tags[i].guid_count)});
  return out;
}

// Succeeds only on a message whose tags equal want in number, order and content. A single wait can
// last a second, so the call may overrun timeout by about that much. On failure last holds the
// tags of the latest message, if one came.
bool WaitRfidTags(TestClient& c, dravex_devaddr_t rfid, const std::vector<RfidTag>& want,
                  std::vector<RfidTag>* last, double timeout) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < end) {
    MessagePtr m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, rfid, 1.0);
    if (!m) continue;
    std::vector<RfidTag> got = RfidTagsOf(*m);
    if (last) *last = got;
    if (got == want) return true;
  }
  return false;
}

}  // namespace dravex_test
