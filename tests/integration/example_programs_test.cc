// The example client programs `opaque` and `voxsay`, which always talk to
// port 6665 of this machine: with nothing there, against a fake server, and
// against the server program's dummy device. The tests hold a CTest lock on
// the port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/fake_server.h"
#include "server_process.h"

#ifndef DRAVEX_OPAQUE_PATH
#error "DRAVEX_OPAQUE_PATH and DRAVEX_VOXSAY_PATH name the programs"
#endif

namespace {

using dravex_test::FakeServer;

const int kPort = 6665;

// One run of a program, with its standard output and error.
class Program {
 public:
  // If a pipe or the fork fails, pid_ stays below zero and Wait returns -1 at once.
  explicit Program(const char* path) {
    int out[2], err[2];
    if (pipe(out) < 0 || pipe(err) < 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      // After dup2 the child needs only descriptors 1 and 2; the originals would otherwise stay
      // open in the program that is started.
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      execl(path, path, (char*)nullptr);
      // Reached only if execl fails. _exit skips the exit handlers and the buffered output that
      // the child copied from the test process.
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    fd_[0] = out[0];
    fd_[1] = err[0];
    // Drain reads until nothing is left, so with blocking descriptors it would hang on a quiet
    // program and the time-outs would never be looked at.
    for (int fd : fd_) fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    // Wait sets pid_ to -1 once it has collected the child, so a process number that may since
    // have been reused is not killed here.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : fd_)
      if (fd >= 0) close(fd);
  }

  // The exit status, or -1 when it did not end within the time (or died
  // by a signal).
  int Wait(double timeout = 10.0) {
    double end = dravex_monotonic_seconds() + timeout;
    while (pid_ > 0) {
      // Emptying the pipes on each turn keeps a program with much output from blocking on a full
      // pipe and never ending.
      Drain();
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        // Picks up what was written between the last Drain and the exit.
        Drain();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      // After a time-out the program is still running and pid_ is kept, so its output can still be
      // read and the destructor ends it.
      if (dravex_monotonic_seconds() > end) return -1;
      usleep(10000);
    }
    return -1;
  }

  // Waits until standard output or error holds text.
  bool WaitOutput(const std::string& text, double timeout = 5.0) {
    double end = dravex_monotonic_seconds() + timeout;
    for (;;) {
      Drain();
      if (Both().find(text) != std::string::npos) return true;
      if (dravex_monotonic_seconds() > end) return false;
      usleep(10000);
    }
  }

  const std::string& Stdout() {
    Drain();
    return text_[0];
  }
  // Standard error follows the whole of standard output, so the order of the text is not the order
  // in time.
  std::string Both() {
    Drain();
    return text_[0] + text_[1];
  }

 private:
  void Drain() {
    char buf[4096];
    for (int i = 0; i < 2; i++) {
      ssize_t n;
      // Both end of file (0) and an empty pipe (-1) end the loop. The text is added to, so earlier
      // output stays searchable.
      while (fd_[i] >= 0 && (n = read(fd_[i], buf, sizeof buf)) > 0)
        text_[i].append(buf, (size_t)n);
    }
  }
  pid_t pid_ = -1;
  int fd_[2] = {-1, -1};
  std::string text_[2];
};

// Whether something on this machine accepts connections on the port.
bool PortTaken() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = connect(s, (sockaddr*)&a, sizeof a) == 0;
  close(s);
  return taken;
}

// Address and other sanitizers put "Sanitizer" in their reports, and the undefined-behaviour one
// writes "runtime error"; either in the output fails the test.
bool Clean(const std::string& out) {
  return out.find("Sanitizer") == std::string::npos && out.find("runtime error") == std::string::npos;
}

TEST(ExamplePrograms, WithoutAServerBothFail) {
  if (PortTaken()) GTEST_SKIP() << "another program holds port 6665";
  for (const char* path : {DRAVEX_OPAQUE_PATH, DRAVEX_VOXSAY_PATH}) {
    Program p(path);
    // An exit status keeps only its low eight bits, so a program that ends with -1 is seen as 255.
    EXPECT_EQ(p.Wait(), 255) << path;
    EXPECT_NE(p.Both().find("dravexc error   : connect call on [localhost:6665] failed with "
                              "error [111:Connection refused]"),
              std::string::npos)
        << path << ": " << p.Both();
  }
}

FakeServer::Options OnTheFixedPort(uint16_t interf) {
  FakeServer::Options o;
  o.port = kPort;
  o.devices = {{interf, 0, "fake"}};
  return o;
}

TEST(ExamplePrograms, OpaquePrintsTheTestRecordOfEachRead) {
  if (PortTaken()) GTEST_SKIP() << "another program holds port 6665";
  // The record outlives the server whose thread sends it.
  std::vector<uint8_t> bytes = {0x01, 0xFF, 0x02, 0x01, 0xFE, 0xFF, 0x00, 0x00,
                                0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  double d = 1.5;  // the record is in the machine's order: little-endian here
  const uint8_t* db = reinterpret_cast<const uint8_t*>(&d);
  bytes.insert(bytes.end(), db, db + sizeof d);
  // The struct points into the vector. It is filled after the last insert, because an insert can
  // move the storage.
  dravex_opaque_data_t data = {(uint32_t)bytes.size(), bytes.data()};
  FakeServer fs(OnTheFixedPort(DRAVEX_OPAQUE_CODE));
  // Each data request gets the acknowledgement, one record and the sync in a single answer, so the
  // record is there again for every read the program makes.
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
            [&](const FakeServer::Received& r) {
              return FakeServer::Answer{{dravex_test::Ack(r.msg),
                                         dravex_test::Msg(DRAVEX_OPAQUE_CODE, 0,
                                                          DRAVEX_MSGTYPE_DATA,
                                                          DRAVEX_OPAQUE_DATA_STATE, &data),
                                         dravex_test::Sync()}};
            });
  Program p(DRAVEX_OPAQUE_PATH);
  ASSERT_EQ(p.Wait(), 0) << p.Both();
  std::string want;
  // Read low byte first, 0x01 is 1, 0xFF is -1 as a signed byte, 02 01 is 258 and FE FF is -2. The
  // two zero bytes after that are not printed; they bring 5 to offset 8, then come 6 and the
  // double at offset 16.
  for (int i = 0; i < 10; i++)
    want += "test data " + std::to_string(i) + "\n1\n-1\n258\n-2\n5\n6\n1.500\n";
  EXPECT_EQ(p.Stdout(), want);
  EXPECT_TRUE(Clean(p.Both()));
}

TEST(ExamplePrograms, OpaqueShowsShortDataAsLinesAlone) {
  if (PortTaken()) GTEST_SKIP() << "another program holds port 6665";
  dravex_test::ServerProcess server;
  // The port is written out in the text and has to agree with kPort, since the program under test
  // is not told a port.
  ASSERT_TRUE(server.Start("driver {\n  name = dummy\n  provides = [6665:opaque:0]\n"
                           "  rate = 50\n}\n"));
  ASSERT_TRUE(server.WaitListening()) << server.Stderr();
  Program p(DRAVEX_OPAQUE_PATH);
  ASSERT_EQ(p.Wait(), 0) << p.Both();
  std::string want;
  // Only the heading of each read is expected: the dummy's data is shorter than the 24-byte record
  // of the test above, so no values follow.
  for (int i = 0; i < 10; i++) want += "test data " + std::to_string(i) + "\n";
  EXPECT_EQ(p.Stdout(), want);
  EXPECT_TRUE(Clean(p.Both()));
  EXPECT_TRUE(Clean(server.Stderr()));
}

TEST(ExamplePrograms, VoxsayLeavesTheTextToTheProxy) {
  if (PortTaken()) GTEST_SKIP() << "another program holds port 6665";
  char text[] = "hello robot";
  // sizeof counts the terminating zero too: 11 characters make a count of 12.
  dravex_speech_recognition_data_t said = {(uint32_t)sizeof text, text};
  FakeServer fs(OnTheFixedPort(DRAVEX_SPEECH_RECOGNITION_CODE));
  fs.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
            [&](const FakeServer::Received& r) {
              return FakeServer::Answer{
                  {dravex_test::Ack(r.msg),
                   dravex_test::Msg(DRAVEX_SPEECH_RECOGNITION_CODE, 0, DRAVEX_MSGTYPE_DATA,
                                    DRAVEX_SPEECH_RECOGNITION_DATA_STRING, &said),
                   dravex_test::Sync()}};
            });
  // Declared after the fake server, so the program is killed before the server it reads from goes
  // away.
  Program p(DRAVEX_VOXSAY_PATH);
  EXPECT_TRUE(p.WaitOutput("data->text hello robot")) << p.Both();
  // It reads on until killed.
  EXPECT_EQ(p.Wait(0.3), -1);
  EXPECT_TRUE(Clean(p.Both()));
}

}  // namespace
