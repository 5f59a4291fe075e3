#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/xdr_testing.h"

extern "C" int c_header_scan_bytes(void);

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return {p, p + n}; }

TEST(Header, PacksTo40BytesAndBack) {
  dravex_msghdr_t h{};
  h.addr.robot = 6665;
  h.addr.interf = 6;
  h.type = 1;
  h.subtype = 1;
  h.timestamp = 1234.5;
  h.size = 2924;
  uint8_t buf[64];
  ASSERT_EQ(dravex_msghdr_pack(buf, sizeof buf, &h, DRAVEXXDR_ENCODE), 40);
  EXPECT_EQ(Bytes(buf + 8, 4), (std::vector<uint8_t>{0, 0, 0, 6}));
  EXPECT_EQ(Bytes(buf + 24, 8),
            (std::vector<uint8_t>{0x40, 0x93, 0x4A, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(buf + 36, 4), (std::vector<uint8_t>{0, 0, 0x0B, 0x6C}));
  EXPECT_EQ(Bytes(buf + 4, 4), (std::vector<uint8_t>{0, 0, 0x1A, 0x09}));

  dravex_msghdr_t back;
  ASSERT_GT(dravex_msghdr_pack(buf, 40, &back, DRAVEXXDR_DECODE), 0);
  EXPECT_EQ(back.addr.robot, 6665u);
  EXPECT_EQ(back.addr.interf, 6);
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.subtype, 1);
  EXPECT_EQ(back.timestamp, 1234.5);
  EXPECT_EQ(back.size, 2924u);

  EXPECT_EQ(dravex_msghdr_pack(buf, 39, &back, DRAVEXXDR_ENCODE), -1);
  EXPECT_EQ(dravex_msghdr_pack(buf, 39, &back, DRAVEXXDR_DECODE), -1);
  EXPECT_EQ(dravex_msghdr_pack(buf, 0, &back, DRAVEXXDR_DECODE), 0);
}

struct Scan {
  std::vector<float> ranges;
  std::vector<uint8_t> intensity;
  dravex_laser_data_t msg{};
  explicit Scan(size_t n) : ranges(n), intensity(n) {
    for (size_t i = 0; i < n; i++) {
      ranges[i] = 0.5f + (float)i / 100.0f;
      intensity[i] = (uint8_t)(i * 7);
    }
    msg.min_angle = -M_PI / 2;
    msg.max_angle = M_PI / 2;
    msg.resolution = M_PI / 360;
    msg.max_range = 8;
    msg.ranges_count = msg.intensity_count = (uint32_t)n;
    msg.ranges = ranges.data();
    msg.intensity = intensity.data();
    msg.id = 42;
  }
};

TEST(LaserScan, EncodesTo2924BytesAndDecodesToNewArrays) {
  Scan scan(361);
  std::vector<uint8_t> buf(4 * 4096);
  int n = dravex_laser_data_pack(buf.data(), buf.size(), &scan.msg,
                                 DRAVEXXDR_ENCODE);
  ASSERT_EQ(n, 2924);
  EXPECT_EQ(dravexxdr_wiresize_message(&scan.msg, 6, 1, 1), 2924u);
  // The range count twice, and each intensity byte as a four-byte item.
  EXPECT_EQ(Bytes(&buf[16], 8), (std::vector<uint8_t>{0, 0, 1, 0x69, 0, 0, 1, 0x69}));
  size_t inten = 24 + 361 * 4 + 8;
  EXPECT_EQ(Bytes(&buf[inten + 4], 4), (std::vector<uint8_t>{0, 0, 0, 7}));

  dravex_laser_data_t back;
  ASSERT_EQ(dravex_laser_data_pack(buf.data(), (size_t)n, &back, DRAVEXXDR_DECODE),
            (int)sizeof(dravex_laser_data_t));
  EXPECT_EQ(back.min_angle, scan.msg.min_angle);
  EXPECT_EQ(back.resolution, scan.msg.resolution);
  EXPECT_EQ(back.id, 42u);
  ASSERT_EQ(back.ranges_count, 361u);
  ASSERT_EQ(back.intensity_count, 361u);
  EXPECT_NE(back.ranges, scan.ranges.data());
  EXPECT_EQ(memcmp(back.ranges, scan.ranges.data(), 361 * 4), 0);
  EXPECT_EQ(memcmp(back.intensity, scan.intensity.data(), 361), 0);
  EXPECT_EQ(dravex_laser_data_t_sizeof(&back), 4u * 4 + 4 + 361 * 4 + 4 + 361 + 4);
  dravex_laser_data_t_cleanup(&back);
  EXPECT_EQ(back.ranges, nullptr);

  // One byte short fails, and so does every shorter prefix.
  for (int len : {n - 1, n - 4, 100, 20, 1})
    EXPECT_EQ(dravex_laser_data_pack(buf.data(), (size_t)len, &back, DRAVEXXDR_DECODE), -1)
        << len;
}

TEST(Decoder, HugeCountFailsWithoutAllocating) {
  std::vector<uint8_t> buf(100, 0);
  const uint8_t huge[8] = {0x10, 0, 0, 0, 0x10, 0, 0, 0};
  memcpy(&buf[16], huge, 8);
  dravex_laser_data_t back;
  EXPECT_EQ(dravex_laser_data_pack(buf.data(), buf.size(), &back, DRAVEXXDR_DECODE), -1);
  EXPECT_EQ(back.ranges, nullptr);

  // The array's own count may not exceed the count field.
  Scan scan(3);
  uint8_t good[256];
  int n = dravex_laser_data_pack(good, sizeof good, &scan.msg, DRAVEXXDR_ENCODE);
  good[23] = 4;
  EXPECT_EQ(dravex_laser_data_pack(good, (size_t)n, &back, DRAVEXXDR_DECODE), -1);
}

TEST(Decoder, CountedStringsAreTerminated) {
  // A key of 3 bytes with no terminator of its own.
  const uint8_t wire[] = {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0, 'b',
                          0, 0, 0, 'c', 0, 0, 0, 9};
  dravex_prop_int_req_t req;
  ASSERT_GT(dravex_prop_int_req_pack((void*)wire, sizeof wire, &req, DRAVEXXDR_DECODE), 0);
  EXPECT_STREQ(req.key, "abc");
  EXPECT_EQ(req.value, 9);
  dravex_prop_int_req_t* copy = dravex_prop_int_req_t_clone(&req);
  EXPECT_STREQ(copy->key, "abc");
  dravex_prop_int_req_t_free(copy);
  dravex_prop_int_req_t_cleanup(&req);

  // A 64-character driver name in a 64-byte field loses its last character.
  std::vector<uint8_t> w(16 + 8 + 64 * 4, 0);
  w[19] = 64;
  w[23] = 64;
  for (int i = 0; i < 64; i++) w[24 + 4 * i + 3] = 'n';
  dravex_device_driverinfo_t info;
  ASSERT_GT(dravex_device_driverinfo_pack(w.data(), w.size(), &info, DRAVEXXDR_DECODE), 0);
  EXPECT_EQ(strlen(info.driver_name), 63u);
  w[19] = w[23] = 65;
  w.resize(w.size() + 4);
  EXPECT_EQ(dravex_device_driverinfo_pack(w.data(), w.size(), &info, DRAVEXXDR_DECODE), -1);
}

TEST(Codec, BodyRules) {
  // Empty array: count, count again, nothing else.
  dravex_sonar_data_t empty{};
  uint8_t buf[256];
  EXPECT_EQ(dravex_sonar_data_pack(buf, sizeof buf, &empty, DRAVEXXDR_ENCODE), 8);
  dravex_sonar_data_t back;
  ASSERT_GT(dravex_sonar_data_pack(buf, 8, &back, DRAVEXXDR_DECODE), 0);
  EXPECT_EQ(back.ranges_count, 0u);
  EXPECT_EQ(back.ranges, nullptr);

  dravex_laser_power_req_t power{1};
  EXPECT_EQ(dravex_laser_power_req_pack(buf, sizeof buf, &power, DRAVEXXDR_ENCODE), 4);
  EXPECT_EQ(dravex_laser_power_req_pack(buf, 0, &power, DRAVEXXDR_ENCODE), 0);

  // Signed values travel as XDR ints.
  dravex_device_set_replace_rule_req_t rule{-1, 2, 1, -1, 1};
  ASSERT_EQ(dravex_device_set_replace_rule_req_pack(buf, sizeof buf, &rule, 0), 20);
  EXPECT_EQ(Bytes(buf, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  // A count larger than its fixed storage cannot be encoded.
  dravex_laser_filter_req_t filter{};
  filter.parameters_count = DRAVEX_LASER_MAX_FILTER_PARAMS + 1;
  EXPECT_EQ(dravex_laser_filter_req_pack(buf, sizeof buf, &filter, 0), -1);
  // An array that claims elements but has none cannot either.
  dravex_sonar_data_t bad{3, nullptr};
  EXPECT_EQ(dravex_sonar_data_pack(buf, sizeof buf, &bad, 0), -1);

  EXPECT_GT(c_header_scan_bytes(), 0);
}

// A fixed text comes out of decoding terminated, whatever the peer sent;
// its wire form stays all its items.
TEST(Decoder, FixedTextsAreTerminated) {
  dravex_wifi_link_t link{};
  link.mac_count = link.ip_count = link.essid_count = 32;
  memset(link.mac, 'm', sizeof link.mac);
  memset(link.ip, 'i', sizeof link.ip);
  memset(link.essid, 'e', sizeof link.essid);
  dravex_wifi_data_t wifi{};
  wifi.links_count = 1;
  wifi.links = &link;
  std::vector<uint8_t> buf(4096);
  int n = dravex_wifi_data_pack(buf.data(), buf.size(), &wifi, DRAVEXXDR_ENCODE);
  ASSERT_EQ(n, 8 + (3 * (4 + 32 * 4) + 6 * 4) + 7 * 4 + 32 * 4);
  // Each text is there whole on the wire, the last item included.
  EXPECT_EQ(buf[8 + 4 + 31 * 4 + 3], 'm');
  dravex_wifi_data_t back;
  ASSERT_GT(dravex_wifi_data_pack(buf.data(), (size_t)n, &back, DRAVEXXDR_DECODE), 0);
  ASSERT_EQ(back.links_count, 1u);
  EXPECT_EQ(strlen(back.links[0].mac), 31u);
  EXPECT_EQ(strlen(back.links[0].ip), 31u);
  EXPECT_EQ(strlen(back.links[0].essid), 31u);
  EXPECT_EQ(back.links[0].essid[30], 'e');
  dravex_wifi_data_t_cleanup(&back);
}

// A replacing add publishes a new row: one a reader holds stays as it was.
TEST(Table, ReplacingARowLeavesAHeldRowIntact) {
  ASSERT_EQ(dravexxdr_ftable_init(), 0);
  dravex_xdr_function_t row = *dravexxdr_get_ftrow(5, 1, 1);
  row.interf = 129;
  ASSERT_EQ(dravexxdr_ftable_add(&row, 1), 0);
  const dravex_xdr_function_t* held = dravexxdr_get_ftrow(129, 1, 1);
  ASSERT_NE(held, nullptr);
  dravex_xdr_function_t other = *dravexxdr_get_ftrow(6, 1, 1);
  other.interf = 129;
  other.type = 1;
  other.subtype = 1;
  ASSERT_EQ(dravexxdr_ftable_add(&other, 1), 0);
  EXPECT_EQ(held->packfunc, row.packfunc);
  EXPECT_EQ(held->struct_size, row.struct_size);
  EXPECT_EQ(dravexxdr_get_ftrow(129, 1, 1)->packfunc, other.packfunc);
}

TEST(Table, LooksUpByKindWithFallbacks) {
  ASSERT_EQ(dravexxdr_ftable_init(), 0);
  EXPECT_EQ(dravexxdr_ftable_init(), 0);
  auto laser = dravexxdr_get_packfunc(6, 1, 1);
  EXPECT_EQ(laser, dravexxdr_get_packfunc(6, 1, 1));
  EXPECT_NE(laser, nullptr);
  // A geometry reply uses its request's codec.
  EXPECT_NE(dravexxdr_get_packfunc(62, 4, 1), nullptr);
  EXPECT_EQ(dravexxdr_get_packfunc(62, 4, 1), dravexxdr_get_packfunc(62, 3, 1));
  // Property requests and the overflow sync exist on every interface.
  EXPECT_NE(dravexxdr_get_packfunc(6, 3, 254), nullptr);
  EXPECT_NE(dravexxdr_get_packfunc(40, 4, 250), nullptr);
  EXPECT_NE(dravexxdr_get_packfunc(1, 5, 2), nullptr);
  EXPECT_EQ(dravexxdr_get_packfunc(1, 5, 1), nullptr);
  EXPECT_EQ(dravexxdr_get_packfunc(6, 2, 1), nullptr);
  EXPECT_EQ(dravexxdr_get_packfunc(128, 1, 1), nullptr);

  // Plug-in interfaces add their rows at run time.
  dravex_xdr_function_t row = *dravexxdr_get_ftrow(5, 1, 1);
  row.interf = 128;
  EXPECT_EQ(dravexxdr_ftable_add(&row, 0), 0);
  EXPECT_EQ(dravexxdr_ftable_add(&row, 0), -1);
  EXPECT_EQ(dravexxdr_ftable_add(&row, 1), 0);
  EXPECT_NE(dravexxdr_get_packfunc(128, 1, 1), nullptr);

  uint32_t dropped[2] = {0x07000000u, 0};
  dravex_device_sync_t sync;
  ASSERT_GT(dravexxdr_get_packfunc(1, 5, 2)(dropped, 4, &sync, DRAVEXXDR_DECODE), 0);
  EXPECT_EQ(sync.dropped, 7u);
}

// Encoded lengths of bodies whose sizes the transports and their readers
// depend on; each also decodes back to what was encoded.
TEST(Catalogue, EncodedLengths) {
  std::vector<uint8_t> pixels(320 * 240 * 3);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 31);
  dravex_camera_data_t frame{};
  frame.width = 320;
  frame.height = 240;
  frame.bpp = 24;
  frame.format = DRAVEX_CAMERA_FORMAT_RGB888;
  frame.image_count = (uint32_t)pixels.size();
  frame.image = pixels.data();

  char hello[] = "hello";
  dravex_speech_cmd_t say{};
  say.string_count = 6;
  say.string = hello;

  // A text in a fixed field travels whole, whatever its count.
  dravex_wifi_link_t link{};
  link.essid_count = 6;
  memcpy(link.essid, "ESSID", 6);
  link.freq = 2412;
  dravex_wifi_data_t wifi{};
  wifi.links_count = 1;
  wifi.links = &link;
  wifi.bitrate = 54;

  dravex_position3d_cmd_vel_t vel{};
  vel.vel.x = 0.25;
  vel.state = 1;

  // "Count + fixed array" of the server's interface: only count items go.
  dravex_device_devlist_t devlist{};
  devlist.devices_count = 2;
  devlist.devices[1].interf = 6;
  dravex_device_driverinfo_t info{};
  info.driver_name_count = 6;
  memcpy(info.driver_name, "dummy", 6);
  dravex_device_req_t devreq{};
  devreq.access = DRAVEX_OPEN_MODE;
  devreq.driver_name_count = 0;

  struct Case {
    const char* name;
    uint16_t interf;
    uint8_t type, subtype;
    void* body;
    size_t wire;
  } cases[] = {
      {"camera frame", 40, 1, 1, &frame, 921632},
      {"speech", 12, 2, 1, &say, 32},
      {"wifi", 23, 1, 1, &wifi, 8 + (3 * (4 + 32 * 4) + 6 * 4) + 7 * 4 + 32 * 4},
      {"position3d velocity", 30, 2, 1, &vel, 52},
      {"device list of 2", 1, 3, DRAVEX_DRAVEX_REQ_DEVLIST, &devlist, 8 + 2 * 16},
      {"driver information", 1, 3, DRAVEX_DRAVEX_REQ_DRIVERINFO, &info, 16 + 8 + 6 * 4},
      {"device request", 1, 3, DRAVEX_DRAVEX_REQ_DEV, &devreq, 16 + 4 + 8},
  };
  std::vector<uint8_t> buf(1 << 22), again(1 << 22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dravex_xdr_function_t* r = dravexxdr_get_ftrow(c.interf, c.type, c.subtype);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->packfunc(buf.data(), buf.size(), c.body, DRAVEXXDR_ENCODE), (int)c.wire);
    EXPECT_EQ(r->wiresize(c.body), c.wire);
    std::vector<uint8_t> back(r->struct_size);
    ASSERT_EQ(r->packfunc(buf.data(), c.wire, back.data(), DRAVEXXDR_DECODE),
              (int)r->struct_size);
    ASSERT_EQ(r->packfunc(again.data(), again.size(), back.data(), DRAVEXXDR_ENCODE),
              (int)c.wire);
    EXPECT_EQ(memcmp(buf.data(), again.data(), c.wire), 0);
    r->cleanup(back.data());
  }

  // The image bytes each take one four-byte item after the two counts.
  ASSERT_EQ(dravex_camera_data_pack(buf.data(), buf.size(), &frame, DRAVEXXDR_ENCODE),
            921632);
  EXPECT_EQ(Bytes(&buf[24], 8), (std::vector<uint8_t>{0, 3, 0x84, 0, 0, 3, 0x84, 0}));
  EXPECT_EQ(Bytes(&buf[32 + 4 * 7], 4), (std::vector<uint8_t>{0, 0, 0, (uint8_t)(7 * 31)}));
  // The speech text: count, count, then one item per character.
  ASSERT_EQ(dravex_speech_cmd_pack(buf.data(), buf.size(), &say, DRAVEXXDR_ENCODE), 32);
  EXPECT_EQ(Bytes(&buf[0], 12), (std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 'h'}));
  EXPECT_EQ(Bytes(&buf[28], 4), (std::vector<uint8_t>{0, 0, 0, 0}));

  // Stereo points are copied as blocks of four 32-bit words.
  EXPECT_EQ(sizeof(dravex_stereo_point_t), 16u);
}

// Every kind of the catalogue: a valid encoding decodes, re-encodes to the
// same bytes, clones to a structure that encodes the same again, and frees.
TEST(Table, EveryKindRoundTrips) {
  int n = dravexxdr_ftable_rows(nullptr, 0);
  std::vector<dravex_xdr_function_t> rows((size_t)n);
  dravexxdr_ftable_rows(rows.data(), n);
  std::vector<uint8_t> wire(1 << 20), again(1 << 20);
  int checked = 0;
  for (const dravex_xdr_function_t& r : rows) {
    for (unsigned seed = 1; seed <= 5; seed++) {
      size_t len = dravexxdr_sample_wire(r.interf, r.type, r.subtype, seed,
                                         wire.data(), wire.size());
      if (len == 0) break;  // added at run time by another test
      SCOPED_TRACE(testing::Message() << r.interf << ":" << (int)r.type << ":"
                                      << (int)r.subtype << " seed " << seed);
      std::vector<uint8_t> body(r.struct_size);
      ASSERT_EQ(r.packfunc(wire.data(), len, body.data(), 1), (int)r.struct_size);
      ASSERT_EQ(r.wiresize(body.data()), len);
      ASSERT_EQ(r.packfunc(again.data(), again.size(), body.data(), 0), (int)len);
      ASSERT_EQ(memcmp(wire.data(), again.data(), len), 0);
      void* clone = r.clone(body.data());
      ASSERT_NE(clone, nullptr);
      ASSERT_EQ(r.packfunc(again.data(), again.size(), clone, 0), (int)len);
      ASSERT_EQ(memcmp(wire.data(), again.data(), len), 0);
      EXPECT_EQ(r.sizeof_(clone), r.sizeof_(body.data()));
      r.free_(clone);
      r.cleanup(body.data());
      // Every truncation fails cleanly (and leaks nothing under LeakSanitizer).
      for (size_t cut = 1; cut < len; cut += 1 + len / 16)
        ASSERT_EQ(r.packfunc(wire.data(), cut, body.data(), 1), -1) << cut;
      checked++;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
