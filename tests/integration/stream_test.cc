// The byte-stream devices in the real server: a pseudo-terminal's bytes
// reach wire clients and the probe, and a line that is not there costs the
// other devices nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "server_process.h"

#ifndef DRAVEX_PROBE_PATH
#error "DRAVEX_PROBE_PATH names the probe program"
#endif

namespace {

using dravex_test::Bytes;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

// Both devices share one port, so a single client can watch the serial line and the laser, which
// serves as the control when the line is missing.
std::string Config(int port, const std::string& serial_port) {
  std::string p = std::to_string(port);
  return "driver {\n  name = serialstream\n  provides = [" + p + ":opaque:0]\n"
         "  port = \"" + serial_port + "\"\n}\n"
         "driver {\n  name = dummy\n  provides = [" + p + ":laser:0]\n  rate = 20\n}\n";
}

// Returns at least n bytes when all goes well, and possibly more, as a message is appended whole.
// On a time-out or a failed decode it returns what it has, so the caller's comparison shows what
// is missing.
Bytes ReadOpaque(WirePeer& peer, size_t n) {
  Bytes got;
  WireMessage m;
  while (got.size() < n && peer.ReadUntil(&m, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE)) {
    // The match above is by type and subtype only; a message of another interface would decode to
    // another structure, and the cast below would be wrong.
    if (m.hdr.addr.interf != DRAVEX_OPAQUE_CODE) continue;
    auto* d = static_cast<dravex_opaque_data_t*>(m.Decode());
    if (!d) break;
    got.insert(got.end(), d->data, d->data + d->data_count);
    // Decode returns an untyped pointer here, so the release needs the same interface, type and
    // subtype to know the structure.
    dravexxdr_free_message(d, m.hdr.addr.interf, m.hdr.type, m.hdr.subtype);
  }
  return got;
}

TEST(StreamServer, SerialBytesReachClientsInOrder) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Config(port, dev.SlavePath())));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  ASSERT_EQ(peer.Subscribe(DRAVEX_OPAQUE_CODE, 0), DRAVEX_OPEN_MODE);
  Bytes all;
  // Every byte value once, in order. A line left in its text mode would alter or swallow some of
  // them, such as carriage return or the control characters, so equality also shows that the line
  // is set to raw bytes.
  for (int i = 0; i < 256; ++i) all.push_back((uint8_t)i);
  // The line opens in the driver's thread after the subscription: bytes the
  // device sends from then on are all carried.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    struct termios t = dev.Settings();
    // The configuration names no speed, so 9600 seen from the device's side is taken as the sign
    // that the driver has opened and set up the line.
    return cfgetispeed(&t) == B9600;
  }));
  ASSERT_TRUE(dev.Send(all, 64, 0.01));
  EXPECT_EQ(ReadOpaque(peer, all.size()), all);

  // The probe prints one line per batch of data.
  std::atomic<bool> done{false};
  // The probe sees only data that arrives while it is connected, so a byte is sent about every 20
  // ms for as long as it runs.
  std::thread feeder([&] {
    while (!done) {
      dev.Send({0x55});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string cmd = std::string(DRAVEX_PROBE_PATH) + " 127.0.0.1 " +
                    std::to_string(port) + " read opaque:0 3";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  std::string out;
  char line[256];
  while (fgets(line, sizeof line, f)) out += line;
  // Output was read to its end first, so the probe is not held up by a full pipe. The status is 0
  // only for a normal exit with code 0.
  int status = pclose(f);
  done = true;
  // The feeder uses dev and done by reference and must end before they do; the flag is set first,
  // or the join would never return.
  feeder.join();
  EXPECT_EQ(status, 0) << out;
  size_t count = 0;
  for (size_t at = out.find("data opaque:0 1\n"); at != std::string::npos;
       at = out.find("data opaque:0 1\n", at + 1))
    ++count;
  // Exactly the three batches asked for on the command line, no more.
  EXPECT_EQ(count, 3u) << out;

  // Subscribed and silent: SIGINT still ends the server promptly.
  auto t0 = std::chrono::steady_clock::now();
  s.Signal(SIGINT);
  // The wait is longer than the two seconds allowed below, so a slow but orderly end is told apart
  // from a hang.
  EXPECT_EQ(s.WaitExit(5.0), 0) << s.Stderr();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

TEST(StreamServer, AMissingPortLeavesTheOtherDevicesServing) {
  int port = dravex_test::FreePort();
  dravex_test::ServerProcess s;
  ASSERT_TRUE(s.Start(Config(port, "/dev/no-such-serial-port")));
  ASSERT_TRUE(s.WaitListening()) << s.Stderr();

  WirePeer peer(WirePeer::TCP, port);
  ASSERT_TRUE(peer.Open());
  // The subscription is granted although the path does not exist: the line is opened later, in the
  // driver's thread.
  ASSERT_EQ(peer.Subscribe(DRAVEX_OPAQUE_CODE, 0), DRAVEX_OPEN_MODE);
  ASSERT_EQ(peer.Subscribe(DRAVEX_LASER_CODE, 0), DRAVEX_OPEN_MODE);
  WireMessage m;
  // Scans keep coming; the missing line sends nothing.
  int scans = 0;
  // Ends after ten scans, about half a second at 20 Hz, or after one second without any message,
  // in which case the count below falls short.
  while (peer.Read(&m, 1.0) && scans < 10) {
    ASSERT_NE(m.hdr.addr.interf, DRAVEX_OPAQUE_CODE);
    if (m.hdr.addr.interf == DRAVEX_LASER_CODE) ++scans;
  }
  EXPECT_EQ(scans, 10);
  s.Signal(SIGINT);
  EXPECT_EQ(s.WaitExit(5.0), 0);
  // Read after the exit, so the text is complete; the descriptors stay open until the object is
  // destroyed.
  std::string err = s.Stderr();
  size_t warnings = 0;
  for (size_t at = err.find("warning : serialstream"); at != std::string::npos;
       at = err.find("warning : serialstream", at + 1))
    ++warnings;
  // One warning is wanted, not none and not one for each attempt or each subscription.
  EXPECT_EQ(warnings, 1u) << err;
}

}  // namespace
