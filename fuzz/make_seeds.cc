// Writes the seed corpus of the fuzz targets: valid inputs of each, from
// which the fuzzers start and which the normal suite replays.
//
//   fuzz_make_seeds <corpus directory> <directory of example configurations>
//
// fuzz/make_corpus runs it on the tree's own fuzz/corpus and config/.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/jpeg.h"
#include "dravex/wkb.h"
#include "dravex/xdr_testing.h"

namespace {

std::string out_dir;

void Write(const std::string& target, const std::string& name, const void* data, size_t n) {
  std::string dir = out_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.write((const char*)data, (std::streamsize)n);
}

// A header and a valid body for the first kind of each interface.
void CodecSeeds() {
  dravexxdr_ftable_init();
  int n = dravexxdr_ftable_rows(nullptr, 0);
  std::vector<dravex_xdr_function_t> rows((size_t)n);
  dravexxdr_ftable_rows(rows.data(), n);
  std::sort(rows.begin(), rows.end(), [](const dravex_xdr_function_t& a, const dravex_xdr_function_t& b) {
    return std::tie(a.interf, a.type, a.subtype) < std::tie(b.interf, b.type, b.subtype);
  });
  std::set<uint16_t> seen;
  std::vector<unsigned char> body(1 << 16);
  for (const dravex_xdr_function_t& r : rows) {
    if (!seen.insert(r.interf).second) continue;
    size_t len = dravexxdr_sample_wire(r.interf, r.type, r.subtype, 7, body.data(), body.size());
    if (len == 0) continue;
    dravex_msghdr_t hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.addr.host = 0x0100007f;
    hdr.addr.robot = 6665;
    hdr.addr.interf = r.interf ? r.interf : 1;
    hdr.type = r.type;
    hdr.subtype = r.subtype;
    hdr.size = (uint32_t)len;
    std::vector<unsigned char> msg(DRAVEX_MSGHDR_WIRE_SIZE + len);
    if (dravex_msghdr_pack(msg.data(), msg.size(), &hdr, DRAVEXXDR_ENCODE) < 0) continue;
    memcpy(msg.data() + DRAVEX_MSGHDR_WIRE_SIZE, body.data(), len);
    char name[64];
    snprintf(name, sizeof name, "kind-%u-%u-%u", r.interf, r.type, r.subtype);
    Write("codec", name, msg.data(), msg.size());
  }
}

void ConfigSeeds(const std::string& config_dir) {
  DIR* d = opendir(config_dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() < 5 || n.compare(n.size() - 4, 4, ".cfg") != 0) continue;
    std::ifstream f(config_dir + "/" + n, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Write("configfile", n, text.data(), text.size());
  }
  closedir(d);
  const char* tuple =
      "# keys of every kind\nname = \"x\"\na = 3\nb = [1 2.5 \"s\"]\n"
      "driver {\n  name = dummy\n  provides = [robot:laser:0 localhost:6666:ranger:1]\n"
      "  requires = [laser:2]\n  pose = [0.1 0.2 90]\n}\n"
      "interface {\n  name = extra\n  code = 200\n}\n";
  Write("configfile", "all-kinds.cfg", tuple, strlen(tuple));
}

void WkbSeeds() {
  const double line[3][2] = {{0, 0}, {1, 1}, {2, 0}};
  std::vector<uint8_t> buf(256);
  size_t n = dravex_wkb_create_linestring(nullptr, line, 3, 0, 0, buf.data(), buf.size());
  Write("wkb", "linestring", buf.data(), n);
  // A little-endian point, and a collection of the point and the line.
  uint8_t point[21] = {1, 1, 0, 0, 0};
  double xy[2] = {0.5, -0.5};
  memcpy(point + 5, xy, sizeof xy);
  Write("wkb", "point", point, sizeof point);
  std::vector<uint8_t> coll = {1, 7, 0, 0, 0, 2, 0, 0, 0};
  coll.insert(coll.end(), point, point + sizeof point);
  coll.insert(coll.end(), buf.begin(), buf.begin() + (long)n);
  Write("wkb", "collection", coll.data(), coll.size());
}

void JpegSeeds() {
  std::vector<unsigned char> rgb(16 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 7);
  std::vector<char> out(16 * 16 * 3 + 1024);
  int n = jpeg_compress(out.data(), (char*)rgb.data(), 16, 16, (int)out.size(), 75);
  if (n <= 0) return;
  Write("jpeg", "gradient.jpeg", out.data(), (size_t)n);
  // What webcams send: stray bytes before a marker.
  std::vector<char> junk(out.begin(), out.begin() + n);
  const char extra[] = {0x12, 0x34};
  junk.insert(junk.begin() + 2, extra, extra + 2);
  Write("jpeg", "extraneous-bytes.jpeg", junk.data(), junk.size());
}

// A log with a comment and two breaks; the first byte is the threshold.
// One message on the wire: a header and a valid body of its kind (none for
// a kind without rows or an empty request).
std::vector<unsigned char> WireMessage(uint16_t interf, uint8_t type, uint8_t subtype,
                                       bool with_body = true) {
  std::vector<unsigned char> body(1 << 16);
  size_t len = with_body ? dravexxdr_sample_wire(interf, type, subtype, 3, body.data(),
                                                 body.size())
                         : 0;
  dravex_msghdr_t hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.addr.host = 0x0100007f;
  hdr.addr.robot = 6665;
  hdr.addr.interf = interf;
  hdr.type = type;
  hdr.subtype = subtype;
  hdr.size = (uint32_t)len;
  std::vector<unsigned char> msg(DRAVEX_MSGHDR_WIRE_SIZE + len);
  if (dravex_msghdr_pack(msg.data(), msg.size(), &hdr, DRAVEXXDR_ENCODE) < 0) return {};
  memcpy(msg.data() + DRAVEX_MSGHDR_WIRE_SIZE, body.data(), len);
  return msg;
}

void Append(std::vector<unsigned char>* to, const std::vector<unsigned char>& bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

std::vector<unsigned char> Banner() {
  std::vector<unsigned char> b(32, 0);
  const char text[] = "Dravex v.3.0.2";
  memcpy(b.data(), text, sizeof text - 1);
  return b;
}

// The transports' parser: a mode byte, then what a client sends.
void TransportSeeds() {
  for (unsigned char mode : {0, 1}) {
    std::vector<unsigned char> in{mode};
    Append(&in, WireMessage(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEVLIST,
                            false));
    Append(&in, WireMessage(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DEV));
    Append(&in, WireMessage(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_REQ, 1, false));
    Write("transport", mode ? "udp-list-subscribe" : "tcp-list-subscribe", in.data(), in.size());
  }
}

// A remote server's answer to a subscription: the banner, data that came
// first, the acknowledgement.
void RemoteReplySeeds() {
  std::vector<unsigned char> in = Banner();
  Append(&in, WireMessage(DRAVEX_LASER_CODE, DRAVEX_MSGTYPE_DATA, 1));
  Append(&in, WireMessage(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_DRAVEX_REQ_DEV));
  Write("remote_reply", "data-then-ack", in.data(), in.size());
}

// What a server sends the client library: a mode byte, the banner, ranger
// data and an answer.
void ClientSeeds() {
  for (unsigned char mode : {0, 1}) {
    std::vector<unsigned char> in{mode};
    Append(&in, Banner());
    Append(&in, WireMessage(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE));
    Append(&in, WireMessage(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_RESP_ACK,
                            DRAVEX_DRAVEX_REQ_DATAMODE, false));
    Write("client", mode ? "pull-data-and-ack" : "push-data-and-ack", in.data(), in.size());
  }
}

void TracecutSeeds() {
  const char log[] = "\x01## recorded\n10.0 a\n10.5 b\n20.0 c\n20.2 d\n30.0 e\n";
  Write("tracecut", "three-chunks.log", log, sizeof log - 1);
}

// rFLEX reports as the fuzz target takes them: port, opcode, data.
void RflexSeeds() {
  const std::vector<std::vector<unsigned char>> seeds = {
      {2, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0xD2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 0, 0, 0, 0, 0, 0, 9, 0x98, 1},
      {1, 0, 0, 0, 0, 0, 3, 4, 1, 2, 3, 4},
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 200, 1},
      {4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0xF4, 9, 0, 1},
      {5, 1, 0, 0, 0, 0, 0x41, 0, 0xFF},
      {5, 1, 0, 0, 0, 0, 0x30, 0, 1},
      {6, 1, 0, 0, 0, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
  };
  const char* names[] = {"motor", "status", "lcd", "joystick", "sonar", "bumpers", "home", "ir"};
  for (size_t i = 0; i < seeds.size(); ++i) Write("rflex", names[i], seeds[i].data(), seeds[i].size());
}

}  // namespace

void CmucamSeeds() {
  const char answers[] = "ACK\rNCK\rACK -30\rT 40 60 10 50 70 80 50 9\rT 0 0 0 0 0 0 0 0\r";
  Write("cmucam2", "answers-and-packets", answers, sizeof answers - 1);
  std::string frame = "ACK\r2 2\r";
  for (int i = 0; i < 12; ++i) frame += (char)(i * 20);
  frame += "ACK 5\r";
  Write("cmucam2", "frame", frame.data(), frame.size());
}

// Chunks of a MotionMind stream: capacity, address, then length-prefixed
// chunks holding replies, noise and a bad checksum.
void MotionMindSeeds() {
  const std::vector<uint8_t> whole = {122, 1, 6, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xEC,
                                      5, 0x01, 0x00, 0x00, 0x01, 0x00};
  Write("motionmind", "position-reply", whole.data(), whole.size());
  const std::vector<uint8_t> split = {2, 1, 2, 0x07, 0x01, 4, 0xE8, 0x03, 0x00, 0x00,
                                      2, 0xEC, 0x01, 3, 0x04, 0x00, 0x05};
  Write("motionmind", "split-with-noise", split.data(), split.size());
  const std::vector<uint8_t> full = {2, 1, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Write("motionmind", "buffer-full", full.data(), full.size());
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <corpus directory> <configuration directory>\n", argv[0]);
    return 2;
  }
  out_dir = argv[1];
  mkdir(out_dir.c_str(), 0755);
  CodecSeeds();
  ConfigSeeds(argv[2]);
  WkbSeeds();
  JpegSeeds();
  TracecutSeeds();
  TransportSeeds();
  RemoteReplySeeds();
  ClientSeeds();
  CmucamSeeds();
  MotionMindSeeds();
  RflexSeeds();
  return 0;
}
