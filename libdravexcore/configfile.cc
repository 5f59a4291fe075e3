// The configuration file: a small hand-written lexer and parser for the
// syntax of docs/configuration.md, and the typed reads drivers make on it.
//
// A loaded configuration never changes shape: sections, keys and values sit
// in vectors that are filled once by Load, so pointers handed out by
// ReadString, ReadFilename and ReadDeviceAddrList stay valid for the life of
// the ConfigFile. Only the "used" marks and lazily computed caches (resolved
// file names and hosts) change afterwards. Not thread-safe: drivers read
// their sections from the main thread while they are constructed.
#include "dravex/configfile.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dravex/dravex.h"
#include "dravex/error.h"

namespace {

// A device address as written: [key:][host:][port:]interface:index.
struct Address {
  std::string key;    // empty: no label
  std::string host;   // empty: the default host
  unsigned port = 0;  // 0: the default port
  std::string interf;
  unsigned index = 0;
};

// One value as written, with its line for later error messages. Typed reads parse text anew on
// each call; the other fields cache what is derived from it.
struct Value {
  std::string text;
  int line = 0;
  // ReadFilename's answer, computed on first use.
  bool resolved_set = false;
  std::string resolved;
  // Entries of "provides" and "requires", parsed by Load.
  bool is_addr = false;
  Address addr;
  bool host_set = false;
  uint32_t host = 0;
};

// A plain value gives one element in values, a tuple as many as it lists, so "[]" makes a key that
// exists without values. ConfigFileImpl::Find sets used and WarnUnused reads it.
struct Key {
  std::string name;
  int line = 0;
  std::vector<Value> values;
  bool used = false;
};

struct Section {
  std::string type;
  int line = 0;
  std::vector<Key> keys;
};

const size_t kMaxFileSize = 16u << 20;

bool IsListKey(const std::string& name) {
  return name == "provides" || name == "requires";
}

bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  // Compares with ASCII ranges, so the locale plays no part and bytes above 0x7F are refused.
  // Digits count from the second character on: "a1" passes, "1a" does not.
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!alpha && !(digit && i > 0)) return false;
  }
  return true;
}

bool IsDigits(const std::string& s);

// A key name: an identifier, or an identifier with an index ("color[2]").
bool IsKeyName(const std::string& s) {
  size_t open = s.find('[');
  if (open == std::string::npos) return IsIdentifier(s);
  // For "color[2]" open is 5 and the size 8, so the index is the 8 - 5 - 2 = 1 character "2". An
  // empty index, as in "color[]", fails in IsDigits.
  return s.back() == ']' && IsIdentifier(s.substr(0, open)) &&
         IsDigits(s.substr(open + 1, s.size() - open - 2));
}

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits only, at most max.
bool ParseUnsigned(const std::string& s, unsigned max, unsigned* out) {
  // Ten digits give at most 9999999999, which fits unsigned long long, so strtoull cannot overflow
  // and the comparison with max is reliable. Leading zeros count towards the ten.
  if (!IsDigits(s) || s.size() > 10) return false;
  unsigned long long v = strtoull(s.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = (unsigned)v;
  return true;
}

bool ParseInt(const std::string& s, int* out) {
  const char* p = s.c_str();
  // strtol would skip leading white space by itself; a quoted " 5" is refused here instead.
  if (*p == '\0' || isspace((unsigned char)*p)) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  // Where long has 64 bits, 3000000000 raises no ERANGE, so the 32-bit limits are tested as well.
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return false;
  *out = (int)v;
  return true;
}

bool ParseDouble(const std::string& s, double* out) {
  const char* p = s.c_str();
  if (*p == '\0' || isspace((unsigned char)*p)) return false;
  char* end = nullptr;
  errno = 0;
  // Overflow needs no errno test: "1e999" comes back infinite and isfinite refuses it. A number
  // too small to represent is accepted as the tiny value or zero that strtod returns.
  double v = strtod(p, &end);
  // Finite decimal numbers only: no "nan", "inf" or hexadecimal floats.
  if (*end != '\0' || !isfinite(v) || strpbrk(p, "xX") != nullptr)
    return false;
  *out = v;
  return true;
}

// Angles are written in degrees and read in radians.
bool ParseDegrees(const std::string& s, double* out) {
  // out serves as scratch space: "180" is stored as 180 and then becomes 180 * pi / 180, about
  // 3.14159.
  if (!ParseDouble(s, out)) return false;
  *out = *out * M_PI / 180.0;
  return true;
}

// Case is ignored, so "Yes" and "TRUE" are both true. The comma expressions store the meaning in
// out and then return true, which only says that the word was recognised.
bool ParseBool(const std::string& s, bool* out) {
  static const char* const truths[] = {"1", "true", "yes"};
  static const char* const lies[] = {"0", "false", "no"};
  for (const char* t : truths)
    if (strcasecmp(s.c_str(), t) == 0) return *out = true, true;
  for (const char* f : lies)
    if (strcasecmp(s.c_str(), f) == 0) return *out = false, true;
  return false;
}

// Splits an address into its fields. The last two are interface and index;
// a numeric field before them is the port, the field before the port the
// host and a field before that the key. Without a port, one leading field
// is a key and two are key and host.
bool ParseAddress(const std::string& text, Address* a, std::string* err) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    // Empty fields are kept: "a::b" splits into "a", "" and "b", and the check after the loop
    // refuses it. Text without a colon gives a single field.
    size_t colon = text.find(':', start);
    f.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (f.size() < 2) {
    *err = "device address \"" + text + "\" is not of the form [key:][host:][port:]interface:index";
    return false;
  }
  for (const std::string& field : f) {
    if (field.empty()) {
      *err = "device address \"" + text + "\" has an empty field";
      return false;
    }
  }
  size_t n = f.size();
  // The limit is 16 bits because Resolve stores the index as uint16_t.
  if (!ParseUnsigned(f[n - 1], 0xFFFF, &a->index)) {
    *err = "index \"" + f[n - 1] + "\" of device address \"" + text +
           "\" is not a number from 0 to 65535";
    return false;
  }
  a->interf = f[n - 2];
  // For "front:robot:6665:laser:0" this holds front, robot and 6665. Port, host and key are then
  // popped from the back in that order, and anything left over is an error.
  std::vector<std::string> lead(f.begin(), f.end() - 2);
  if (!lead.empty() && IsDigits(lead.back())) {
    // A written 0 is refused because 0 in Address means that no port was given.
    if (!ParseUnsigned(lead.back(), 0xFFFF, &a->port) || a->port == 0) {
      *err = "port \"" + lead.back() + "\" of device address \"" + text +
             "\" is not a number from 1 to 65535";
      return false;
    }
    lead.pop_back();
    if (!lead.empty()) {
      a->host = lead.back();
      lead.pop_back();
    }
    if (!lead.empty()) {
      a->key = lead.back();
      lead.pop_back();
    }
  } else if (lead.size() == 1) {
    // The port changes the role of a word: "front:laser:0" has the key front, but
    // "front:6665:laser:0" has the host front.
    a->key = lead[0];
    lead.clear();
  } else if (lead.size() == 2) {
    a->key = lead[0];
    a->host = lead[1];
    lead.clear();
  }
  // Reached with more than key and host besides the port, as in "a:b:c:laser:0", where c is no
  // port and three fields remain.
  if (!lead.empty()) {
    *err = "device address \"" + text + "\" has too many fields";
    return false;
  }
  return true;
}

// The interface code of a name in the interface table, or -1.
int InterfaceCode(const std::string& name) {
  // Done on each lookup, so callers need not prepare the table first.
  itable_init();
  int code = str_to_interf(name.c_str());
  return code == DRAVEX_NOINTERF_CODE ? -1 : code;
}

// Turns text into sections; the first error is printed and ends the parse.
class Parser {
 public:
  // Keeps pointers into text, not a copy, so the buffer must outlive Run. The scan is bounded by
  // len and needs no terminating NUL.
  Parser(const char* text, size_t len, const std::string& file)
      : p_(text), end_(text + len), file_(file) {}

  // Assigns out only after the whole text has been accepted; on false it is left as it was.
  bool Run(std::vector<Section>* out);

 private:
  // Line ends are tokens because they end a statement. Blanks, carriage returns and comments
  // produce none.
  enum Tok { kEnd, kNewline, kWord, kString, kEquals, kOpen, kClose, kOpenTuple,
             kCloseTuple, kComma };

  bool Next();
  // Makes the following Next return the current token again, with tok_, text_ and tok_line_
  // unchanged. It is a flag, so only one token can be given back.
  void PushBack() { pushed_ = true; }
  bool ParseKey(Section* s, const std::string& name, int line);
  bool EndOfStatement(const char* what, const std::string& name);
  std::string Describe() const;
  void Error(int line, const char* fmt, ...)
#ifdef __GNUC__
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  const char* p_;
  const char* end_;
  std::string file_;
  int line_ = 1;
  bool pushed_ = false;
  Tok tok_ = kEnd;
  std::string text_;
  int tok_line_ = 1;
};

void Parser::Error(int line, const char* fmt, ...) {
  // A message over 511 characters is cut; file name and line are added outside this buffer and
  // stay whole.
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  DRAVEX_ERROR("error   : %s:%d: %s\n", file_.c_str(), line, msg);
}

// Describes the current token, so it has to be called before Next replaces it.
std::string Parser::Describe() const {
  switch (tok_) {
    case kEnd: return "end of file";
    case kNewline: return "end of line";
    case kWord: return "\"" + text_ + "\"";
    case kString: return "string \"" + text_ + "\"";
    case kEquals: return "'='";
    case kOpen: return "'{'";
    case kClose: return "'}'";
    case kOpenTuple: return "'['";
    case kCloseTuple: return "']'";
    case kComma: return "','";
  }
  return "?";
}

// NUL counts as a control character, inside strings and outside, so no token text contains one and
// c_str() shows it whole.
static bool IsControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

// The first comparison also covers NUL, which strchr would otherwise find at the end of its list.
// Bytes from 0x80 up belong to words, so UTF-8 text needs no quotes.
static bool EndsWord(unsigned char c) {
  return c <= ' ' || c == 0x7f || strchr("#={}[],\"", c) != nullptr;
}

// Reads the next token into tok_, text_ and tok_line_. False after a lexical
// error has been printed.
bool Parser::Next() {
  if (pushed_) {
    pushed_ = false;
    return true;
  }
  for (;;) {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) p_++;
    // The comment is skipped up to its newline but not over it, so "a = 1 # note" still gets the
    // token that ends the statement.
    if (p_ < end_ && *p_ == '#') {
      while (p_ < end_ && *p_ != '\n') p_++;
      continue;
    }
    break;
  }
  text_.clear();
  // Taken before the token is consumed, so a newline token carries the number of the line it ends.
  tok_line_ = line_;
  if (p_ >= end_) {
    tok_ = kEnd;
    return true;
  }
  unsigned char c = (unsigned char)*p_;
  switch (c) {
    case '\n': p_++; line_++; tok_ = kNewline; return true;
    case '=': p_++; tok_ = kEquals; return true;
    case '{': p_++; tok_ = kOpen; return true;
    case '}': p_++; tok_ = kClose; return true;
    case '[': p_++; tok_ = kOpenTuple; return true;
    case ']': p_++; tok_ = kCloseTuple; return true;
    case ',': p_++; tok_ = kComma; return true;
    default: break;
  }
  if (c == '"') {
    p_++;
    for (;;) {
      // A string cannot span lines; a line break inside one has to be written as \n.
      if (p_ >= end_ || *p_ == '\n') {
        Error(tok_line_, "unterminated string");
        return false;
      }
      unsigned char s = (unsigned char)*p_++;
      if (s == '"') break;
      if (s == '\\') {
        // A backslash as the last byte of the text yields NUL here and ends in the default case,
        // without reading past the end.
        char e = p_ < end_ ? *p_++ : '\0';
        switch (e) {
          case '\\': text_ += '\\'; break;
          case '"': text_ += '"'; break;
          case 'n': text_ += '\n'; break;
          case 't': text_ += '\t'; break;
          default:
            Error(tok_line_, "unknown escape sequence in string (use \\\\, \\\", \\n or \\t)");
            return false;
        }
        continue;
      }
      // IsControl lets a carriage return through because it is a blank outside strings; inside one
      // it is refused. A raw tab is kept.
      if (IsControl(s) || s == '\r') {
        Error(tok_line_, "control character 0x%02x in string", s);
        return false;
      }
      text_ += (char)s;
    }
    tok_ = kString;
    return true;
  }
  // Must come before the word loop: EndsWord holds for these characters, so the loop would take
  // nothing and return an empty word without moving on.
  if (IsControl(c)) {
    Error(tok_line_, "unexpected control character 0x%02x", c);
    return false;
  }
  while (p_ < end_ && !EndsWord((unsigned char)*p_)) text_ += *p_++;
  tok_ = kWord;
  return true;
}

// After a value or a closing brace: the line must end (a '}' may close the
// block on the same line).
bool Parser::EndOfStatement(const char* what, const std::string& name) {
  // A newline is consumed, while a '}' or the end of the file is left for Run, which closes the
  // block or reports it as open. Two keys on one line, as in "a = 1 b = 2", are refused.
  if (!Next()) return false;
  if (tok_ == kNewline || tok_ == kEnd) {
    if (tok_ == kEnd) PushBack();
    return true;
  }
  if (tok_ == kClose) {
    PushBack();
    return true;
  }
  Error(tok_line_, "unexpected %s after %s%s", Describe().c_str(), what, name.c_str());
  return false;
}

bool Parser::ParseKey(Section* s, const std::string& name, int line) {
  if (!IsKeyName(name)) {
    Error(line, "invalid key name \"%s\" (letters, digits and '_', not starting with a digit, "
          "with an optional index as in \"color[2]\")",
          name.c_str());
    return false;
  }
  // Looks in this section only, so another block may use the same key. Indexed names are compared
  // as spelled: "color[1]" and "color[01]" are two keys.
  for (const Key& k : s->keys) {
    if (k.name == name) {
      Error(line, "key \"%s\" is set twice (first at line %d)", name.c_str(), k.line);
      return false;
    }
  }
  Key key;
  key.name = name;
  key.line = line;
  if (!Next()) return false;
  if (tok_ == kWord || tok_ == kString) {
    Value v;
    v.text = text_;
    v.line = tok_line_;
    key.values.push_back(std::move(v));
  } else if (tok_ == kOpenTuple) {
    int open_line = tok_line_;
    // True when an element stands before the current position, which makes a comma legal. Commas
    // are optional and one may trail: "[1 2]", "[1, 2]" and "[1, 2,]" all hold two values, but "[,
    // 1]" and "[1,, 2]" are errors.
    bool after_value = false;
    for (;;) {
      if (!Next()) return false;
      if (tok_ == kCloseTuple) break;
      // Leaves after_value alone, so the comma after an element may stand on the next line.
      if (tok_ == kNewline) continue;
      if (tok_ == kComma) {
        if (!after_value) {
          Error(tok_line_, "empty element in the tuple of key \"%s\"", name.c_str());
          return false;
        }
        after_value = false;
        continue;
      }
      if (tok_ == kWord || tok_ == kString) {
        Value v;
        v.text = text_;
        v.line = tok_line_;
        key.values.push_back(std::move(v));
        after_value = true;
        continue;
      }
      if (tok_ == kEnd) {
        // Names the line of the '[', since the end of the file says nothing about where the tuple
        // began.
        Error(open_line, "the tuple of key \"%s\" is never closed with ']'", name.c_str());
        return false;
      }
      Error(tok_line_, "unexpected %s in the tuple of key \"%s\"", Describe().c_str(),
            name.c_str());
      return false;
    }
  } else {
    if (tok_ == kNewline || tok_ == kEnd || tok_ == kClose)
      Error(line, "key \"%s\" has no value", name.c_str());
    else
      Error(tok_line_, "unexpected %s after \"%s =\"", Describe().c_str(), name.c_str());
    return false;
  }
  if (!EndOfStatement("the value of ", name)) return false;
  s->keys.push_back(std::move(key));
  return true;
}

bool Parser::Run(std::vector<Section>* out) {
  // Section 0 is the global one, present even for an empty file. Blocks follow from 1 in file
  // order, and keys before, between or after them go to section 0.
  std::vector<Section> sections(1);
  sections[0].type = "global";
  size_t cur = 0;  // index of the open block, 0 outside blocks
  for (;;) {
    if (!Next()) return false;
    if (tok_ == kEnd) {
      if (cur != 0) {
        Error(sections[cur].line, "the %s block opened here is never closed with '}'",
              sections[cur].type.c_str());
        return false;
      }
      break;
    }
    if (tok_ == kNewline) continue;
    if (tok_ == kClose) {
      if (cur == 0) {
        Error(tok_line_, "'}' without an open block");
        return false;
      }
      cur = 0;
      if (!EndOfStatement("", "'}'")) return false;
      // EndOfStatement accepts a second '}' as the end of the line, but here no block is left for
      // it to close. Another token is given back to the main loop.
      if (!Next()) return false;
      if (tok_ == kClose) {
        Error(tok_line_, "'}' without an open block");
        return false;
      }
      PushBack();
      continue;
    }
    if (tok_ != kWord) {
      Error(tok_line_, "expected a key or a block, found %s", Describe().c_str());
      return false;
    }
    // Copied because the next call of Next clears text_.
    std::string name = text_;
    int line = tok_line_;
    if (!Next()) return false;
    if (tok_ == kOpenTuple) {
      // An indexed key: name[N] = value.
      std::string index;
      // The steps expect the number, ']' and '=' in turn. The loop leaves tok_ at '=', so an
      // indexed key continues in the same branch as a plain one. The name is joined again without
      // blanks: "color [2]" is stored as "color[2]".
      for (int step = 0; step < 3; step++) {
        if (!Next()) return false;
        bool fits = step == 0 ? tok_ == kWord && IsDigits(text_)
                              : tok_ == (step == 1 ? kCloseTuple : kEquals);
        if (!fits) {
          Error(line, "expected \"%s[<number>] = <value>\"", name.c_str());
          return false;
        }
        if (step == 0) index = text_;
      }
      name += "[" + index + "]";
    }
    if (tok_ == kEquals) {
      // The pointer into sections holds during the call because ParseKey adds keys but no
      // sections.
      if (!ParseKey(&sections[cur], name, line)) return false;
    } else if (tok_ == kOpen) {
      if (cur != 0) {
        Error(line, "blocks cannot be nested (the %s block opened at line %d is still open)",
              sections[cur].type.c_str(), sections[cur].line);
        return false;
      }
      if (name != "driver" && name != "interface") {
        Error(line, "unknown block type \"%s\" (expected driver or interface)", name.c_str());
        return false;
      }
      Section s;
      s.type = name;
      s.line = line;
      sections.push_back(std::move(s));
      // An index, not a pointer, because a later push_back may move the sections. No line end is
      // demanded after '{', so "driver { a = 1 }" fits on one line.
      cur = sections.size() - 1;
    } else {
      Error(tok_line_, "expected '=' or '{' after \"%s\", found %s", name.c_str(),
            Describe().c_str());
      return false;
    }
  }
  *out = std::move(sections);
  return true;
}

}  // namespace

// The state behind ConfigFile: the parsed sections, the defaults for addresses and the cached
// default host. Reads by key reach the values through Find, which marks the key as used.
class ConfigFileImpl {
 public:
  std::string default_host;
  unsigned default_port = DRAVEX_PORTNUM;
  bool loaded = false;
  std::string filename;
  std::string directory = ".";
  std::vector<Section> sections;
  bool default_host_set = false;
  uint32_t default_host_addr = 0;

  // An empty global section exists before any load, so reads of section 0 already work and return
  // their defaults.
  ConfigFileImpl() : sections(1) { sections[0].type = "global"; }

  bool Parse(const char* text, size_t len, const std::string& name);
  bool CheckAddresses();
  Key* Find(int section, const char* key);
  Value* Get(int section, const char* key, int i);
  // A typed read: the default when the value is absent or malformed (with an
  // error naming file, line and key in the second case).
  template <typename T>
  T Typed(int section, const char* key, int i, T def, bool (*parse)(const std::string&, T*),
          const char* what) {
    const Value* v = Get(section, key, i);
    // Left unset until parse succeeds, and returned only then. A missing value gives def silently,
    // while Get has already reported a wrong number of values.
    T out;
    if (!v) return def;
    if (!parse(v->text, &out)) {
      DRAVEX_ERROR("error   : %s:%d: value \"%s\" of key \"%s\" is not %s; using the default\n",
                   filename.c_str(), v->line, v->text.c_str(), key, what);
      return def;
    }
    return out;
  }
  int EntryCode(const Value& v);
  bool Resolve(Value* v, dravex_devaddr_t* out);
};

bool ConfigFileImpl::Parse(const char* text, size_t len, const std::string& name) {
  // Only a successful load sets loaded, so another attempt is allowed after a failed one.
  if (loaded) {
    DRAVEX_ERROR("error   : %s: a configuration (%s) is already loaded\n", name.c_str(),
                 filename.c_str());
    return false;
  }
  std::vector<Section> parsed;
  Parser parser(text, len, name);
  // Set before the checks because the messages of CheckAddresses use it. It keeps the name after a
  // failure too.
  filename = name;
  if (!parser.Run(&parsed)) return false;
  // CheckAddresses works on the member, so the sections move in first. If an address is bad they
  // are replaced by one empty global section, and no read sees a half-checked file.
  sections = std::move(parsed);
  if (!CheckAddresses()) {
    sections.assign(1, Section());
    sections[0].type = "global";
    return false;
  }
  loaded = true;
  return true;
}

// Parses every "provides" and "requires" entry. Interface names must be in
// the interface table or declared by an interface block of this file (those
// enter the table later, when the interface blocks are parsed).
bool ConfigFileImpl::CheckAddresses() {
  // Collected in a pass of its own, so an interface block may stand below the driver block that
  // names it.
  std::vector<std::string> declared;
  for (const Section& s : sections) {
    if (s.type != "interface") continue;
    for (const Key& k : s.keys)
      if (k.name == "name" && k.values.size() == 1) declared.push_back(k.values[0].text);
  }
  for (Section& s : sections) {
    for (Key& k : s.keys) {
      if (!IsListKey(k.name)) continue;
      for (Value& v : k.values) {
        std::string err;
        if (!ParseAddress(v.text, &v.addr, &err)) {
          DRAVEX_ERROR("error   : %s:%d: %s\n", filename.c_str(), v.line, err.c_str());
          return false;
        }
        bool known = InterfaceCode(v.addr.interf) >= 0;
        for (const std::string& d : declared) known = known || d == v.addr.interf;
        if (!known) {
          DRAVEX_ERROR("error   : %s:%d: unknown interface \"%s\" in device address \"%s\"\n",
                       filename.c_str(), v.line, v.addr.interf.c_str(), v.text.c_str());
          return false;
        }
        // Tells the address reads that addr is filled in: ReadDeviceAddr passes over a value
        // without this mark, ReadDeviceAddrList fails on it.
        v.is_addr = true;
      }
    }
  }
  return true;
}

// The mark is set when the key is found, so a key counts as read even if its value is malformed. A
// null key or a section out of range finds nothing.
Key* ConfigFileImpl::Find(int section, const char* key) {
  if (section < 0 || (size_t)section >= sections.size() || !key) return nullptr;
  for (Key& k : sections[(size_t)section].keys) {
    if (k.name == key) {
      k.used = true;
      return &k;
    }
  }
  return nullptr;
}

// Value i of a key, or with i = -1 its one value (an error when it holds
// another number of values). NULL when there is none.
Value* ConfigFileImpl::Get(int section, const char* key, int i) {
  Key* k = Find(section, key);
  if (!k) return nullptr;
  // An index past the end is no error, it just gives the caller's default. A plain value acts as a
  // tuple of one, so i = 0 returns it.
  if (i >= 0) return (size_t)i < k->values.size() ? &k->values[(size_t)i] : nullptr;
  if (k->values.size() != 1) {
    DRAVEX_ERROR("error   : %s:%d: key \"%s\" holds %zu values where one is expected; "
                 "using the default\n",
                 filename.c_str(), k->line, k->name.c_str(), k->values.size());
    return nullptr;
  }
  return &k->values[0];
}

// The code is looked up at each use, not stored at load time, because a name declared by an
// interface block may enter the table only later. If it is still missing, the error appears here.
int ConfigFileImpl::EntryCode(const Value& v) {
  int code = InterfaceCode(v.addr.interf);
  if (code < 0)
    DRAVEX_ERROR("error   : %s:%d: unknown interface \"%s\" in device address \"%s\"\n",
                 filename.c_str(), v.line, v.addr.interf.c_str(), v.text.c_str());
  return code;
}

// Fills a device address from an entry, resolving its host once.
bool ConfigFileImpl::Resolve(Value* v, dravex_devaddr_t* out) {
  int code = EntryCode(*v);
  if (code < 0) return false;
  uint32_t host;
  if (!v->addr.host.empty()) {
    // Only success is cached; a failed lookup is reported and tried again at the next read.
    if (!v->host_set) {
      if (hostname_to_packedaddr(&v->host, v->addr.host.c_str()) != 0) {
        DRAVEX_ERROR("error   : %s:%d: cannot resolve host \"%s\" of device address \"%s\"\n",
                     filename.c_str(), v->line, v->addr.host.c_str(), v->text.c_str());
        return false;
      }
      v->host_set = true;
    }
    host = v->host;
  } else {
    // One cached answer serves all entries without a host, and it is looked up only when the first
    // such entry is resolved.
    if (!default_host_set) {
      if (hostname_to_packedaddr(&default_host_addr, default_host.c_str()) != 0) {
        DRAVEX_ERROR("error   : %s:%d: cannot resolve the default host \"%s\"\n",
                     filename.c_str(), v->line, default_host.c_str());
        return false;
      }
      default_host_set = true;
    }
    host = default_host_addr;
  }
  out->host = host;
  out->robot = v->addr.port ? v->addr.port : default_port;
  out->interf = (uint16_t)code;
  // ParseAddress limited the index to 65535, so the cast loses nothing. out is written only after
  // every step has succeeded.
  out->index = (uint16_t)v->addr.index;
  return true;
}

ConfigFile::ConfigFile(const char* default_host, unsigned default_port)
    : impl_(new ConfigFileImpl) {
  // The string is copied, so the caller's need not live on.
  impl_->default_host = default_host ? default_host : "localhost";
  impl_->default_port = default_port;
}

ConfigFile::~ConfigFile() { delete impl_; }

bool ConfigFile::Load(const char* path) {
  if (!path) return false;
  FILE* f = fopen(path, "rb");
  if (!f) {
    DRAVEX_ERROR("error   : %s: cannot open the configuration file: %s\n", path,
                 strerror(errno));
    return false;
  }
  std::string text;
  char buf[8192];
  size_t n;
  bool too_large = false;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Tested while reading, so an endless file stops soon after 16 MiB instead of filling the
    // memory.
    if (text.size() > kMaxFileSize) {
      too_large = true;
      break;
    }
  }
  bool failed = ferror(f) != 0;
  // Saved now because fclose may change errno.
  int err = errno;
  fclose(f);
  if (failed) {
    DRAVEX_ERROR("error   : %s: cannot read the configuration file: %s\n", path, strerror(err));
    return false;
  }
  if (too_large) {
    DRAVEX_ERROR("error   : %s: the configuration file is larger than %zu bytes\n", path,
                 kMaxFileSize);
    return false;
  }
  if (!impl_->Parse(text.data(), text.size(), path)) return false;
  // The base for relative names in ReadFilename: "conf/a.cfg" gives "conf", "/a.cfg" gives "/" and
  // "a.cfg" gives ".".
  const char* slash = strrchr(path, '/');
  if (!slash)
    impl_->directory = ".";
  else if (slash == path)
    impl_->directory = "/";
  else
    impl_->directory.assign(path, (size_t)(slash - path));
  return true;
}

bool ConfigFile::LoadText(const char* text, const char* name) {
  if (!text) return false;
  if (!impl_->Parse(text, strlen(text), name ? name : "<text>")) return false;
  // Text has no file of its own, so relative names refer to the working directory.
  impl_->directory = ".";
  return true;
}

// To be called after the drivers have made their reads, since a key read later is still reported.
// Checking addresses at load time does not mark a list as used.
void ConfigFile::WarnUnused() {
  for (size_t s = 0; s < impl_->sections.size(); s++) {
    const Section& sec = impl_->sections[s];
    for (const Key& k : sec.keys) {
      if (k.used) continue;
      DRAVEX_WARN("warning : %s:%d: key \"%s\" in section %zu (%s) was never read\n",
                  impl_->filename.c_str(), k.line, k.name.c_str(), s, sec.type.c_str());
    }
  }
}

// Includes the global section: a file with two blocks gives 3.
int ConfigFile::GetSectionCount() const { return (int)impl_->sections.size(); }

const char* ConfigFile::GetSectionType(int section) const {
  if (section < 0 || (size_t)section >= impl_->sections.size()) return nullptr;
  return impl_->sections[(size_t)section].type.c_str();
}

// The global section gives 0, a section that does not exist -1.
int ConfigFile::GetSectionLine(int section) const {
  if (section < 0 || (size_t)section >= impl_->sections.size()) return -1;
  return impl_->sections[(size_t)section].line;
}

const char* ConfigFile::GetFilename() const { return impl_->filename.c_str(); }
const char* ConfigFile::GetDirectory() const { return impl_->directory.c_str(); }
const char* ConfigFile::GetDefaultHost() const { return impl_->default_host.c_str(); }
unsigned ConfigFile::GetDefaultPort() const { return impl_->default_port; }

int ConfigFile::ReadDeviceAddr(dravex_devaddr_t* addr, int section, const char* list,
                               int interf, int index, const char* key) {
  if (!addr || !list) return -1;
  // Takes the first entry that fits; an interf of 0 or less and a negative index fit any entry.
  // The result is 0, or -1 with addr untouched.
  Key* k = impl_->Find(section, list);
  if (!k) return -1;
  // Without a key an unlabelled entry is preferred, then any entry.
  for (int pass = 0; pass < 2; pass++) {
    // A given key is compared exactly in the first pass, so a second would find nothing new.
    if (pass == 1 && key) break;
    for (Value& v : k->values) {
      if (!v.is_addr) continue;
      // Without a key, the first pass skips labelled entries (false != true) and the second skips
      // unlabelled ones (true != false).
      if (key ? v.addr.key != key : v.addr.key.empty() != (pass == 0)) continue;
      if (index >= 0 && v.addr.index != (unsigned)index) continue;
      int code = impl_->EntryCode(v);
      if (code < 0) continue;
      if (interf > 0 && code != interf) continue;
      // The first fitting entry decides: if its host cannot be resolved the answer is -1, and
      // later entries are not tried.
      return impl_->Resolve(&v, addr) ? 0 : -1;
    }
  }
  return -1;
}

int ConfigFile::ReadDeviceAddrList(int section, const char* list, dravex_devaddr_t* addrs,
                                   const char** keys, int max) {
  return ReadDeviceAddrList(section, list, addrs, keys, nullptr, max);
}

int ConfigFile::ReadDeviceAddrList(int section, const char* list, dravex_devaddr_t* addrs,
                                   const char** keys, int* lines, int max) {
  Key* k = impl_->Find(section, list);
  if (!k) return 0;
  int count = 0;
  for (Value& v : k->values) {
    // A result equal to max can therefore mean that more entries follow.
    if (count >= max) break;
    dravex_devaddr_t a;
    // One bad entry fails the whole list, although the arrays may already hold the entries before
    // it. A missing list is no failure and gives 0.
    if (!v.is_addr || !impl_->Resolve(&v, &a)) return -1;
    if (addrs) addrs[count] = a;
    if (keys) keys[count] = v.addr.key.empty() ? nullptr : v.addr.key.c_str();
    if (lines) lines[count] = v.line;
    count++;
  }
  return count;
}

int ConfigFile::ReadInt(int section, const char* key, int def) {
  // The -1 makes Get insist on exactly one value, so a tuple of two is reported and def returned.
  return impl_->Typed(section, key, -1, def, ParseInt, "an integer");
}

double ConfigFile::ReadFloat(int section, const char* key, double def) {
  return impl_->Typed(section, key, -1, def, ParseDouble, "a number");
}

const char* ConfigFile::ReadString(int section, const char* key, const char* def) {
  const Value* v = impl_->Get(section, key, -1);
  // def is handed back as it came, so it may be null and must live as long as the caller uses it.
  return v ? v->text.c_str() : def;
}

double ConfigFile::ReadLength(int section, const char* key, double def) {
  return impl_->Typed(section, key, -1, def, ParseDouble, "a length in metres");
}

double ConfigFile::ReadAngle(int section, const char* key, double def) {
  // Only the file's value is converted: 90 reads as about 1.5708, but def is returned unchanged
  // and so has to be in radians.
  return impl_->Typed(section, key, -1, def, ParseDegrees, "an angle in degrees");
}

bool ConfigFile::ReadBool(int section, const char* key, bool def) {
  return impl_->Typed(section, key, -1, def, ParseBool, "a boolean (1/0, true/false, yes/no)");
}

const char* ConfigFile::ReadFilename(int section, const char* key, const char* def) {
  Value* v = impl_->Get(section, key, -1);
  if (!v) return def;
  if (!v->resolved_set) {
    if (v->text.empty() || v->text[0] == '/') {
      v->resolved = v->text;
    } else {
      v->resolved = impl_->directory;
      // directory is never empty, so back() is valid. The test avoids a double slash when it is
      // "/"; "conf" and "map.png" give "conf/map.png".
      if (v->resolved.back() != '/') v->resolved += '/';
      v->resolved += v->text;
    }
    v->resolved_set = true;
  }
  return v->resolved.c_str();
}

int ConfigFile::GetTupleCount(int section, const char* key) {
  Key* k = impl_->Find(section, key);
  // A plain value counts as 1; an empty tuple and a missing key both give 0.
  return k ? (int)k->values.size() : 0;
}

int ConfigFile::ReadTupleInt(int section, const char* key, int i, int def) {
  // Stopped here because -1 has a meaning of its own in Get, which would then demand a single
  // value. The other tuple reads do the same.
  if (i < 0) return def;
  return impl_->Typed(section, key, i, def, ParseInt, "an integer");
}

double ConfigFile::ReadTupleFloat(int section, const char* key, int i, double def) {
  if (i < 0) return def;
  return impl_->Typed(section, key, i, def, ParseDouble, "a number");
}

double ConfigFile::ReadTupleLength(int section, const char* key, int i, double def) {
  if (i < 0) return def;
  return impl_->Typed(section, key, i, def, ParseDouble, "a length in metres");
}

double ConfigFile::ReadTupleAngle(int section, const char* key, int i, double def) {
  if (i < 0) return def;
  // As in ReadAngle, def is in radians while the file holds degrees.
  return impl_->Typed(section, key, i, def, ParseDegrees, "an angle in degrees");
}

const char* ConfigFile::ReadTupleString(int section, const char* key, int i, const char* def) {
  if (i < 0) return def;
  const Value* v = impl_->Get(section, key, i);
  return v ? v->text.c_str() : def;
}
