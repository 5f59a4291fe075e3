#include "tcpstream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/dravex.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {
// A connection attempt waits this long in all; the worker looks at its stop
// flag between slices of it.
const double kConnectTimeout = 3.0;
const int kConnectSliceMs = 100;
}  // namespace

TcpStream::TcpStream(ConfigFile* cf, int section)
    : StreamPump(cf, section, "tcpstream") {
  if (GetError() != 0) return;
  const char* host = cf->ReadString(section, "host", NULL);
  port_ = cf->ReadInt(section, "port", 0);
  if (!host || !*host || port_ <= 0 || port_ > 65535) {
    DRAVEX_ERROR("error   : tcpstream: the keys host and port (1 to 65535) are "
                 "required\n");
    SetError(-1);
    return;
  }
  host_ = host;
}

TcpStream::~TcpStream() { CloseLine(); }

std::string TcpStream::LineName() const {
  return host_ + ":" + std::to_string(port_);
}

void TcpStream::CloseLine() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int TcpStream::OpenLine(std::string* why) {
  uint32_t addr = 0;
  if (hostname_to_packedaddr(&addr, host_.c_str()) != 0) {
    *why = "unknown host";
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons((uint16_t)port_);
  int r = connect(fd, (struct sockaddr*)&sa, sizeof sa);
  if (r != 0 && errno != EINPROGRESS) {
    *why = strerror(errno);
    close(fd);
    return -1;
  }
  if (r != 0) {
    // Connecting: wait in slices so that a stop is seen.
    double deadline = dravex_monotonic_seconds() + kConnectTimeout;
    for (;;) {
      TestCancel();
      struct pollfd p = {fd, POLLOUT, 0};
      int n = poll(&p, 1, kConnectSliceMs);
      if (n > 0) break;
      if (n < 0 && errno != EINTR) {
        *why = strerror(errno);
        close(fd);
        return -1;
      }
      if (dravex_monotonic_seconds() >= deadline) {
        *why = "connection timed out";
        close(fd);
        return -1;
      }
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      *why = strerror(err);
      close(fd);
      return -1;
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  return 0;
}

Driver* TcpStream_Init(ConfigFile* cf, int section) {
  return new TcpStream(cf, section);
}

void tcpstream_Register(DriverTable* table) {
  table->AddDriver("tcpstream", TcpStream_Init);
}
