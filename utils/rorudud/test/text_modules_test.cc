// The text modules (power, wifi, dio, aio) against the fake server: the
// texts, when they are redrawn, hidden and shown again, and long names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "dravex/dravexc_dio.h"
#include "dravex/dravexc_wifi.h"
#include "viewer_rig.h"

namespace {

using namespace rorudud_test;

// Drives the viewer's text modules with messages built here and compares the strings they draw. A
// TextCase pairs a builder for one message with a check of the resulting text, and TextTest takes
// such a row through open, deliver and dump. The later tests run the same path in smaller steps,
// so that they can look at the proxy between the arrival of data and the redraw, or change the
// subscription on the way. The last ones leave the texts aside and cover refused subscriptions,
// menu labels, the choice of modules and the parsing of device names.
struct TextCase {
  const char* name;
  uint16_t interf;
  double x, y;  // where the module writes
  std::function<WireMsg()> data;
  std::function<void(const std::string&)> check;
};

// gtest finds this overload by argument-dependent lookup and names the failing row with it;
// without it the parameter would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The valid mask decides which values reach the text: 9 (bits 1 and 8) gives volts and percent,
// while 0 gives an empty text although both numbers are set.
WireMsg Power(uint32_t valid, float volts, float percent) {
  dravex_power_data_t d{};
  d.valid = valid;
  d.volts = volts;
  d.percent = percent;
  return dravex_test::Msg(DRAVEX_POWER_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

WireMsg Dio(uint32_t count, uint32_t bits) {
  dravex_dio_data_t d{count, bits};
  return dravex_test::Msg(DRAVEX_DIO_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
}

// The reference text for channels that read half their index, in the module's own format. The
// longest line for 255 channels, "254: 127.000" with its newline, is 13 characters, well inside
// the buffer.
std::string AioText(int channels) {
  std::string all;
  for (int i = 0; i < channels; i++) {
    char line[64];
    snprintf(line, sizeof line, "%i: %0.3f\n", i, i * 0.5);
    all += line;
  }
  return all;
}

// The wanted text is captured by value because the check is stored in the TextCase and runs long
// after this call has returned.
auto Is(std::string want) {
  return [want](const std::string& got) { EXPECT_EQ(got, want); };
}

// The spelling must be one that the viewer's device list accepts. Every code not named here falls
// through to "wifi", so a TextCase for a further interface needs its own line.
std::string Name(uint16_t interf) {
  switch (interf) {
    case DRAVEX_POWER_CODE: return "power";
    case DRAVEX_DIO_CODE: return "dio";
    case DRAVEX_AIO_CODE: return "aio";
    default: return "wifi";
  }
}

class TextTest : public ViewerRig, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTest, ShowsTheData) {
  const TextCase& c = GetParam();
  // Listing the device by name makes it start subscribed, so no click is needed before data can be
  // delivered.
  Open({{c.interf, 0, "canned"}}, {Name(c.interf) + ":0"});
  ASSERT_NE(viewer, nullptr);
  Deliver(c.data(), 1.0);
  Scene s = Dump();
  const SceneFigure* f = TextFigure(s, c.x, c.y);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shown);
  // Holds for the empty texts too: with nothing to write, the module still draws one shape with an
  // empty string. It also guards the shapes[0] below.
  ASSERT_EQ(f->shapes.size(), 1u);
  EXPECT_EQ(f->shapes[0].color, 0x000000u);
  EXPECT_EQ(f->shapes[0].params[2], 0);
  c.check(f->shapes[0].text);
}

// The dio texts put the highest line first and add a space after four digits: 0xA5 on 8 lines is
// "1010 0101 ". With 36 lines the mask has only 32 bits, so the first four digits are 0 and the
// other 32 are 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(
        TextCase{"power_volts_and_percent", DRAVEX_POWER_CODE, -1, 1,
                 [] { return Power(9, 12.5f, 80); }, Is("Voltage: 12.5V( 80.0%)")},
        TextCase{"power_nothing_valid", DRAVEX_POWER_CODE, -1, 1, [] { return Power(0, 3, 4); },
                 Is("")},
        TextCase{"dio_eight_lines", DRAVEX_DIO_CODE, 1, 0.5, [] { return Dio(8, 0xA5); },
                 Is("1010 0101 ")},
        TextCase{"dio_no_lines", DRAVEX_DIO_CODE, 1, 0.5, [] { return Dio(0, 0xff); }, Is("")},
        TextCase{"dio_lines_past_the_mask", DRAVEX_DIO_CODE, 1, 0.5,
                 [] { return Dio(36, 0xFFFFFFFF); },
                 Is("0000 1111 1111 1111 1111 1111 1111 1111 1111 ")},
        TextCase{"aio_255_channels", DRAVEX_AIO_CODE, 1, 0,
                 [] {
                   static float v[255];
                   for (int i = 0; i < 255; i++) v[i] = i * 0.5f;
                   dravex_aio_data_t d{};
                   d.voltages_count = 255;
                   d.voltages = v;
                   return dravex_test::Msg(DRAVEX_AIO_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
                 },
                 [](const std::string& got) {
                   // Whole lines, as many as 1023 characters hold.
                   std::string all = AioText(255);
                   ASSERT_LE(got.size(), 1023u);
                   EXPECT_EQ(all.compare(0, got.size(), got), 0);
                   EXPECT_EQ(got.back(), '\n');
                   // Finds the end of the first line left out, to show that no further line would
                   // have fitted. After 1015 characters that is the line of channel 95, which
                   // would bring the length to 1026.
                   size_t next = all.find('\n', got.size());
                   EXPECT_GT(next + 1, 1023u);
                 }},
        TextCase{"wifi_links", DRAVEX_WIFI_CODE, 1, 1,
                 [] {
                   // Both links start zeroed, so the level and noise that the second one leaves
                   // unset are drawn as 00. The ip_count of 10 is the nine characters of the
                   // address and its terminator.
                   dravex_wifi_link_t links[2]{};
                   strcpy(links[0].ip, "192.0.2.9");
                   links[0].ip_count = 10;
                   links[0].qual = 1;
                   links[0].level = 2;
                   links[0].noise = 3;
                   strcpy(links[1].ip, "192.0.2.7");
                   links[1].ip_count = 10;
                   links[1].qual = 40;
                   dravex_wifi_data_t d{};
                   d.links_count = 2;
                   d.links = links;
                   return dravex_test::Msg(DRAVEX_WIFI_CODE, 0, DRAVEX_MSGTYPE_DATA, 1, &d);
                 },
                 Is("192.0.2.9 01 02 03\n192.0.2.7 40 00 00\n")}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// An address that fills its 32 bytes has no terminator in the proxy (the
// wire's decoder terminates its texts, so the record is handed to the proxy
// as the message loop does); the text stops at the field's end.
TEST_F(ViewerRig, WifiAddressFillingItsField) {
  Open({{DRAVEX_WIFI_CODE, 0, "canned"}}, {"wifi:0"});
  // The record below goes straight to the client instead of over the connection, so the test has
  // to wait for the subscription itself.
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_WIFI_CODE, 0)->subscribed != 0; }));
  dravex_wifi_link_t link{};
  memset(link.ip, 'A', sizeof link.ip);
  link.ip_count = 32;
  // No B belongs in the expected text, so an essid that ran into the address would fail the
  // comparison at the end.
  strcpy(link.essid, "BBB");
  link.essid_count = 4;
  link.qual = 7;
  link.level = 8;
  link.noise = 9;
  dravex_wifi_data_t d{};
  d.links_count = 1;
  d.links = &link;
  // The header carries what the client needs to find the proxy: the interface, the message type
  // and the subtype. Its size is that of the decoded struct, without the links it points to.
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_WIFI_CODE;
  h.type = DRAVEX_MSGTYPE_DATA;
  h.subtype = 1;
  h.timestamp = 5;
  h.size = sizeof d;
  dravexc_client_dispatch(viewer->client, &h, &d);
  auto* proxy = static_cast<dravexc_wifi_t*>(static_cast<dv_dev_t*>(Module(DRAVEX_WIFI_CODE, 0))->proxy);
  ASSERT_EQ(proxy->link_count, 1);
  // Compared by length, since a string comparison would look for a terminator that these 32 bytes
  // do not have.
  ASSERT_EQ(memcmp(proxy->links[0].ip, std::string(32, 'A').data(), 32), 0);
  // Dispatching has filled the proxy but drawn nothing; the module takes up the new data in the
  // next cycle.
  Cycle();
  Scene s = Dump();
  const SceneFigure* f = TextFigure(s, 1, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->shapes[0].text, std::string(32, 'A') + " 07 08 09\n");
}

// Redrawn only for a new time stamp (a NaN is always new); hidden while
// unsubscribed; shown again only after new data.
TEST_F(ViewerRig, TextFollowsTheDataTimeAndTheSubscription) {
  Open({{DRAVEX_DIO_CODE, 0, "canned"}}, {"dio:0"});
  Deliver(Dio(4, 0x1), 1.0);
  EXPECT_EQ(TextFigure(Dump(), 1, 0.5)->shapes[0].text, "0001 ");

  // The same time stamp: the proxy has the new lines, the text stays.
  auto* proxy = static_cast<dravexc_dio_t*>(static_cast<dv_dev_t*>(Module(DRAVEX_DIO_CODE, 0))->proxy);
  // Pushed, not delivered, because no redraw is expected that could be waited for. The proxy's
  // bits show that the message has arrived, and the extra cycle then gives the module its chance
  // to redraw.
  Push(Dio(4, 0x3), 1.0);
  ASSERT_TRUE(CycleUntil([&] { return proxy->bits == 0x3; }));
  Cycle();
  EXPECT_EQ(TextFigure(Dump(), 1, 0.5)->shapes[0].text, "0001 ");
  // NaN compares unequal even to itself, so the second NaN delivery below counts as new just as
  // this one does.
  Deliver(Dio(4, 0x7), NAN);
  EXPECT_EQ(TextFigure(Dump(), 1, 0.5)->shapes[0].text, "0111 ");
  Deliver(Dio(4, 0xf), NAN);
  EXPECT_EQ(TextFigure(Dump(), 1, 0.5)->shapes[0].text, "1111 ");
  Deliver(Dio(4, 0xe), 1.5);
  EXPECT_EQ(TextFigure(Dump(), 1, 0.5)->shapes[0].text, "1110 ");

  // The click toggles the menu item, and the cycle after it carries out the change.
  ClickDevice("dio:0 (canned)", "Subscribe");
  Cycle();
  EXPECT_FALSE(Subscribed("dio:0 (canned)"));
  EXPECT_FALSE(Info(DRAVEX_DIO_CODE, 0)->subscribed);
  EXPECT_FALSE(TextFigure(Dump(), 1, 0.5)->shown);

  ClickDevice("dio:0 (canned)", "Subscribe");
  // Time for the subscription to come back while no data is sent. The figure must stay hidden, or
  // the old "1110 " would pass for current data.
  for (int i = 0; i < 3; i++) Cycle();
  EXPECT_TRUE(Subscribed("dio:0 (canned)"));
  EXPECT_FALSE(TextFigure(Dump(), 1, 0.5)->shown);
  Deliver(Dio(4, 0x8), 2.0);
  Scene s = Dump();
  const SceneFigure* f = TextFigure(s, 1, 0.5);
  EXPECT_TRUE(f->shown);
  EXPECT_EQ(f->shapes[0].text, "1000 ");
}

// A refused subscription unchecks "Subscribe" and prints the error line.
TEST_F(ViewerRig, RefusedSubscriptionIsShownAndPrinted) {
  Open({{DRAVEX_POWER_CODE, 0, "canned"}});
  // Installed after opening, when no device was listed and none subscribed, so it is the click's
  // request that gets the refusal.
  server->Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV,
                 [](const FakeServer::Received& r) {
                   return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
                 });
  ClickDevice("power:0 (canned)", "Subscribe");
  testing::internal::CaptureStdout();
  Cycle();
  std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the error text; the reason that follows is left open.
  EXPECT_EQ(out.rfind("rorudud : error in utils/rorudud/dv_dev_power\n  libdravexc error: ", 0),
            0u)
      << out;
  EXPECT_FALSE(Subscribed("power:0 (canned)"));
}

// Labels are cut at 63 characters; the module keeps the whole driver name.
TEST_F(ViewerRig, LongDriverNameIsCutInTheLabel) {
  std::string name(80, 'd');
  Open({{DRAVEX_AIO_CODE, 7, name}});
  Scene s = Dump();
  // "aio:7 (" is 7 characters, so the cut at 63 leaves 56 of the 80 letters and no closing
  // parenthesis. The menu item has to be looked up by this cut label.
  std::string label = "aio:7 (" + name;
  label = label.substr(0, 63);
  ASSERT_NE(s.Menu(label), nullptr);
  EXPECT_EQ(s.Menu(label)->parent, s.Menu("Devices")->id);
  EXPECT_NE(MenuWidget(wnd()->canvas, {"Devices", label, "Subscribe"}), nullptr);
  EXPECT_FALSE(Subscribed(label));
  // Measured against the client's own list entry rather than the 80 letters, so a limit that the
  // client puts on names does not matter here.
  const char* kept = static_cast<dv_dev_t*>(Module(DRAVEX_AIO_CODE, 7))->drivername;
  EXPECT_EQ(std::string(kept), std::string(viewer->client->devinfo[0].drivername));
}

// Only devices with a module get one, in the order of the device list, and
// only the listed ones start subscribed.
TEST_F(ViewerRig, ModulesFollowTheDeviceList) {
  Open({{DRAVEX_DIO_CODE, 0, "a"},
        {DRAVEX_GPS_CODE, 0, "b"},
        {DRAVEX_POWER_CODE, 1, "c"},
        {DRAVEX_DIO_CODE, 2, "d"}},
       {"dio:2"});
  // The gps device gets no module, and the others close up: dio:0, power:1 and dio:2 land in slots
  // 0, 1 and 2.
  ASSERT_EQ(viewer->module_count, 3);
  EXPECT_EQ(viewer->modules[0].interf, DRAVEX_DIO_CODE);
  EXPECT_EQ(viewer->modules[1].interf, DRAVEX_POWER_CODE);
  EXPECT_EQ(viewer->modules[2].index, 2);
  Scene s = Dump();
  std::vector<std::string> subs;
  for (const auto& m : s.menus)
    if (m.parent == s.Menu("Devices")->id) subs.push_back(m.label);
  EXPECT_EQ(subs, (std::vector<std::string>{"dio:0 (a)", "power:1 (c)", "dio:2 (d)"}));
  // Both dio devices share an interface code, so this and the checks below show that the list is
  // matched on the index as well.
  ASSERT_TRUE(CycleUntil([&] { return Info(DRAVEX_DIO_CODE, 2)->subscribed != 0; }));
  EXPECT_TRUE(Subscribed("dio:2 (d)"));
  EXPECT_FALSE(Subscribed("dio:0 (a)"));
  EXPECT_FALSE(Info(DRAVEX_DIO_CODE, 0)->subscribed);
}

TEST(ViewerCommandLine, DeviceNames) {
  // ok is the expected return value; interf and index count only where it is 0. The highest index
  // taken is 65535, and a well-formed name such as "gps:0" is refused when the viewer has no
  // module for it.
  struct {
    const char* text;
    int ok, interf, index;
  } cases[] = {{"dio:0", 0, DRAVEX_DIO_CODE, 0},   {"power:12", 0, DRAVEX_POWER_CODE, 12},
               {"aio:65535", 0, DRAVEX_AIO_CODE, 65535}, {"aio:65536", -1, 0, 0},
               {"gps:0", -1, 0, 0},                 {"dio", -1, 0, 0},
               {"dio:", -1, 0, 0},                  {":0", -1, 0, 0},
               {"dio:-1", -1, 0, 0},                {"dio:1x", -1, 0, 0}};
  for (const auto& c : cases) {
    // Starts from values that no accepted name yields, so a parser that returned 0 without filling
    // both fields would be noticed.
    viewer_device_t d{-1, -1};
    EXPECT_EQ(viewer_parse_device(c.text, &d), c.ok) << c.text;
    if (c.ok == 0) {
      EXPECT_EQ(d.interf, c.interf) << c.text;
      EXPECT_EQ(d.index, c.index) << c.text;
    }
  }
}

}  // namespace
