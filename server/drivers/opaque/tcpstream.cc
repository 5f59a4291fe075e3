/*
 * Supplies the pump with a TCP connection as its line. The constructor refuses a missing host or a
 * port out of range; after that fd_ alone holds the connection's state, set by OpenLine and put
 * back to -1 by CloseLine.
 */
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
#include "lineio.h"
#include "dravex/configfile.h"
#include "dravex/dravex.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {
// A connection attempt waits this long in all; the worker looks at its stop
// flag between slices of it.
const double kConnectTimeout = 3.0;
}  // namespace

TcpStream::TcpStream(ConfigFile* cf, int section)
    : StreamPump(cf, section, "tcpstream") {
  if (GetError() != 0) return;
  const char* host = cf->ReadString(section, "host", NULL);
  port_ = cf->ReadInt(section, "port", 0);
  // A missing port reads as 0 and fails the range test. The host is tested before it is stored,
  // because a std::string cannot be made from NULL.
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
  // Makes a repeated call harmless: the destructor would otherwise close a number the system may
  // have given to another descriptor.
  fd_ = -1;
}

int TcpStream::OpenLine(std::string* why) {
  fd_ = line_tcp_connect(host_, port_, kConnectTimeout, why);
  return fd_ < 0 ? -1 : 0;
}

Driver* TcpStream_Init(ConfigFile* cf, int section) {
  return new TcpStream(cf, section);
}

void tcpstream_Register(DriverTable* table) {
  table->AddDriver("tcpstream", TcpStream_Init);
}
