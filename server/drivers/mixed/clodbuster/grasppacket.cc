// Framing of the GRASP board's packets.
#include "grasppacket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dravex/clock.h"
#include "lineio.h"
#include "serialline.h"

namespace {

const unsigned char kStart = 0xFF;
const double kReplyTimeout = 1.0;

unsigned char Sum(const unsigned char* b, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s += b[i];
  return (unsigned char)s;
}

}  // namespace

int GRASPPacket::Build(unsigned char command) {
  packet[0] = kStart;
  packet[1] = command;
  packet[2] = 0;
  packet[3] = Sum(packet + 1, 2);
  size = 4;
  return 0;
}

int GRASPPacket::Build(unsigned char command, unsigned char data) {
  packet[0] = kStart;
  packet[1] = command;
  packet[2] = 1;
  packet[3] = data;
  packet[4] = Sum(packet + 1, 3);
  size = 5;
  return 0;
}

int GRASPPacket::Send(int fd) { return line_write_all(fd, packet, (size_t)size) == 0 ? 0 : -1; }

int GRASPPacket::Receive(int fd, unsigned char command) {
  unsigned char buf[2 * (GRASP_MAX_DATA + 4)];
  int held = 0;
  double deadline = dravex_monotonic_seconds() + kReplyTimeout;
  for (;;) {
    // Look for a whole good packet in what is held.
    int start = 0;
    while (start < held) {
      if (buf[start] != kStart) {
        ++start;
        continue;
      }
      if (held - start < 3) break;
      int count = buf[start + 2];
      if (count > GRASP_MAX_DATA) {
        ++start;  // no packet of ours is that long: not a start
        continue;
      }
      if (held - start < 4 + count) break;
      const unsigned char* p = buf + start;
      if (p[1] == command && Sum(p + 1, 2 + count) == p[3 + count]) {
        memcpy(packet, p + 3, (size_t)count);
        size = count;
        return 0;
      }
      start += 4 + count;  // damaged, or the answer to something else
    }
    memmove(buf, buf + start, (size_t)(held - start));
    held -= start;
    if (held == (int)sizeof buf) {
      // Full of an unfinished start: drop it.
      memmove(buf, buf + 1, (size_t)--held);
    }

    double left = deadline - dravex_monotonic_seconds();
    if (left <= 0) return -1;
    if (SerialLine::WaitInput(fd, left) <= 0) return -1;
    ssize_t n = read(fd, buf + held, sizeof buf - (size_t)held);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;  // the line is gone
    held += (int)n;
  }
}

void GRASPPacket::PrintHex() {
  for (int i = 0; i < size; ++i) printf("%02x ", packet[i]);
  printf("\n");
}
