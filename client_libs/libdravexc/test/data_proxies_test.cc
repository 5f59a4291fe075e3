// What every data proxy shares, over one table of the twenty interfaces:
// a data message without body, or with a body shorter than its record, and
// a message of a kind the proxy does not take leave the record as it was,
// whether fed to the handler or sent by the server; the next message is
// read as usual.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_aio.h"
#include "dravex/dravexc_blinkenlight.h"
#include "dravex/dravexc_blobfinder.h"
#include "dravex/dravexc_dio.h"
#include "dravex/dravexc_fiducial.h"
#include "dravex/dravexc_gps.h"
#include "dravex/dravexc_health.h"
#include "dravex/dravexc_imu.h"
#include "dravex/dravexc_ir.h"
#include "dravex/dravexc_joystick.h"
#include "dravex/dravexc_opaque.h"
#include "dravex/dravexc_pointcloud3d.h"
#include "dravex/dravexc_position1d.h"
#include "dravex/dravexc_power.h"
#include "dravex/dravexc_rfid.h"
#include "dravex/dravexc_sonar.h"
#include "dravex/dravexc_speech.h"
#include "dravex/dravexc_speech_recognition.h"
#include "dravex/dravexc_wifi.h"
#include "dravex/dravexc_wsn.h"
#include "proxy_test_util.h"

extern "C" int dravexc_data_proxies_c_header_check(void);

namespace {

using dravex_test::Msg;
using dravex_test::WireMsg;
using dravexc_test::Header;
using dravexc_test::PushLink;
using dravexc_test::Stderr;

// One proxy kind: its functions with the record as void*, a data record of
// the interface (none for speech, which takes no data) and what its
// handler prints for a command it does not take ("" when silent).
struct Kind {
  const char* name;
  uint16_t code;
  void* (*create)(dravexc_client_t*, uint32_t);
  void (*destroy)(void*);
  void (*putmsg)(void*, dravex_msghdr_t*, void*);
  size_t size;
  uint8_t subtype;
  const void* sample;
  uint32_t sample_size;
  bool warns;
};

#define KIND(n, putname, code, subtype, sample, warns)                                  \
  Kind {                                                                                \
    #n, code, [](dravexc_client_t* c, uint32_t i) -> void* { return dravexc_##n##_create(c, i); }, \
        [](void* p) { dravexc_##n##_destroy((dravexc_##n##_t*)p); },                    \
        [](void* p, dravex_msghdr_t* h, void* d) {                                      \
          dravexc_##putname##_putmsg((dravexc_##n##_t*)p, h, d);                        \
        },                                                                              \
        sizeof(dravexc_##n##_t), subtype, sample, sample ? (uint32_t)sizeof *sample : 0, warns \
  }

// Data records, one per interface, with arrays where the interface has them.
float voltages[3] = {1.5f, 2.5f, 3.5f};
dravex_aio_data_t aio{3, voltages};
dravex_blinkenlight_data_t light{1, 0.5f, 0.25f, {0, 10, 20, 30}};
dravex_blobfinder_blob_t blob_items[2] = {{1, 0xff0000, 50, 10, 20, 5, 15, 15, 25, 1.5f},
                                          {2, 0x00ff00, 60, 30, 40, 25, 35, 35, 45, 2.5f}};
dravex_blobfinder_data_t blobs{320, 240, 2, blob_items};
dravex_dio_data_t dio{8, 0xA5};
dravex_fiducial_item_t fiducial_items[1] = {{7, {1, 2, 3, 0, 0, 1}, {0.1, 0.1, 0.1, 0, 0, 0.1}}};
dravex_fiducial_data_t fiducials{1, fiducial_items};
dravex_gps_data_t gps{1234567890, 500000, 525000000, 134000000, 34500, 12345.0, 67890.0,
                      2, 7, 12, 15, 1.5, 2.5};
dravex_health_data_t health{90, 4, 6, 8e9, 2e9, 6e9, 1e9, 0, 1e9};
dravex_imu_data_pose_t imu{{1, 2, 3, 0.1, 0.2, 0.3}};
float ir_v[2] = {0.5f, 0.6f}, ir_r[2] = {1.5f, 1.6f};
dravex_ir_data_t ir{2, ir_v, 2, ir_r};
dravex_joystick_data_t joystick{{1, 2, 3, 4, 5, 6, 7, 8}, {0}, 5, 8};
uint8_t opaque_bytes[4] = {9, 8, 7, 6};
dravex_opaque_data_t opaque{4, opaque_bytes};
dravex_pointcloud3d_element_t cloud_points[2] = {{{1, 2, 3}, {0, 1, 2, 3}},
                                                 {{4, 5, 6}, {0, 4, 5, 6}}};
dravex_pointcloud3d_data_t cloud{2, cloud_points};
dravex_position1d_data_t position1d{1.5f, -0.5f, 1, 4};
dravex_power_data_t power{31, 12.5f, 80, 1000, 20, 1};
uint8_t guid[3] = {0xde, 0xad, 0x01};
dravex_rfid_tag_t tag_items[1] = {{4, 3, guid}};
dravex_rfid_data_t rfid{1, tag_items};
float sonar_ranges[3] = {0.5f, 1, 2};
dravex_sonar_data_t sonar{3, sonar_ranges};
char spoken[] = "go left";
dravex_speech_recognition_data_t speech_recognition{sizeof spoken, spoken};
dravex_speech_cmd_t* const no_data = nullptr;
dravex_wifi_link_t wifi_links[1] = {
    {18, "00:11:22:33:44:55", 10, "192.0.2.7", 6, "ESSID", 1, 2412, 2, 70, 40, 10}};
dravex_wifi_data_t wifi{1, wifi_links, 1, 54, 1, 1, 100, 100, 100, "ap"};
dravex_wsn_data_t wsn{132, 1, 125, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      KIND(aio, aio, DRAVEX_AIO_CODE, 1, &aio, false),
      KIND(blinkenlight, blinkenlight, DRAVEX_BLINKENLIGHT_CODE, 1, &light, true),
      KIND(blobfinder, blobfinder, DRAVEX_BLOBFINDER_CODE, 1, &blobs, false),
      KIND(dio, dio, DRAVEX_DIO_CODE, 1, &dio, false),
      KIND(fiducial, fiducial, DRAVEX_FIDUCIAL_CODE, 1, &fiducials, true),
      KIND(gps, gps, DRAVEX_GPS_CODE, 1, &gps, true),
      KIND(health, health, DRAVEX_HEALTH_CODE, 1, &health, true),
      KIND(imu, imu, DRAVEX_IMU_CODE, 1, &imu, true),
      KIND(ir, ir, DRAVEX_IR_CODE, 1, &ir, false),
      KIND(joystick, joystick, DRAVEX_JOYSTICK_CODE, 1, &joystick, true),
      KIND(opaque, opaque, DRAVEX_OPAQUE_CODE, 1, &opaque, true),
      KIND(pointcloud3d, pointcloud3d, DRAVEX_POINTCLOUD3D_CODE, 1, &cloud, true),
      KIND(position1d, position1d, DRAVEX_POSITION1D_CODE, 1, &position1d, true),
      KIND(power, power, DRAVEX_POWER_CODE, 1, &power, false),
      KIND(rfid, rfid, DRAVEX_RFID_CODE, 1, &rfid, true),
      KIND(sonar, sonar, DRAVEX_SONAR_CODE, 1, &sonar, false),
      KIND(speech, speech, DRAVEX_SPEECH_CODE, 1, no_data, false),
      KIND(speechrecognition, speech_recognition, DRAVEX_SPEECH_RECOGNITION_CODE, 1,
           &speech_recognition, false),
      KIND(wifi, wifi, DRAVEX_WIFI_CODE, 1, &wifi, false),
      KIND(wsn, wsn, DRAVEX_WSN_CODE, 1, &wsn, true),
  };
  return kinds;
}

// The proxy's own fields: the record after its device record, whose times
// and flags the message loop keeps.
std::vector<uint8_t> Fields(const Kind& k, void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b + sizeof(dravexc_device_t), b + k.size);
}

// A proxy of the table, released with the test.
struct Proxy {
  Proxy(const Kind& k, dravexc_client_t* c) : kind(k), p(k.create(c, 0)) {}
  ~Proxy() { kind.destroy(p); }
  void Put(uint8_t type, uint8_t subtype, const void* body, uint32_t size) {
    dravex_msghdr_t h = Header(kind.code, type, subtype, size);
    kind.putmsg(p, &h, const_cast<void*>(body));
  }
  const Kind& kind;
  void* p;
};

TEST(DataProxies, HeadersAreValidC) { EXPECT_EQ(dravexc_data_proxies_c_header_check(), 0); }

TEST(DataProxies, MessagesWithoutTheirRecordChangeNothing) {
  dravexc_test::Client c(1);
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    Proxy p(k, c.get());
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(static_cast<dravexc_device_t*>(p.p)->addr.interf, k.code);
    if (k.sample) p.Put(DRAVEX_MSGTYPE_DATA, k.subtype, k.sample, k.sample_size);
    std::vector<uint8_t> before = Fields(k, p.p);
    // What the library hands over for a message without body: size 0 and
    // its buffer, which holds whatever came before.
    std::vector<uint8_t> junk(4096, 0xAB);
    std::string printed = Stderr([&] {
      p.Put(DRAVEX_MSGTYPE_DATA, k.subtype, junk.data(), 0);
      p.Put(DRAVEX_MSGTYPE_DATA, k.subtype, nullptr, 0);
      if (k.sample_size) p.Put(DRAVEX_MSGTYPE_DATA, k.subtype, junk.data(), k.sample_size - 1);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Fields(k, p.p), before);

    // A command is no data; most proxies say so.
    printed = Stderr([&] { p.Put(DRAVEX_MSGTYPE_CMD, 1, junk.data(), 8); });
    std::string warning = std::string("dravexc warning   : warning : skipping ") + k.name +
                          " message with unknown type/subtype: command/1\n\n";
    EXPECT_EQ(printed, k.warns ? warning : "");
    EXPECT_EQ(Fields(k, p.p), before);
  }
}

// Through the server: each proxy takes its record, then a message of its
// kind without body and one whose body is cut short on the wire; the cut
// one is refused by the library, neither changes a record, and what
// follows is read.
TEST(DataProxies, BadMessagesFromTheServerChangeNothing) {
  PushLink link;
  std::vector<std::unique_ptr<Proxy>> proxies;
  std::vector<WireMsg> good, bad;
  for (const Kind& k : Kinds()) {
    proxies.emplace_back(new Proxy(k, link.c()));
    if (k.sample) good.push_back(Msg(k.code, 0, DRAVEX_MSGTYPE_DATA, k.subtype, k.sample));
    bad.push_back(Msg(k.code, 0, DRAVEX_MSGTYPE_DATA, k.subtype));
    if (k.sample) {
      WireMsg cut = Msg(k.code, 0, DRAVEX_MSGTYPE_DATA, k.subtype, k.sample);
      cut.body.resize(cut.body.size() / 2 / 4 * 4);
      if (!cut.body.empty()) bad.push_back(cut);
    }
  }
  EXPECT_EQ(link.Deliver(good), std::vector<int>(good.size(), 1));
  std::vector<std::vector<uint8_t>> before;
  for (auto& p : proxies) before.push_back(Fields(p->kind, p->p));

  std::string printed = Stderr([&] {
    for (int r : link.Deliver(bad)) EXPECT_NE(r, 0);
  });
  EXPECT_NE(printed.find("decoding failed on message from"), std::string::npos) << printed;
  for (size_t i = 0; i < proxies.size(); i++)
    EXPECT_EQ(Fields(proxies[i]->kind, proxies[i]->p), before[i]) << proxies[i]->kind.name;

  // The link goes on: the next record is read.
  dravex_dio_data_t next{4, 3};
  EXPECT_EQ(link.Deliver({Msg(DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &next)}),
            std::vector<int>{1});
  for (auto& p : proxies) {
    if (p->kind.code == DRAVEX_DIO_CODE) {
      EXPECT_EQ(static_cast<dravexc_dio_t*>(p->p)->bits, 3u);
    }
  }
}

}  // namespace
