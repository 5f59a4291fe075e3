/*
 * Holds named bool, int, double and string values that travel to and from message bodies and can
 * be set from a configuration file, with a bag that finds them by key. Each typed class casts the
 * untyped body to its own request struct, so the caller must have matched the body to the
 * property's type beforehand. LoadConfig hands the present value to the reader as the default, so
 * a key that is absent changes nothing.
 */
#include "dravex/property.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"

Property::Property(const char* key, bool read_only)
    : key_(key ? key : ""), read_only_(read_only) {}

Property::~Property() {}

// ---------------------------------------------------------------------------

BoolProperty::BoolProperty(const char* key, bool value, bool read_only)
    : Property(key, read_only), value_(value) {}

void BoolProperty::ValueToRequest(void* body) {
  ((dravex_prop_bool_req_t*)body)->value = value_ ? 1 : 0;
}

// Whatever is not zero counts as true, so a 2 that comes in goes out again as 1.
void BoolProperty::ValueFromRequest(void* body) {
  value_ = ((dravex_prop_bool_req_t*)body)->value != 0;
}

void BoolProperty::LoadConfig(ConfigFile* cf, int section) {
  value_ = cf->ReadBool(section, Key(), value_);
}

// ---------------------------------------------------------------------------

IntProperty::IntProperty(const char* key, int value, bool read_only)
    : Property(key, read_only), value_(value) {}

void IntProperty::ValueToRequest(void* body) {
  ((dravex_prop_int_req_t*)body)->value = value_;
}

void IntProperty::ValueFromRequest(void* body) {
  value_ = ((dravex_prop_int_req_t*)body)->value;
}

void IntProperty::LoadConfig(ConfigFile* cf, int section) {
  value_ = cf->ReadInt(section, Key(), value_);
}

// ---------------------------------------------------------------------------

DoubleProperty::DoubleProperty(const char* key, double value, bool read_only)
    : Property(key, read_only), value_(value) {}

void DoubleProperty::ValueToRequest(void* body) {
  ((dravex_prop_double_req_t*)body)->value = value_;
}

void DoubleProperty::ValueFromRequest(void* body) {
  value_ = ((dravex_prop_double_req_t*)body)->value;
}

void DoubleProperty::LoadConfig(ConfigFile* cf, int section) {
  value_ = cf->ReadFloat(section, Key(), value_);
}

// ---------------------------------------------------------------------------

StringProperty::StringProperty(const char* key, const char* value,
                               bool read_only)
    : Property(key, read_only), value_(value ? value : "") {}

void StringProperty::ValueToRequest(void* body) {
  auto* r = (dravex_prop_string_req_t*)body;
  // The request borrows this object's text instead of copying it. The pointer holds only until the
  // property changes or is destroyed, so the body must be used or copied before that.
  r->value = const_cast<char*>(value_.c_str());
  // The count includes the closing zero: "abc" gives 4.
  r->value_count = (uint32_t)value_.size() + 1;
}

void StringProperty::ValueFromRequest(void* body) {
  auto* r = (dravex_prop_string_req_t*)body;
  // The text ends at its first zero or at the count, whichever comes first.
  if (!r->value) {
    value_.clear();
    return;
  }
  // A count of 3 with "abcdef" stores "abc", and text without a closing zero is not read past its
  // count.
  value_.assign(r->value, strnlen(r->value, r->value_count));
}

void StringProperty::LoadConfig(ConfigFile* cf, int section) {
  // A null result leaves the present text as it is.
  const char* v = cf->ReadString(section, Key(), value_.c_str());
  if (v) value_ = v;
}

// ---------------------------------------------------------------------------

PropertyBag::PropertyBag() {}

PropertyBag::~PropertyBag() {}

// The first property under a key stays: a second one is not stored and the call returns false. The
// bag keeps the bare pointer and deletes nothing, so the property must outlive its use through the
// bag.
bool PropertyBag::AddProperty(const char* key, Property* p) {
  if (!key || !p) return false;
  return props_.emplace(key, p).second;
}

Property* PropertyBag::GetProperty(const char* key) {
  if (!key) return nullptr;
  auto it = props_.find(key);
  return it == props_.end() ? nullptr : it->second;
}
