// Driver properties: named values that clients read and change with the
// universal property requests (boolean, string, double and integer), and
// that take their starting value from the driver's configuration section.
#ifndef DRAVEX_PROPERTY_H
#define DRAVEX_PROPERTY_H

#include <map>
#include <string>

class ConfigFile;

// Which property request records a property reads and writes.
enum PropertyKind {
  DRAVEX_PROPERTY_BOOL,
  DRAVEX_PROPERTY_STRING,
  DRAVEX_PROPERTY_DOUBLE,
  DRAVEX_PROPERTY_INT
};

class Property {
 public:
  Property(const char* key, bool read_only);
  virtual ~Property();
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  virtual const char* Key() { return key_.c_str(); }
  // Writes the value into a get request's record of the property's kind.
  virtual void ValueToRequest(void* body) = 0;
  // Takes the value of a set request's record of the property's kind.
  virtual void ValueFromRequest(void* body) = 0;
  // Reads the key of the property's name in the section; the default stays
  // when it is absent.
  virtual void LoadConfig(ConfigFile* cf, int section) = 0;
  virtual PropertyKind Kind() const = 0;

  bool ReadOnly() const { return read_only_; }

 private:
  std::string key_;
  bool read_only_;
};

class BoolProperty : public Property {
 public:
  BoolProperty(const char* key, bool value, bool read_only);
  operator bool() { return value_; }
  bool GetValue() const { return value_; }
  void SetValue(bool v) { value_ = v; }
  void ValueToRequest(void* body) override;
  void ValueFromRequest(void* body) override;
  void LoadConfig(ConfigFile* cf, int section) override;
  PropertyKind Kind() const override { return DRAVEX_PROPERTY_BOOL; }

 private:
  bool value_;
};

class IntProperty : public Property {
 public:
  IntProperty(const char* key, int value, bool read_only);
  operator int() { return value_; }
  int GetValue() const { return value_; }
  void SetValue(int v) { value_ = v; }
  void ValueToRequest(void* body) override;
  void ValueFromRequest(void* body) override;
  void LoadConfig(ConfigFile* cf, int section) override;
  PropertyKind Kind() const override { return DRAVEX_PROPERTY_INT; }

 private:
  int value_;
};

class DoubleProperty : public Property {
 public:
  DoubleProperty(const char* key, double value, bool read_only);
  operator double() { return value_; }
  double GetValue() const { return value_; }
  void SetValue(double v) { value_ = v; }
  void ValueToRequest(void* body) override;
  void ValueFromRequest(void* body) override;
  void LoadConfig(ConfigFile* cf, int section) override;
  PropertyKind Kind() const override { return DRAVEX_PROPERTY_DOUBLE; }

 private:
  double value_;
};

class StringProperty : public Property {
 public:
  StringProperty(const char* key, const char* value, bool read_only);
  operator const char*() { return value_.c_str(); }
  const char* GetValue() const { return value_.c_str(); }
  void SetValue(const char* v) { value_ = v ? v : ""; }
  // The record's value points at the property's text until the property
  // changes; callers copy the record before that (Publish with copy).
  void ValueToRequest(void* body) override;
  void ValueFromRequest(void* body) override;
  void LoadConfig(ConfigFile* cf, int section) override;
  PropertyKind Kind() const override { return DRAVEX_PROPERTY_STRING; }

 private:
  std::string value_;
};

// A driver's properties by key. It refers to them and does not own them.
class PropertyBag {
 public:
  PropertyBag();
  ~PropertyBag();
  // False for a NULL key or property, or a key already taken.
  bool AddProperty(const char* key, Property* p);
  // NULL when no property has the key.
  Property* GetProperty(const char* key);

 private:
  std::map<std::string, Property*> props_;
};

#endif
