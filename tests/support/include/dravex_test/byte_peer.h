// Peers that play a device at the other end of a byte line, for the tests
// of drivers that talk to hardware: a pseudo-terminal in place of a serial
// port, a loopback TCP listener in place of a network sensor, and a UDP
// sender in place of a device that broadcasts datagrams.
//
// Every peer follows a script and keeps a log. The script is a list of
// steps taken in order: each waits until the driver has written the step's
// expected bytes (anything written before them is skipped), then answers,
// after an optional delay, in chunks of a given size; a step without answer
// is silence. Bytes can also be sent unprompted.
//
//   dravex_test::PtyPeer dev;
//   dev.Expect({0x02, 'S'}, {0x06});             // ACK a start command
//   dev.Expect({0x02, 'R'}, reply, 16, 0.005);   // reply in 16-byte chunks
//   ... "port = " + dev.SlavePath() ...
//   ASSERT_TRUE(dev.WaitScriptDone());
//   EXPECT_EQ(dev.Written(), expected_bytes);
#ifndef DRAVEX_TEST_BYTE_PEER_H
#define DRAVEX_TEST_BYTE_PEER_H

#include <stddef.h>
#include <stdint.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravex_test {

using Bytes = std::vector<uint8_t>;

// Bytes of a text, without its terminator.
Bytes BytesOf(const std::string& text);

class BytePeer {
 public:
  virtual ~BytePeer();
  BytePeer(const BytePeer&) = delete;
  BytePeer& operator=(const BytePeer&) = delete;

  // Adds a step: when the driver has written expect, send answer (nothing:
  // silence), split into chunks of chunk bytes (0: whole), waiting delay
  // seconds before each chunk.
  void Expect(const Bytes& expect, const Bytes& answer = {}, size_t chunk = 0,
              double delay = 0);
  // Sends bytes now (UDP: one datagram per chunk).
  bool Send(const Bytes& bytes, size_t chunk = 0, double delay = 0);

  // Responder mode, for peers that play a device's whole protocol: the
  // responder sees the bytes the driver wrote that no earlier call took,
  // returns how many of them it took (whole requests; 0 waits for more)
  // and appends what to send back to *answer. It runs in the peer's thread,
  // without the peer's lock. While a responder is set, script steps are
  // not matched. An empty function ends responder mode; SetResponder
  // returns once the responder it replaces is not running any more.
  using Responder = std::function<size_t(const Bytes& pending, Bytes* answer)>;
  void SetResponder(Responder responder);

  // Every byte the driver wrote so far, in order.
  Bytes Written() const;
  void ClearWritten();
  // True once the driver has written at least n bytes in all.
  bool WaitWritten(size_t n, double timeout = 5.0) const;
  // True once every step of the script has been answered.
  bool WaitScriptDone(double timeout = 5.0) const;
  size_t StepsLeft() const;

 protected:
  BytePeer() = default;
  // Starts the thread that reads what the driver writes and answers it.
  void Start();
  // Stops it; derived destructors call this before closing descriptors.
  void Stop();
  // The descriptor the driver's bytes are read from and answers written to
  // (-1: none now), and an optional listening socket whose connections
  // replace it.
  void SetIo(int fd);
  int Io() const;
  // Closes the descriptors the peer serves (from its own thread when it
  // runs).
  void CloseDescriptors();
  int listen_fd_ = -1;  // guarded by mutex_
  bool datagrams_ = false;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;

 private:
  struct Step {
    Bytes expect;
    Bytes answer;
    size_t chunk;
    double delay;
  };
  void Run();
  bool WriteChunks(const Bytes& bytes, size_t chunk, double delay);
  // Matches the front steps against the unmatched bytes; returns the answers
  // to send, in order.
  std::vector<Step> Match();

  int io_fd_ = -1;
  bool close_requested_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex write_mutex_;  // taken before mutex_
  std::atomic<bool> closing_{false};
  struct WriteGuard {
    explicit WriteGuard(BytePeer& peer);
    ~WriteGuard();
    BytePeer& peer_;
  };
  mutable std::condition_variable cond_;
  std::deque<Step> steps_;
  Responder responder_;     // guarded by mutex_
  bool responding_ = false;  // the responder runs; guarded by mutex_
  // Hands the unmatched bytes to the responder until it takes no more.
  void Respond();
  size_t answering_ = 0;  // steps matched whose answers are being sent
  Bytes written_;
  Bytes unmatched_;
  size_t written_total_ = 0;
};

// A pseudo-terminal: the driver opens SlavePath() as its serial port. The
// slave starts raw (no echo, no translation). The peer holds a slave
// descriptor of its own, through which the line's settings are read back and
// which keeps the master usable while a driver closes and reopens the port.
class PtyPeer : public BytePeer {
 public:
  PtyPeer();
  ~PtyPeer() override;
  bool ok() const { return slave_ >= 0; }
  const std::string& SlavePath() const { return slave_path_; }
  // The line's settings as the driver left them.
  struct termios Settings() const;
  // Closes the master: the driver's line is lost for good.
  void Hangup();

 private:
  int slave_ = -1;
  std::string slave_path_;
};

// A TCP listener on 127.0.0.1 at a port the system chose; the driver connects to Port().
// A new connection replaces the previous one.
class TcpListenerPeer : public BytePeer {
 public:
  TcpListenerPeer();
  ~TcpListenerPeer() override;
  bool ok() const { return port_ > 0; }
  int Port() const { return port_; }
  bool WaitConnected(double timeout = 5.0) const;
  int Connections() const { return accepted_.load(); }
  // Closes the connection and the listener (the driver sees the device
  // gone) ...
  void CloseAll();
  // ... and listens again on the same port.
  bool Listen();

 private:
  int port_ = 0;
};

// A UDP socket on 127.0.0.1 that sends its datagrams to a driver's port and
// logs what comes back.
class UdpSenderPeer : public BytePeer {
 public:
  explicit UdpSenderPeer(int driver_port);
  ~UdpSenderPeer() override;
  bool ok() const { return fd_ >= 0; }
  int Port() const { return local_port_; }

 private:
  int fd_ = -1;
  int local_port_ = 0;
};

}  // namespace dravex_test

#endif
