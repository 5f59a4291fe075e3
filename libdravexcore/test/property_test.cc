/*
 * Checks typed properties and the bag that finds them by key. A property starts with its default,
 * then takes a new value from a request record or from a configuration section, and can write its
 * value back into a record. The bag test works on pointers alone, while the others drive the
 * properties directly without a bag.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/property.h"

namespace {

TEST(PropertyBag, RefersByKeyAndRefusesDuplicates) {
  IntProperty a("mirror", 0, false), b("mirror", 1, false);
  PropertyBag bag;
  EXPECT_TRUE(bag.AddProperty("mirror", &a));
  EXPECT_FALSE(bag.AddProperty("mirror", &b));
  EXPECT_FALSE(bag.AddProperty(nullptr, &b));
  EXPECT_FALSE(bag.AddProperty("other", nullptr));
  // The bag hands back the very object added, so a property must outlive its use through the bag.
  EXPECT_EQ(bag.GetProperty("mirror"), &a);
  EXPECT_EQ(bag.GetProperty("Mirror"), nullptr);
  EXPECT_EQ(bag.GetProperty(nullptr), nullptr);
}

TEST(Property, EachKindReadsAndWritesItsOwnRecord) {
  IntProperty i("sleep_nsec", 100000000, false);
  EXPECT_EQ((int)i, 100000000);
  dravex_prop_int_req_t ir = {};
  i.ValueToRequest(&ir);
  EXPECT_EQ(ir.value, 100000000);
  ir.value = -4;
  i.ValueFromRequest(&ir);
  EXPECT_EQ(i.GetValue(), -4);
  EXPECT_EQ(i.Kind(), DRAVEX_PROPERTY_INT);
  EXPECT_STREQ(i.Key(), "sleep_nsec");

  BoolProperty b("on", false, false);
  dravex_prop_bool_req_t br = {};
  // Any nonzero byte reads as true; the record still holds 7, so the 1 checked below must come
  // from ValueToRequest.
  br.value = 7;
  b.ValueFromRequest(&br);
  EXPECT_TRUE(b.GetValue());
  b.ValueToRequest(&br);
  EXPECT_EQ(br.value, 1);

  DoubleProperty d("gain", 0.5, false);
  dravex_prop_double_req_t dr = {};
  d.ValueToRequest(&dr);
  EXPECT_EQ(dr.value, 0.5);

  StringProperty s("port", "/dev/ttyS0", false);
  dravex_prop_string_req_t sr = {};
  s.ValueToRequest(&sr);
  EXPECT_STREQ(sr.value, "/dev/ttyS0");
  // Ten characters plus the terminating zero make 11.
  EXPECT_EQ(sr.value_count, 11u);
  // A value without its terminating zero ends at its count.
  char raw[4] = {'a', 'b', 'c', 'd'};
  sr.value = raw;
  // With a count of 3 the fourth byte, d, must stay out of the value.
  sr.value_count = 3;
  s.ValueFromRequest(&sr);
  EXPECT_STREQ(s.GetValue(), "abc");
}

}  // namespace

namespace {

TEST(Property, LoadConfigTakesTheSectionsKeyOrKeepsTheDefault) {
  ConfigFile cf;
  ASSERT_TRUE(cf.LoadText(
      "driver {\n"
      "  name = probe\n"
      "  mirror = 1\n"
      "  gain = 2.5\n"
      "  on = yes\n"
      "  port = \"/dev/ttyUSB1\"\n"
      "}\n"));
  IntProperty mirror("mirror", 0, false), absent("sleep_nsec", 100000000, false);
  DoubleProperty gain("gain", 0.5, false);
  BoolProperty on("on", false, false);
  StringProperty port("port", "/dev/ttyS0", false);
  for (Property* p : std::initializer_list<Property*>{&mirror, &absent, &gain, &on, &port})
    p->LoadConfig(&cf, 1);
  EXPECT_EQ(mirror.GetValue(), 1);
  EXPECT_EQ(absent.GetValue(), 100000000);
  EXPECT_EQ(gain.GetValue(), 2.5);
  EXPECT_TRUE(on.GetValue());
  EXPECT_STREQ(port.GetValue(), "/dev/ttyUSB1");
  // The value is 1 and the constructor default 0, so a missing key keeps the current value instead
  // of restoring the default.
  mirror.LoadConfig(&cf, 0);  // another section: the value stays
  EXPECT_EQ(mirror.GetValue(), 1);
}

}  // namespace
