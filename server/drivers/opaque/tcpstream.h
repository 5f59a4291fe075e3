// "tcpstream": the bytes of a TCP connection to a device as an opaque
// device.
#ifndef DRAVEX_DRIVERS_TCPSTREAM_H
#define DRAVEX_DRIVERS_TCPSTREAM_H

#include <string>

#include "streampump.h"

class DriverTable;

class TcpStream : public StreamPump {
 public:
  TcpStream(ConfigFile* cf, int section);
  ~TcpStream() override;

 protected:
  int OpenLine(std::string* why) override;
  void CloseLine() override;
  int LineFd() const override { return fd_; }
  std::string LineName() const override;

 private:
  std::string host_;
  int port_ = 0;
  int fd_ = -1;
};

Driver* TcpStream_Init(ConfigFile* cf, int section);
void tcpstream_Register(DriverTable* table);

#endif
